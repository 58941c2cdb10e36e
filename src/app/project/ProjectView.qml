import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The project window: sidebar with recordings and the project's screens, and the detail
// pane for the selection. All state and operations live in the view model.
// Keys: Ctrl+I imports; Ctrl+F searches every transcript; with the sidebar focused the arrow keys move the selection; F2 renames
// and Delete asks to delete the selected recording.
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
    Component.onCompleted: {
        vm.loadProject()
        sidebarKeys.forceActiveFocus()
    }

    // True while the sidebar's selection moves by arrow keys: an editor that appears then
    // leaves the keys with the sidebar, so the user can go on through the list.
    property bool sidebarArrowNavigation: false

    function presentImportPanel() { importPanel.open() }
    // The export sheet asks for the name the file gives as the coder (the one given last
    // proposed), then the save panel for where to write it.
    function presentExportPanel() {
        if (refiQda.isExporting)
            return
        coderPrompt.text = refiQda.coderName
        coderPrompt.present = true
    }

    // The transcript search over the detail pane; another selection closes it.
    property bool isSearching: false
    readonly property string shownSelection: vm.selectionKind + "/" + vm.selectedRecordingId
    onShownSelectionChanged: isSearching = false
    function showSearch() {
        isSearching = true
        transcriptSearch.activate()
    }
    function closeSearch() {
        isSearching = false
        sidebarKeys.forceActiveFocus()
    }

    Shortcut {
        sequence: "Ctrl+I"
        onActivated: view.presentImportPanel()
    }
    Shortcut {
        sequence: "Ctrl+F"
        onActivated: view.showSearch()
    }
    // F6 (and Ctrl+Tab) moves the keys between the sidebar and the transcript shown beside it.
    Shortcut {
        sequences: ["F6", "Ctrl+Tab"]
        onActivated: view.cycleFocus()
    }
    function cycleFocus() {
        const editor = editorPane.item as TranscriptEditorView
        let inSidebar = false
        for (let item = Window.activeFocusItem; item; item = item.parent)
            inSidebar = inSidebar || item === sidebar
        if (inSidebar && editor && editor.visible)
            editor.focusSegments()
        else
            sidebarKeys.forceActiveFocus()
    }
    Shortcut {
        sequence: "F2"
        onActivated: vm.renameSelectedRecording()
    }
    Shortcut {
        sequence: "Del"
        onActivated: vm.deleteSelectedRecording()
    }

    SplitView {
        objectName: "projectSplit"
        anchors.fill: parent
        orientation: Qt.Horizontal
        // A hairline to look at, a few points either side of it to take hold of.
        handle: Rectangle {
            id: hairline
            implicitWidth: 1
            color: KavrinColor.paperLine
            containmentMask: Item {
                x: -5
                width: 11
                height: hairline.height
            }
            HoverHandler { cursorShape: Qt.SplitHCursor }
        }

        // ---- Sidebar --------------------------------------------------------------------
        Rectangle {
            id: sidebar
            objectName: "sidebar"
            SplitView.minimumWidth: 230
            SplitView.preferredWidth: 250
            color: KavrinColor.paperRaised

            // Takes the arrow keys for the sidebar's selection (focused at first, and again
            // when a row is clicked; Tab reaches it too).
            FocusScope {
                id: sidebarKeys
                objectName: "sidebarKeys"
                anchors.fill: parent
                activeFocusOnTab: true
                Keys.onUpPressed: { view.sidebarArrowNavigation = true; vm.selectAdjacent(-1) }
                Keys.onDownPressed: { view.sidebarArrowNavigation = true; vm.selectAdjacent(1) }
            }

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
                        id: titleText
                        objectName: "projectTitleText"
                        Layout.fillWidth: true
                        Layout.leftMargin: 4
                        text: vm.projectTitle
                        color: KavrinColor.ink
                        font.family: KavrinColor.serifFamily
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                        HoverHandler { id: titleHover }
                        KavrinToolTip {
                            objectName: "projectTitleToolTip"
                            visible: titleHover.hovered && titleText.truncated
                            text: vm.projectTitle
                        }
                    }
                    ToolbarButton {
                        objectName: "searchButton"
                        iconName: "magnifyingglass"
                        help: "Search all transcripts (Ctrl+F)"
                        onClicked: view.showSearch()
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
                                row.activated.connect(() => {
                                    view.sidebarArrowNavigation = false
                                    vm.selectRecording(row.recordingId)
                                    sidebarKeys.forceActiveFocus()
                                })
                                row.renameRequested.connect(() => vm.requestRename(row.recordingId))
                                row.deleteRequested.connect(() => vm.requestDelete(row.recordingId))
                            }
                        }

                        KavrinEyebrow { text: "Analysis"; Layout.leftMargin: 10; Layout.topMargin: 18; Layout.bottomMargin: 6 }
                        SidebarItem {
                            Layout.fillWidth: true
                            icon: "tag"
                            text: "Codebook"
                            selected: vm.selectionKind === ProjectViewModel.SelectionKind.Codebook
                            onActivated: {
                                vm.selectItem(ProjectViewModel.SelectionKind.Codebook)
                                view.sidebarArrowNavigation = false
                                sidebarKeys.forceActiveFocus()
                            }
                        }
                        SidebarItem {
                            objectName: "browseByCodeSidebarItem"
                            Layout.fillWidth: true
                            icon: "text.magnifyingglass"
                            text: "Browse by Code"
                            selected: vm.selectionKind === ProjectViewModel.SelectionKind.BrowseByCode
                            onActivated: {
                                vm.selectItem(ProjectViewModel.SelectionKind.BrowseByCode)
                                view.sidebarArrowNavigation = false
                                sidebarKeys.forceActiveFocus()
                            }
                        }

                        KavrinEyebrow { text: "Export"; Layout.leftMargin: 10; Layout.topMargin: 18; Layout.bottomMargin: 6 }
                        SidebarItem {
                            objectName: "methodologyReportButton"
                            Layout.fillWidth: true
                            icon: "doc.text.magnifyingglass"
                            text: "Methodology Report"
                            onActivated: vm.isShowingMethodologyReport = true
                        }
                        SidebarItem {
                            objectName: "exportRefiQdaButton"
                            Layout.fillWidth: true
                            icon: "doc.zipper"
                            text: "Export REFI-QDA Project…"
                            enabled: !refiQda.isExporting
                            onActivated: view.presentExportPanel()
                        }

                        KavrinEyebrow { text: "About"; Layout.leftMargin: 10; Layout.topMargin: 18; Layout.bottomMargin: 6 }
                        SidebarItem {
                            objectName: "privacySidebarItem"
                            Layout.fillWidth: true
                            icon: "lock.shield"
                            text: "Privacy & Data"
                            selected: vm.selectionKind === ProjectViewModel.SelectionKind.PrivacyDashboard
                            onActivated: {
                                vm.selectItem(ProjectViewModel.SelectionKind.PrivacyDashboard)
                                view.sidebarArrowNavigation = false
                                sidebarKeys.forceActiveFocus()
                            }
                        }
                        SidebarItem {
                            objectName: "speechModelsSidebarItem"
                            Layout.fillWidth: true
                            icon: "cpu"
                            text: "Speech Models"
                            onActivated: speechModelsSheet.present = true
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
                visible: vm.detailPane === ProjectViewModel.DetailPane.WelcomeGuide
                onImportRequested: view.presentImportPanel()
                onSeedSampleRequested: vm.seedSampleProject()
            }
            KavrinEmptyState {
                anchors.fill: parent
                visible: vm.detailPane === ProjectViewModel.DetailPane.SelectRecording
                icon: "waveform"
                title: "Select a Recording"
                message: "Choose a recording from the sidebar, or open the Codebook to manage your codes."
            }
            KavrinEmptyState {
                anchors.fill: parent
                visible: vm.detailPane === ProjectViewModel.DetailPane.RecordingNotFound
                icon: "questionmark.folder"
                title: "Recording Not Found"
                message: "This recording is no longer in the project."
            }
            RecordingProcessingDetailView {
                anchors.fill: parent
                visible: vm.detailPane === ProjectViewModel.DetailPane.Processing
                content: vm.processing
                onRetry: vm.retry(vm.selectedRecordingId)
                onCancel: vm.cancel(vm.selectedRecordingId)
                onShowSpeechModels: speechModelsSheet.present = true
            }
            // A fresh editor, with fresh state, for each recording shown.
            Loader {
                id: editorPane
                objectName: "editorPane"
                anchors.fill: parent
                function showEditor() {
                    source = ""
                    if (vm.editorRecordingId.length > 0)
                        setSource("TranscriptEditorView.qml", { project: vm, recordingId: vm.editorRecordingId,
                                                                takeFocus: !view.sidebarArrowNavigation })
                }
                Connections {
                    target: vm
                    function onEditorRecordingIdChanged() { editorPane.showEditor() }
                }
            }
            CodebookView {
                anchors.fill: parent
                visible: vm.detailPane === ProjectViewModel.DetailPane.Codebook
                appState: view.appState
            }
            CodeBrowserView {
                anchors.fill: parent
                visible: vm.detailPane === ProjectViewModel.DetailPane.BrowseByCode
                appState: view.appState
                onOpenInTranscript: (recordingId, segmentId) => vm.openInTranscript(recordingId, segmentId)
            }
            PrivacyDashboardView {
                anchors.fill: parent
                visible: vm.detailPane === ProjectViewModel.DetailPane.PrivacyDashboard
                projectPath: vm.projectPath
                onShowSpeechModels: speechModelsSheet.present = true
            }
            ProjectSearchView {
                id: transcriptSearch
                anchors.fill: parent
                visible: view.isSearching
                appState: view.appState
                onOpenInTranscript: (recordingId, segmentId) => {
                    view.sidebarArrowNavigation = false
                    view.isSearching = false
                    vm.openInTranscript(recordingId, segmentId)
                }
                onCloseRequested: view.closeSearch()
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
        onAccepted: {
            importSheet.file = selectedFile
            importSheet.present = true
        }
        DrawnFilePanel { panel: importPanel }
    }
    ImportSheet {
        id: importSheet
        objectName: "importSheet"
        onTranscribe: (file, minimumSpeakers, maximumSpeakers) => {
            present = false
            vm.importAndTranscribe(file, minimumSpeakers, maximumSpeakers)
        }
        onDismissed: present = false
    }

    ErrorAlert {
        objectName: "readProjectAlert"
        title: vm.loadErrorTitle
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
        // The count given before is proposed again; a new choice is kept for later runs.
        accessory: SpeakerCountChoice { objectName: "retranscribeSpeakerCount" }
        onPresentChanged: {
            const choice = accessoryItem as SpeakerCountChoice
            if (!present || !choice)
                return
            const stored = vm.storedSpeakerCount(vm.pendingRetranscribeId)
            choice.minimum = stored.minimum
            choice.maximum = stored.maximum
        }
        onConfirmed: {
            const choice = accessoryItem as SpeakerCountChoice
            if (choice)
                vm.confirmRetranscribeWithSpeakers(choice.minimum, choice.maximum)
            else
                vm.confirmRetranscribe()
        }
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
    SpeechModelsSheet {
        id: speechModelsSheet
        appState: view.appState
        onDismissed: present = false
    }
    RefiQdaExportViewModel {
        id: refiQda
        objectName: "refiQdaExportViewModel"
        appState: view.appState
        // A clean export says so; a failed one or one that left something out has its own alert.
        onFinished: if (!hasExportError && !hasLeftOutNotice)
                        refiQdaNotice.show(FileExportWriter.savedNotice(refiQdaNotice.savedFile), "Show in Folder")
        onReadyToExport: (suggestedName) => {
            refiQdaPanel.fileExtension = refiQda.fileExtension
            refiQdaPanel.present(suggestedName)
        }
    }
    TextPromptDialog {
        id: coderPrompt
        objectName: "refiQdaCoderPrompt"
        title: "Export REFI-QDA Project"
        message: "Other analysis tools show this name as the coder of every code in the project."
        placeholder: "Your name"
        saveText: "Continue"
        onSaved: {
            present = false
            refiQda.coderName = text
            // The project's title is read first; the panel opens when it is in.
            refiQda.prepareExport()
        }
        onDismissed: present = false
    }
    KavrinNotice {
        id: refiQdaNotice
        objectName: "refiQdaExportNotice"
        property url savedFile
        onActionTriggered: FileExportWriter.showInFolder(savedFile)
    }
    SavePanel {
        id: refiQdaPanel
        objectName: "refiQdaExportPanel"
        title: "Export REFI-QDA Project"
        onChosen: (file) => {
            refiQdaNotice.savedFile = file
            refiQda.exportTo(file)
        }
    }
    ErrorAlert {
        objectName: "refiQdaExportAlert"
        title: "Couldn't Export Project"
        message: refiQda.exportErrorMessage
        present: refiQda.hasExportError
        onDismissed: refiQda.dismissExportError()
    }
    ErrorAlert {
        objectName: "refiQdaLeftOutAlert"
        title: "Project Exported, Some Things Left Out"
        message: refiQda.leftOutMessage
        present: refiQda.hasLeftOutNotice
        onDismissed: refiQda.dismissLeftOutNotice()
    }
    MethodologyReportSheet {
        objectName: "methodologyReportSheet"
        appState: view.appState
        present: vm.isShowingMethodologyReport
        onDismissed: vm.isShowingMethodologyReport = false
    }
}
