import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrin

// The open text editor of a row: the draft, "Save" (also Ctrl+Return) and "Cancel" (also Escape).
ColumnLayout {
    id: edit
    property TranscriptEditorViewModel editor
    onEditorChanged: if (editor) {
        area.text = editor.editDraftText
        area.forceActiveFocus()
    }
    spacing: 8
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(60, Math.min(160, area.implicitHeight))
        radius: 6
        color: KavrinColor.paperRaised
        border.width: 1
        border.color: KavrinColor.accent
        ScrollView {
            anchors.fill: parent
            TextArea {
                id: area
                objectName: "editTextArea"
                color: KavrinColor.ink
                font.family: KavrinColor.sansFamily
                font.pixelSize: 13
                padding: 6
                wrapMode: TextEdit.Wrap
                background: Item { }
                onTextChanged: if (edit.editor) edit.editor.editDraftText = text
                Keys.onPressed: (event) => {
                    if (!edit.editor)
                        return
                    if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                            && (event.modifiers & Qt.ControlModifier)) {
                        event.accepted = true
                        edit.editor.saveEdit()
                    } else if (event.key === Qt.Key_Escape) {
                        event.accepted = true
                        edit.editor.cancelEditing()
                    }
                }
            }
        }
    }
    RowLayout {
        spacing: 8
        KavrinButton {
            objectName: "saveTextButton"
            kind: "primary"
            text: "Save"
            onClicked: edit.editor.saveEdit()
        }
        KavrinButton {
            objectName: "cancelTextButton"
            kind: "ghost"
            text: "Cancel"
            onClicked: edit.editor.cancelEditing()
        }
    }
}
