import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The code form over the codebook: "New Code" or "Edit Code", with a name, a colour (no
// opacity) and a definition. Save stays disabled while the name is blank. The keys start in
// the name field, where Return saves; Tab leaves the definition rather than typing a tab (one
// pasted in stays, as the researcher wrote it).
KavrinDialog {
    id: sheet
    required property CodeFormViewModel form

    title: form.title
    visible: form.isOpen
    width: Math.max(360, Math.min(460, (parent ? parent.width : 460) - 48))
    closePolicy: Popup.CloseOnEscape
    onClosed: form.cancel()
    initialFocus: nameField
    onDefaultRequested: if (form.canSave) form.save()

    ColumnLayout {
        Layout.fillWidth: true
        Layout.minimumHeight: 280 - 80
        spacing: 6

        KavrinText {
            text: "Name"
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
        }
        TextField {
            id: nameField
            objectName: "codeNameField"
            Layout.fillWidth: true
            text: sheet.form.name
            onTextEdited: sheet.form.name = text
            color: KavrinColor.ink
            placeholderTextColor: KavrinColor.inkFaint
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
                border.color: nameField.activeFocus ? KavrinColor.accent : KavrinColor.paperLine
            }
        }

        KavrinText {
            Layout.topMargin: 6
            text: "Color"
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
        }
        RowLayout {
            spacing: 8
            Button {
                id: swatch
                objectName: "codeColorButton"
                implicitWidth: 44
                implicitHeight: 24
                hoverEnabled: true
                background: Rectangle {
                    radius: 5
                    color: sheet.form.color
                    border.width: 1
                    border.color: KavrinColor.paperLine
                }
                onClicked: {
                    colorDialog.selectedColor = sheet.form.color
                    colorDialog.open()
                }
            }
            KavrinText {
                objectName: "codeColorText"
                text: sheet.form.colorText
                color: KavrinColor.inkSoft
                font.family: KavrinColor.monoFamily
                font.pixelSize: 12
            }
        }

        KavrinText {
            Layout.topMargin: 6
            text: "Definition"
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
        }
        ScrollView {
            id: definitionScroll
            Layout.fillWidth: true
            // Grows with its text between three and six lines.
            Layout.preferredHeight: Math.max(3, Math.min(6, definitionField.lineCount)) * definitionField.font.pixelSize * 1.35 + 16
            TextArea {
                id: definitionField
                objectName: "codeDefinitionField"
                text: sheet.form.definition
                onTextChanged: if (text !== sheet.form.definition) sheet.form.definition = text
                wrapMode: TextArea.Wrap
                color: KavrinColor.ink
                font.family: KavrinColor.sansFamily
                font.pixelSize: 13
                leftPadding: 10
                rightPadding: 10
                topPadding: 8
                bottomPadding: 8
                background: Rectangle {
                    radius: 6
                    color: KavrinColor.paper
                    border.width: 1
                    border.color: definitionField.activeFocus ? KavrinColor.accent : KavrinColor.paperLine
                }
                Keys.onTabPressed: definitionField.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: definitionField.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            spacing: 8
            Item { Layout.fillWidth: true }
            KavrinButton {
                objectName: "codeFormCancelButton"
                kind: "ghost"
                text: "Cancel"
                onClicked: sheet.form.cancel()
            }
            KavrinButton {
                objectName: "codeFormSaveButton"
                kind: "primary"
                text: "Save"
                enabled: sheet.form.canSave
                onClicked: sheet.form.save()
            }
        }
    }

    ColorDialog {
        id: colorDialog
        objectName: "codeColorDialog"
        title: "Color"
        // Codes have no opacity: ShowAlphaChannel stays off.
        onAccepted: sheet.form.color = selectedColor
    }

    ErrorAlert {
        objectName: "saveCodeAlert"
        title: "Couldn't Save Code"
        message: sheet.form.saveErrorMessage
        present: sheet.form.hasSaveError
        onDismissed: sheet.form.dismissSaveError()
    }
}
