import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// An alert with one text field, "Save" (or what saveText says) and "Cancel".
KavrinDialog {
    id: prompt
    property bool present: false
    property string placeholder
    property alias text: field.text
    property string saveText: "Save"
    signal saved()
    signal dismissed()

    property bool answered: false
    visible: present
    initialFocus: field
    onOpened: {
        answered = false
        field.selectAll()
    }
    onClosed: if (!answered && present) prompt.dismissed()
    onDefaultRequested: prompt.save()

    function save() {
        prompt.answered = true
        prompt.close()
        prompt.saved()
    }

    TextField {
        id: field
        objectName: "promptField"
        Layout.fillWidth: true
        placeholderText: prompt.placeholder
        placeholderTextColor: KavrinColor.inkFaint
        color: KavrinColor.ink
        selectionColor: KavrinColor.withAlpha(KavrinColor.accent, 0.35)
        selectedTextColor: KavrinColor.ink
        font.family: KavrinColor.sansFamily
        font.pixelSize: 13
        leftPadding: 10
        rightPadding: 10
        topPadding: 7
        bottomPadding: 7
        background: Rectangle {
            radius: 6
            color: KavrinColor.paper
            border.width: 1
            border.color: field.activeFocus ? KavrinColor.accent : KavrinColor.paperLine
        }
        onAccepted: prompt.save()
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        spacing: 8
        Item { Layout.fillWidth: true }
        KavrinButton {
            objectName: "promptCancelButton"
            kind: "ghost"
            text: "Cancel"
            onClicked: prompt.close()
        }
        KavrinButton {
            objectName: "promptSaveButton"
            kind: "primary"
            text: prompt.saveText
            onClicked: prompt.save()
        }
    }
}
