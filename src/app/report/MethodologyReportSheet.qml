import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// The methodology report sheet: generated afresh each time it opens, shown as plain text,
// copied to the clipboard or saved as Markdown.
Item {
    id: sheet
    required property AppState appState
    property bool present: false
    readonly property alias model: reportVm
    readonly property alias popup: popup
    signal dismissed()

    MethodologyReportViewModel {
        id: reportVm
        objectName: "methodologyReportViewModel"
        appState: sheet.appState
    }

    function saveReport() {
        exporter.saveText(reportVm.reportMarkdown, reportVm.suggestedName, reportVm.fileExtension,
                          (message) => reportVm.setSaveError(message))
    }

    FileExport {
        id: exporter
        objectName: "reportExporter"
        title: "Save Methodology Report"
    }

    ErrorAlert {
        objectName: "saveReportAlert"
        title: "Couldn't Save Report"
        message: reportVm.saveErrorMessage
        present: reportVm.hasSaveError
        onDismissed: reportVm.dismissSaveError()
    }

    KavrinSheet {
        id: popup
        objectName: "methodologyReportPopup"
        visible: sheet.present
        initialFocus: doneButton
        width: Math.min(600, (Overlay.overlay ? Overlay.overlay.width : 600) - 40)
        height: Math.min(500, (Overlay.overlay ? Overlay.overlay.height : 500) - 40)
        padding: 0
        onOpened: reportVm.generate()
        onClosed: if (sheet.present) sheet.dismissed()
        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // ---- Header -----------------------------------------------------------------------
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                color: KavrinColor.paperRaised
                radius: 12
                Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 12; color: parent.color }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 16
                    KavrinText {
                        Layout.fillWidth: true
                        text: "Methodology Report"
                        color: KavrinColor.ink
                        font.family: KavrinColor.serifFamily
                        font.pixelSize: 20
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    KavrinButton {
                        id: doneButton
                        objectName: "reportDoneButton"
                        kind: "ghost"
                        text: "Done"
                        onClicked: popup.close()
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: KavrinColor.paperLine }

            // ---- Body -------------------------------------------------------------------------
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    objectName: "reportGenerating"
                    anchors.centerIn: parent
                    visible: reportVm.isGenerating
                    spacing: 12
                    KavrinSpinner { Layout.alignment: Qt.AlignHCenter; size: 28 }
                    KavrinText {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Generating report..."
                        color: KavrinColor.inkSoft
                        font.family: KavrinColor.sansFamily
                        font.pixelSize: 13
                    }
                }
                KavrinEmptyState {
                    objectName: "reportFailed"
                    anchors.fill: parent
                    visible: !reportVm.isGenerating && reportVm.hasError
                    icon: "exclamationmark.triangle"
                    title: "Generation Failed"
                    message: reportVm.errorMessage
                    actionTitle: "Retry"
                    hasActionHandler: true
                    onAction: reportVm.generate()
                }
                ScrollView {
                    id: reportScroll
                    objectName: "reportScroll"
                    anchors.fill: parent
                    visible: !reportVm.isGenerating && !reportVm.hasError
                    contentWidth: availableWidth
                    clip: true
                    background: Rectangle { color: KavrinColor.paper }
                    TextEdit {
                        objectName: "reportText"
                        width: reportScroll.availableWidth
                        padding: 20
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        text: reportVm.reportMarkdown
                        color: KavrinColor.ink
                        selectionColor: KavrinColor.withAlpha(KavrinColor.accent, 0.3)
                        selectedTextColor: KavrinColor.ink
                        font.family: KavrinColor.monoFamily
                        font.pixelSize: 13
                    }
                }
            }

            // ---- Footer -----------------------------------------------------------------------
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: footer.implicitHeight + 2 * 12
                visible: !reportVm.isGenerating && !reportVm.hasError
                color: KavrinColor.paperRaised
                radius: 12
                Rectangle { anchors.top: parent.top; width: parent.width; height: 12; color: parent.color }
                Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: KavrinColor.paperLine }
                RowLayout {
                    id: footer
                    anchors.fill: parent
                    anchors.margins: 12
                    KavrinButton {
                        objectName: "copyReportButton"
                        kind: "ghost"
                        iconName: "doc.on.doc"
                        text: "Copy to Clipboard"
                        onClicked: reportVm.copyToClipboard()
                    }
                    Item { Layout.fillWidth: true }
                    KavrinButton {
                        objectName: "saveReportButton"
                        kind: "accent"
                        iconName: "arrow.down.doc"
                        text: "Save as Markdown"
                        onClicked: sheet.saveReport()
                    }
                }
            }
        }
    }
}
