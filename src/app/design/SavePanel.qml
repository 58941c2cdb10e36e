import QtQuick
import Kavrin
import QtQuick.Dialogs

// A save panel proposing "<suggested name>.<fileExtension>", first in the documents folder,
// then wherever the user saved last, filtered to that extension. `chosenFile` is the choice
// with the extension added when the name typed lacks it. The desktop's own panel where it has
// one; Qt's drawn panel keeps the name when the user moves between folders (DrawnFilePanel).
// `chosen` hands over the file to write. Before that, a file already there is asked about,
// "Replace" or "Cancel" (the default, back to the panel): always after the drawn panel, which
// never asks itself, and after the desktop's panel when the extension added makes the name
// one it could not have asked about.
FileDialog {
    id: panel
    property string fileExtension
    readonly property url chosenFile: FileExportWriter.urlWithExtension(selectedFile, fileExtension)
    property bool folderChosen: false
    // Off where the owner answers an existing file itself (a new project never replaces one).
    property bool asksBeforeReplacing: true
    signal chosen(url file)

    title: "Save"
    fileMode: FileDialog.SaveFile
    acceptLabel: "Save"
    nameFilters: FileExportWriter.nameFilters(fileExtension)
    defaultSuffix: fileExtension

    onAccepted: {
        const file = chosenFile
        const unasked = drawnPanel.drawn || file.toString() !== selectedFile.toString()
        if (asksBeforeReplacing && unasked && FileExportWriter.isExistingFile(file)) {
            replaceQuestion.file = file
            replaceQuestion.present = true
        } else {
            panel.chosen(file)
        }
    }

    DrawnFilePanel {
        id: drawnPanel
        panel: panel
        keepsName: true
    }

    ConfirmDialog {
        id: replaceQuestion
        objectName: "replaceFileConfirmation"
        property url file
        readonly property string fileName: FileExportWriter.fileNameOf(file)
        parent: panel.parentWindow ? (panel.parentWindow as Window).contentItem : null
        title: "“" + fileName + "” already exists. Do you want to replace it?"
        message: "A file with this name is already in “" + FileExportWriter.folderNameOf(file)
                 + "”. Replacing it overwrites what it holds."
        confirmTitle: "Replace"
        onConfirmed: {
            present = false
            panel.chosen(file)
        }
        // Back to the panel, the name kept, to choose another.
        onDismissed: {
            present = false
            panel.selectedFile = file
            panel.open()
        }
    }

    function present(suggestedName: string) {
        if (!folderChosen)
            currentFolder = FileExportWriter.defaultFolder()
        folderChosen = true
        // Proposed here rather than bound: the panel takes a file that doesn't exist yet
        // only once it is in save mode, and then shows its name in the name field.
        selectedFile = FileExportWriter.proposedFile(currentFolder, suggestedName, fileExtension)
        open()
    }
}
