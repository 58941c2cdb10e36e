import QtQuick
import Kavrin
import QtQuick.Dialogs

// A save panel proposing "<suggested name>.<fileExtension>", first in the documents folder,
// then wherever the user saved last, filtered to that extension. `chosenFile` is the choice
// with the extension added when the name typed lacks it. The desktop's own panel where it has
// one; Qt's drawn panel keeps the name when the user moves between folders (DrawnFilePanel).
FileDialog {
    id: panel
    property string fileExtension
    readonly property url chosenFile: FileExportWriter.urlWithExtension(selectedFile, fileExtension)
    property bool folderChosen: false

    fileMode: FileDialog.SaveFile
    acceptLabel: "Save"
    nameFilters: FileExportWriter.nameFilters(fileExtension)
    defaultSuffix: fileExtension

    DrawnFilePanel {
        panel: panel
        keepsName: true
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
