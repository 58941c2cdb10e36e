import QtQuick
import Kavrin
import QtQuick.Layouts

// "About Kavrin": the program's name, version and what it is for.
KavrinDialog {
    id: about
    objectName: "aboutDialog"
    title: "Kavrin"
    message: "Version " + Qt.application.version + "\nThe local-first workstation for qualitative research."

    defaultButton: okButton
    onDefaultRequested: about.close()

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Item { Layout.fillWidth: true }
        KavrinButton {
            id: okButton
            objectName: "aboutOkButton"
            kind: "primary"
            text: "OK"
            onClicked: about.close()
        }
    }
}
