import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// A confirmation with a destructive action and a cancel button.
KavrinDialog {
    id: confirm
    property bool present: false
    property string confirmTitle
    property string cancelTitle: "Cancel"
    signal confirmed()
    signal dismissed()

    property bool answered: false
    visible: present
    onOpened: answered = false
    onClosed: if (!answered && present) confirm.dismissed()

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 8
        Item { Layout.fillWidth: true }
        KavrinButton {
            objectName: "confirmCancelButton"
            kind: "ghost"
            text: confirm.cancelTitle
            onClicked: confirm.close()
        }
        Button {
            id: destructive
            objectName: "confirmDestructiveButton"
            text: confirm.confirmTitle
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            opacity: destructive.down ? 0.8 : 1.0
            contentItem: KavrinText {
                text: destructive.text
                font: destructive.font
                color: KavrinColor.accentInk
            }
            background: Rectangle { radius: 6; color: KavrinColor.danger }
            onClicked: {
                confirm.answered = true
                confirm.close()
                confirm.confirmed()
            }
        }
    }
}
