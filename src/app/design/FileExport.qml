import QtQuick
import Kavrin

// The save routine of every export. saveText/saveData open the save panel with
// "<suggestedName>.<fileExtension>"; on confirmation the file is written atomically (text as
// UTF-8 without a byte-order mark, bytes unchanged). A write error goes to `onError`, which
// the calling screen shows in its export alert. Cancelling does nothing. `title` names the
// save panel ("Export Transcript").
Item {
    id: exporter
    readonly property alias panel: panel
    property alias title: panel.title
    signal saved(url file)

    property var pending: null

    function saveText(text: string, suggestedName: string, fileExtension: string, onError: var) {
        present({ isText: true, text: text, onError: onError }, suggestedName, fileExtension)
    }
    function saveData(data: var, suggestedName: string, fileExtension: string, onError: var) {
        present({ isText: false, data: data, onError: onError }, suggestedName, fileExtension)
    }

    function present(request: var, suggestedName: string, fileExtension: string) {
        pending = request
        panel.fileExtension = fileExtension
        panel.present(suggestedName)
    }

    function write(file: url) {
        const request = pending
        pending = null
        if (!request)
            return
        const error = request.isText ? FileExportWriter.saveTextTo(file, request.text)
                                     : FileExportWriter.saveDataTo(file, request.data)
        if (error.length > 0) {
            if (request.onError)
                request.onError(error)
        } else {
            exporter.saved(file)
        }
    }

    SavePanel {
        id: panel
        objectName: "exportPanel"
        // Only a confirmation writes; a cancelled panel leaves nothing to do.
        onChosen: (file) => exporter.write(file)
    }
}
