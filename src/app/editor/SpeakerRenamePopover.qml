import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrin

// Renames a row's speaker; Return or "Save" stores the name, dismissing closes it.
Popup {
    id: popover
    property TranscriptEditorViewModel editor
    onEditorChanged: if (editor) field.text = editor.renameText

    objectName: "renamePopover"
    focus: true
    padding: 14
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (popover.editor && popover.editor.renamingSegmentId.length > 0) popover.editor.dismissRename()
    background: Rectangle {
        color: KavrinColor.paperRaised
        radius: 10
        border.width: 1
        border.color: KavrinColor.paperLine
    }
    ColumnLayout {
        spacing: 10
        KavrinText {
            text: "Rename Speaker"
            color: KavrinColor.ink
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        TextField {
            id: field
            objectName: "renameSpeakerField"
            Layout.preferredWidth: 200
            placeholderText: "Speaker name"
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            color: KavrinColor.ink
            placeholderTextColor: KavrinColor.inkFaint
            background: Rectangle { radius: 5; color: KavrinColor.paper; border.width: 1; border.color: KavrinColor.paperLine }
            onTextEdited: popover.editor.renameText = text
            onAccepted: popover.editor.saveRename()
            Component.onCompleted: forceActiveFocus()
        }
        KavrinButton {
            objectName: "renameSpeakerSave"
            Layout.alignment: Qt.AlignRight
            kind: "primary"
            text: "Save"
            onClicked: popover.editor.saveRename()
        }
    }
}
