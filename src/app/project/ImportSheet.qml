import QtQuick
import QtQuick.Layouts
import Kavrin

// Before an imported file is transcribed: how many people speak in it. Detecting the count
// stays the default, so Return alone transcribes as always; a digit first gives the count.
KavrinDialog {
    id: sheet
    property bool present: false
    property url file
    readonly property alias minimumSpeakers: choice.minimum
    readonly property alias maximumSpeakers: choice.maximum
    signal transcribe(url file, int minimumSpeakers, int maximumSpeakers)
    signal dismissed()

    property bool answered: false
    visible: present
    title: "Transcribe “" + decodeURIComponent(String(file).replace(/^.*\//, "")) + "”"
    message: "Kavrin transcribes the recording on this computer and tells its speakers apart. If you know how many people speak, say so: their voices are then kept apart more reliably."
    defaultButton: transcribeButton
    onOpened: {
        answered = false
        choice.choose(0)
    }
    onClosed: if (!answered && present) sheet.dismissed()
    onDefaultRequested: sheet.accept()

    function accept() {
        sheet.answered = true
        sheet.close()
        sheet.transcribe(sheet.file, choice.minimum, choice.maximum)
    }

    SpeakerCountChoice {
        id: choice
        objectName: "importSpeakerCount"
        Layout.fillWidth: true
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 8
        // The digits reach the choice from the buttons, which have the keys.
        Keys.forwardTo: [choice]
        Item { Layout.fillWidth: true }
        KavrinButton {
            objectName: "importCancelButton"
            kind: "ghost"
            text: "Cancel"
            onClicked: sheet.close()
        }
        KavrinButton {
            id: transcribeButton
            objectName: "importTranscribeButton"
            text: "Transcribe"
            onClicked: sheet.accept()
        }
    }
}
