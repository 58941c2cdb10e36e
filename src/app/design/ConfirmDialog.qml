import QtQuick
import Kavrin
import QtQuick.Layouts

// A confirmation with a destructive action and a cancel button. Cancel is the default: it has
// the focus when the confirmation opens, and Return, Enter and Escape answer with it. The
// destructive action takes a click, or Tab to its button and then Return or Space.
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
    defaultButton: cancelButton
    onDefaultRequested: confirm.close()

    function confirmChoice() {
        confirm.answered = true
        confirm.close()
        confirm.confirmed()
    }

    // Extra choices above the buttons (an item that takes the keys the buttons leave).
    property Component accessory: null
    readonly property Item accessoryItem: accessoryLoader.item as Item

    Loader {
        id: accessoryLoader
        Layout.fillWidth: true
        active: confirm.accessory !== null
        sourceComponent: confirm.accessory
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 8
        Keys.forwardTo: accessoryLoader.item ? [accessoryLoader.item] : []
        Item { Layout.fillWidth: true }
        KavrinButton {
            id: cancelButton
            objectName: "confirmCancelButton"
            kind: "ghost"
            text: confirm.cancelTitle
            onClicked: confirm.close()
        }
        KavrinButton {
            objectName: "confirmDestructiveButton"
            kind: "destructive"
            text: confirm.confirmTitle
            onClicked: confirm.confirmChoice()
        }
    }
}
