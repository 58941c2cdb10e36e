import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// "Browse by Code": the codes on the left, the accepted quotes of the selected one on the
// right, with context, a jump into the transcript and the CSV exports. Reloads whenever it
// is shown again, keeping the selection and the opened contexts.
Rectangle {
    id: browser
    objectName: "codeBrowser"
    required property AppState appState
    readonly property alias model: browserVm
    readonly property string title: "Browse by Code"
    signal openInTranscript(string recordingId, string segmentId)

    color: KavrinColor.paper
    implicitWidth: 580

    CodeBrowserViewModel {
        id: browserVm
        objectName: "codeBrowserViewModel"
        appState: browser.appState
        onOpenInTranscriptRequested: (recordingId, segmentId) => browser.openInTranscript(recordingId, segmentId)
    }
    onVisibleChanged: if (visible) browserVm.load()
    Component.onCompleted: if (visible) browserVm.load()

    function exportCodeQuotes() {
        exporter.title = "Export Code Quotes"
        exporter.saveText(browserVm.codeQuotesCsv(), browserVm.codeQuotesSuggestedName, "csv",
                          (message) => browserVm.setExportError(message))
    }
    // Read from the project off the window's thread; the save panel opens with the text (a
    // failed read raises the alert instead).
    function exportAuditTrail() { browserVm.readAuditTrail() }
    Connections {
        target: browserVm
        function onAuditTrailRead(csv: string) {
            exporter.title = "Export Audit Trail"
            exporter.saveText(csv, browserVm.auditTrailSuggestedName, "csv", (message) => browserVm.setExportError(message))
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- Title and toolbar ----------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Layout.leftMargin: 18
            Layout.rightMargin: 10
            spacing: 6
            KavrinText {
                Layout.fillWidth: true
                text: browser.title
                color: KavrinColor.ink
                font.family: KavrinColor.serifFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            KavrinSpinner {
                objectName: "auditTrailSpinner"
                Layout.alignment: Qt.AlignVCenter
                visible: browserVm.isReadingAuditTrail
                color: KavrinColor.inkFaint
                size: 14
            }
            ToolbarButton {
                id: exportButton
                objectName: "exportMenuButton"
                iconName: "square.and.arrow.up"
                help: "Export the selected code's quotes as shown, or the whole project's coding audit trail — including rejected AI suggestions."
                enabled: browserVm.canExport && !browserVm.isReadingAuditTrail
                onClicked: exportMenu.popup(exportButton, 0, exportButton.height)
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: KavrinColor.paperLine }

        SplitView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            orientation: Qt.Horizontal
            handle: Rectangle {
                implicitWidth: 1
                color: KavrinColor.paperLine
            }

            // ---- Codes --------------------------------------------------------------------
            Rectangle {
                SplitView.minimumWidth: 220
                SplitView.preferredWidth: 240
                color: KavrinColor.paperRaised

                ListView {
                    id: codeList
                    objectName: "codeList"
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: browserVm.codeModel
                    spacing: 1
                    ScrollBar.vertical: ScrollBar { }
                    delegate: Rectangle {
                        id: codeRow
                        required property string codeId
                        required property string name
                        required property string colorHex
                        required property bool isSelected
                        objectName: "codeRow_" + name
                        width: ListView.view.width
                        implicitHeight: codeName.implicitHeight + 2 * 2 + 10
                        radius: 6
                        color: isSelected ? KavrinColor.withAlpha(KavrinColor.accent, 0.14)
                                          : (codeHover.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.05) : "transparent")
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 8
                            Rectangle {
                                Layout.preferredWidth: 10
                                Layout.preferredHeight: 10
                                radius: 5
                                color: KavrinColor.fromHex(codeRow.colorHex)
                            }
                            KavrinText {
                                id: codeName
                                Layout.fillWidth: true
                                text: codeRow.name
                                color: KavrinColor.ink
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 13
                                font.weight: codeRow.isSelected ? Font.Medium : Font.Normal
                                elide: Text.ElideRight
                            }
                        }
                        HoverHandler { id: codeHover }
                        TapHandler { onTapped: (codeRow.ListView.view.model as CodeListModel).select(codeRow.codeId) }
                    }
                }
            }

            // ---- Quotes -------------------------------------------------------------------
            Item {
                SplitView.minimumWidth: 360
                SplitView.fillWidth: true

                KavrinSpinner {
                    objectName: "codeBrowserSpinner"
                    anchors.centerIn: parent
                    visible: browserVm.pane === "loading"
                    color: KavrinColor.inkFaint
                    size: 22
                }
                KavrinEmptyState {
                    objectName: "noCodesState"
                    anchors.fill: parent
                    visible: browserVm.pane === "noCodes"
                    icon: "tag"
                    title: "No Codes Yet"
                    message: "Create codes in the Codebook before browsing quotes."
                }
                KavrinEmptyState {
                    objectName: "selectCodeState"
                    anchors.fill: parent
                    visible: browserVm.pane === "selectCode"
                    icon: "sidebar.left"
                    title: "Select a Code"
                    message: "Choose a code on the left to see the quotes assigned to it."
                }
                KavrinEmptyState {
                    objectName: "noQuotesState"
                    anchors.fill: parent
                    visible: browserVm.pane === "noQuotes"
                    icon: "quote.bubble"
                    title: "No Quotes Yet"
                    message: "No transcript segments have been coded with this code yet."
                }
                ListView {
                    id: quoteList
                    objectName: "quoteList"
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 12
                    visible: browserVm.pane === "quotes"
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: browserVm.quoteModel
                    header: Item { width: 1; height: 12 }
                    footer: Item { width: 1; height: 12 }
                    ScrollBar.vertical: ScrollBar { }
                    delegate: QuoteRow {
                        id: quoteRow
                        width: ListView.view.width - 8
                        onToggleContext: (quoteRow.ListView.view.model as QuoteListModel).toggleContext(quoteRow.quoteId)
                        onOpenInTranscript: (quoteRow.ListView.view.model as QuoteListModel).openInTranscript(quoteRow.quoteId)
                    }
                }
            }
        }
    }

    Menu {
        id: exportMenu
        objectName: "exportMenu"
        KavrinMenuItem {
            objectName: "exportCodeQuotesItem"
            text: "This Code's Quotes (CSV)…"
            enabled: browserVm.canExportCodeQuotes
            onTriggered: browser.exportCodeQuotes()
        }
        KavrinMenuItem {
            objectName: "exportAuditTrailItem"
            text: "Full Audit Trail, All Codes (CSV)…"
            enabled: browserVm.canExport
            onTriggered: browser.exportAuditTrail()
        }
        background: Rectangle {
            implicitWidth: 260
            color: KavrinColor.paperRaised
            radius: 8
            border.width: 1
            border.color: KavrinColor.paperLine
        }
    }

    FileExport { id: exporter; objectName: "codeBrowserExporter" }

    ErrorAlert {
        objectName: "readCodesAlert"
        title: "Couldn't Read Codes"
        message: browserVm.loadErrorMessage
        present: browserVm.hasLoadError && browser.visible
        onDismissed: browserVm.dismissLoadError()
    }
    ErrorAlert {
        objectName: "exportQuotesAlert"
        title: "Couldn't Export Quotes"
        message: browserVm.exportErrorMessage
        present: browserVm.hasExportError
        onDismissed: browserVm.dismissExportError()
    }
}
