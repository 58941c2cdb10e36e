import QtQuick
import Kavrin
import QtQuick.Layouts

// A centred panel for a pane with nothing to show: icon in a tinted circle, serif title,
// message, and an accent button when both an action title and a handler are set.
Rectangle {
    id: empty
    property string icon
    property string title
    property string message
    property string actionTitle: ""
    // Whether a handler for `action` is attached; the button shows only with a title too.
    property bool hasActionHandler: false
    // A second, quieter way forward (a ghost button under the first), when titled.
    property string secondaryActionTitle: ""
    signal action()
    signal secondaryAction()

    readonly property bool hasAction: actionTitle.length > 0 && hasActionHandler

    color: KavrinColor.paper
    implicitWidth: column.implicitWidth + 64
    implicitHeight: column.implicitHeight + 64

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        width: Math.min(320, empty.width - 64)
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 64
            height: 64
            radius: 32
            color: KavrinColor.withAlpha(KavrinColor.accent, 0.12)
            KavrinIcon {
                anchors.centerIn: parent
                name: empty.icon
                color: KavrinColor.accent
                size: 24
            }
        }
        KavrinText {
            objectName: "emptyStateTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: empty.title
            color: KavrinColor.ink
            font.family: KavrinColor.serifFamily
            font.pixelSize: 17
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        KavrinText {
            objectName: "emptyStateMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: empty.message
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            lineHeight: 1.15
            wrapMode: Text.Wrap
        }
        KavrinButton {
            objectName: "emptyStateAction"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            visible: empty.hasAction
            kind: "accent"
            text: empty.actionTitle
            onClicked: empty.action()
        }
        KavrinButton {
            objectName: "emptyStateSecondaryAction"
            Layout.alignment: Qt.AlignHCenter
            visible: empty.secondaryActionTitle.length > 0
            kind: "ghost"
            text: empty.secondaryActionTitle
            onClicked: empty.secondaryAction()
        }
    }
}
