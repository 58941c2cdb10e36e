import QtQuick
import Kavrin
import QtQuick.Layouts

// Shows a failed action: fixed title, the error's message, one "OK". Dismissing it in any
// way clears the error (the owner does that in onDismissed).
KavrinDialog {
    id: alert
    property bool present: false
    signal dismissed()

    visible: present
    onClosed: if (present) alert.dismissed()
    defaultButton: okButton
    onDefaultRequested: alert.close()

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Item { Layout.fillWidth: true }
        KavrinButton {
            id: okButton
            objectName: "alertOkButton"
            kind: "primary"
            text: "OK"
            onClicked: alert.close()
        }
    }
}
