import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// The methodology report sheet; its report arrives in a later version.
Popup {
    id: sheet
    property bool present: false
    signal dismissed()

    visible: present
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(620, (parent ? parent.width : 620) - 80)
    height: Math.min(460, (parent ? parent.height : 460) - 80)
    padding: 0
    onClosed: if (present) sheet.dismissed()
    Overlay.modal: Rectangle { color: KavrinColor.withAlpha("#000000", KavrinColor.dark ? 0.45 : 0.22) }

    background: Rectangle {
        color: KavrinColor.paper
        radius: 12
        border.width: 1
        border.color: KavrinColor.paperLine
    }
    contentItem: ColumnLayout {
        spacing: 0
        KavrinEmptyState {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "transparent"
            icon: "doc.text.magnifyingglass"
            title: "Methodology Report"
            message: "This part of Kavrin is coming in a later version."
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            color: KavrinColor.paperRaised
            radius: 12
            Rectangle { anchors.top: parent.top; width: parent.width; height: 12; color: parent.color }
            Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: KavrinColor.paperLine }
            KavrinButton {
                objectName: "reportDoneButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                kind: "primary"
                text: "Done"
                onClicked: sheet.close()
            }
        }
    }
}
