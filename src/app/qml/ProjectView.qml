import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The project window: sidebar with recordings and the project's screens, and the detail
// pane for the selection. All state and operations live in the view model.
Rectangle {
    id: view
    objectName: "projectView"
    required property AppState appState
    readonly property alias model: vm
    readonly property string windowTitle: vm.projectTitle

    color: KavrinColor.paper

    ProjectViewModel {
        id: vm
        objectName: "projectViewModel"
        appState: view.appState
    }
    Component.onCompleted: vm.loadProject()

    function presentImportPanel() { importPanel.open() }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal
        handle: Rectangle {
            implicitWidth: 1
            color: KavrinColor.paperLine
        }

        // ---- Sidebar --------------------------------------------------------------------
        Rectangle {
            id: sidebar
            SplitView.minimumWidth: 230
            SplitView.preferredWidth: 250
            color: KavrinColor.paperRaised

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 48
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    spacing: 2
                    ToolbarButton {
                        objectName: "closeProjectButton"
                        iconName: "chevron.backward"
                        help: "Back to the project library"
                        onClicked: vm.closeProject()
                    }
                    KavrinText {
                        Layout.fillWidth: true
                        Layout.leftMargin: 4
                        text: vm.projectTitle
                        color: KavrinColor.ink
                        font.family: KavrinColor.serifFamily
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    ToolbarButton {
                        objectName: "importButton"
                        iconName: "square.and.arrow.down"
                        help: "Import an audio or video recording"
                        onClicked: view.presentImportPanel()
                    }
                    ToolbarButton {
                        objectName: "renameProjectButton"
                        iconName: "pencil"
                        help: "Rename this project"
                        onClicked: vm.beginProjectRename()
                    }
                }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: KavrinColor.paperLine }

                Flickable {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentHeight: sections.implicitHeight + 24
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { }

                    ColumnLayout {
                        id: sections
                        x: 10
                        y: 14
                        width: sidebar.width - 20
                        spacing: 2

                        KavrinEyebrow { text: "Recordings"; Layout.leftMargin: 10; Layout.bottomMargin: 6 }
                        KavrinText {
                            visible: vm.recordingCount === 0
                            Layout.leftMargin: 10
                            text: "No recordings yet"
                            color: KavrinColor.inkFaint
                            font.family: KavrinColor.sansFamily
                            font.pixelSize: 12
                        }
                        Repeater {
                            id: rows
                            model: vm.recordingModel
                            delegate: RecordingSidebarRow {
                                objectName: "recordingRow_" + displayName
                                Layout.fillWidth: true
                            }
                            onItemAdded: (index, item) => {
                                const row = item as RecordingSidebarRow
                                row.activated.connect(() => vm.selectRecording(row.recordingId))
                                row.renameRequested.connect(() => vm.requestRename(row.recordingId))
                                row.deleteRequested.connect(() => vm.requestDelete(row.recordingId))
                            }
                        }

                        KavrinEyebrow { text: "Analysis"; Layout.leftMargin: 10; Layout.topMargin: 18; Layout.bottomMargin: 6 }
                        SidebarItem {
                            Layout.fillWidth: true
                            icon: "tag"
                            text: "Codebook"
                            selected: vm.selectionKind === "codebook"
                            onActivated: vm.selectItem("codebook")
                        }
                        SidebarItem {
                            objectName: "browseByCodeSidebarItem"
                            Layout.fillWidth: true
                            icon: "text.magnifyingglass"
                            text: "Browse by Code"
                            selected: vm.selectionKind === "browseByCode"
                            onActivated: vm.selectItem("browseByCode")
                        }

                        KavrinEyebrow { text: "Export"; Layout.leftMargin: 10; Layout.topMargin: 18; Layout.bottomMargin: 6 }
                        SidebarItem {
                            objectName: "methodologyReportButton"
                            Layout.fillWidth: true
                            icon: "doc.text.magnifyingglass"
                            text: "Methodology Report"
                            onActivated: vm.isShowingMethodologyReport = true
                        }

                        KavrinEyebrow { text: "About"; Layout.leftMargin: 10; Layout.topMargin: 18; Layout.bottomMargin: 6 }
                        SidebarItem {
                            objectName: "privacySidebarItem"
                            Layout.fillWidth: true
                            icon: "lock.shield"
                            text: "Privacy & Data"
                            selected: vm.selectionKind === "privacyDashboard"
                            onActivated: vm.selectItem("privacyDashboard")
                        }
                    }
                }
            }
        }

        // ---- Detail pane ----------------------------------------------------------------
        Item {
            id: detail
            SplitView.fillWidth: true

            WelcomeGuideView {
                anchors.fill: parent
                visible: vm.detailPane === "welcomeGuide"
                onImportRequested: view.presentImportPanel()
                onSeedSampleRequested: vm.seedSampleProject()
            }
            KavrinEmptyState {
                anchors.fill: parent
                visible: vm.detailPane === "selectRecording"
                icon: "waveform"
                title: "Select a Recording"
                message: "Choose a recording from the sidebar, or open the Codebook to manage your codes."
            }
            KavrinEmptyState {
                anchors.fill: parent
                visible: vm.detailPane === "recordingNotFound"
                icon: "questionmark.folder"
                title: "Recording Not Found"
                message: "This recording is no longer in the project."
            }
            RecordingProcessingDetailView {
                anchors.fill: parent
                visible: vm.detailPane === "processing"
                content: vm.processing
                onRetry: vm.retry(vm.selectedRecordingId)
                onCancel: vm.cancel(vm.selectedRecordingId)
            }
            ComingLaterView {
                anchors.fill: parent
                visible: vm.detailPane === "transcriptEditor"
                icon: "text.bubble"
                title: "Transcript Editor"
            }
            ComingLaterView {
                anchors.fill: parent
                visible: vm.detailPane === "codebook"
                icon: "tag"
                title: "Codebook"
            }
            CodeBrowserView {
                anchors.fill: parent
                visible: vm.detailPane === "browseByCode"
                appState: view.appState
                onOpenInTranscript: (recordingId, segmentId) => vm.openInTranscript(recordingId, segmentId)
            }
            PrivacyDashboardView {
                anchors.fill: parent
                visible: vm.detailPane === "privacyDashboard"
                projectPath: vm.projectPath
            }
        }
    }

    // ---- Panels, alerts and confirmations ------------------------------------------------
    FileDialog {
        id: importPanel
        objectName: "importPanel"
        title: "Import Recording"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Audio and video (*.wav *.mp3 *.m4a *.aac *.flac *.ogg *.oga *.opus *.aif *.aiff *.wma *.mp4 *.mov *.m4v *.mkv *.webm *.avi *.mpg *.mpeg)",
                      "All files (*)"]
        onAccepted: vm.importAndTranscribeUrl(selectedFile)
    }

    ErrorAlert {
        objectName: "readProjectAlert"
        title: "Couldn't Read Project"
        message: vm.loadErrorMessage
        present: vm.hasLoadError
        onDismissed: vm.dismissLoadError()
    }
    ConfirmDialog {
        objectName: "retranscribeConfirmation"
        title: "Re-transcribe This Recording?"
        message: "This replaces " + vm.pendingRetranscribeName + "'s transcript with a fresh one — useful if the language was misdetected or the source audio changed. Codes applied to the current transcript will be replaced along with it. If the new transcription fails, your existing transcript and codes are preserved."
        confirmTitle: "Re-transcribe"
        present: vm.hasPendingRetranscribe
        onConfirmed: vm.confirmRetranscribe()
        onDismissed: vm.dismissRetranscribe()
    }
    TextPromptDialog {
        objectName: "renameRecordingPrompt"
        title: "Rename Recording"
        placeholder: "Recording name"
        present: vm.isRenamingRecording
        text: vm.renameRecordingText
        onTextChanged: vm.renameRecordingText = text
        onSaved: vm.saveRecordingRename()
        onDismissed: vm.cancelRecordingRename()
    }
    ConfirmDialog {
        objectName: "deleteConfirmation"
        title: "Delete This Recording?"
        message: "This permanently deletes " + vm.pendingDeleteName + ", its transcript, and any codes applied to it. The source media file is also removed. This can't be undone."
        confirmTitle: "Delete"
        present: vm.hasPendingDelete
        onConfirmed: vm.confirmDelete()
        onDismissed: vm.dismissDelete()
    }
    TextPromptDialog {
        objectName: "renameProjectPrompt"
        title: "Rename Project"
        placeholder: "Project name"
        present: vm.isRenamingProject
        text: vm.renameProjectText
        onTextChanged: vm.renameProjectText = text
        onSaved: vm.saveProjectRename()
        onDismissed: vm.cancelProjectRename()
    }
    ConfirmDialog {
        objectName: "cancelRetranscribeConfirmation"
        title: "Cancel Re-transcription?"
        confirmTitle: "Cancel Re-transcription"
        cancelTitle: "Keep Going"
        present: vm.hasPendingCancelRetranscribe
        onConfirmed: vm.confirmCancelRetranscribe()
        onDismissed: vm.keepGoing()
    }
    MethodologyReportSheet {
        objectName: "methodologyReportSheet"
        appState: view.appState
        present: vm.isShowingMethodologyReport
        onDismissed: vm.isShowingMethodologyReport = false
    }
}
