import QtQuick
import Kavrin
import QtQuick.Layouts

// Shows a failed action: fixed title, the error's message, one "OK". Dismissing it in any
// way clears the error (the owner does that in onDismissed). An error that offers a way out
// names it in actionText: a second button that asks for it (actionRequested) and leaves
// the alert to its owner.
KavrinDialog {
    id: alert
    property bool present: false
    property string actionText: ""
    signal dismissed()
    signal actionRequested()

    visible: present
    onClosed: if (present) alert.dismissed()
    defaultButton: okButton
    onDefaultRequested: alert.close()

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Item { Layout.fillWidth: true }
        KavrinButton {
            objectName: "alertActionButton"
            visible: alert.actionText.length > 0
            kind: "ghost"
            text: alert.actionText
            onClicked: alert.actionRequested()
        }
        KavrinButton {
            id: okButton
            objectName: "alertOkButton"
            kind: "primary"
            text: "OK"
            onClicked: alert.close()
        }
    }
}
