import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrin

// The transcript editor: one recording's segments to read, play, correct, split, merge and
// code. The project window makes a fresh one for each recording it shows.
Rectangle {
    id: view
    objectName: "transcriptEditor"
    required property ProjectViewModel project
    required property string recordingId
    // False when the user is moving through the sidebar with the arrow keys.
    property bool takeFocus: true
    readonly property alias model: vm

    color: KavrinColor.paper
    focus: true

    TranscriptEditorViewModel {
        id: vm
        objectName: "transcriptEditorViewModel"
        project: view.project
        recordingId: view.recordingId
        onRevealRequested: (row) => list.reveal(row)
    }
    Connections {
        target: vm.playback
        function onFollowRequested(row: int) { list.follow(row) }
        function onNoticeRequested(message: string) { playbackNotice.show(message, "") }
    }
    SpeakerAttribution {
        id: speakers
        objectName: "speakerAttribution"
        editor: vm
    }
    Component.onCompleted: {
        vm.suggestions.probeAIEnvironment()
        if (takeFocus)
            view.forceActiveFocus()
    }
    Keys.onPressed: (event) => { event.accepted = vm.handleKeyPress(event.key, event.text) }
    // A text edit closed from its keys or buttons hands the keys back to the list, where the
    // arrows go on from its row.
    readonly property string editingSegmentId: vm.editingSegmentId
    // Once the closed edit's field is gone.
    onEditingSegmentIdChanged: if (editingSegmentId.length === 0) keysBack.restart()
    Timer {
        id: keysBack
        interval: 0
        onTriggered: view.keysBackToList()
    }
    function keysBackToList() {
        if (vm.editingSegmentId.length > 0)
            return
        // Only keys left with nothing in particular: the view or one of its frames, or a gone field.
        const focused = Window.activeFocusItem
        let around = !focused || !focused.visible
        for (let item = view; item && !around; item = item.parent)
            around = item === focused
        if (!around)
            return
        // The list is a focus scope: a hidden frame inside it would keep its focus.
        if (focused && !focused.visible)
            focused.focus = false
        list.forceActiveFocus()
    }
    // Play and pause from anywhere in the editor, a text edit included (it leaves Ctrl+Space
    // alone, unlike the plain keys it types).
    Shortcut {
        sequence: "Ctrl+Space"
        enabled: view.visible
        onActivated: vm.playback.togglePlayback()
    }
    // Who speaks in the selected segment, from the keyboard.
    Shortcut {
        objectName: "changeSpeakerShortcut"
        sequence: "Ctrl+Shift+S"
        enabled: view.visible && !vm.isModal && vm.selectedSegmentId.length > 0
        onActivated: view.openSpeakerMenu(vm.selectedSegmentId)
    }
    // The row menu of the selected segment, as the desktop's context-menu keys open it.
    Shortcut {
        sequences: ["Menu", "Shift+F10"]
        enabled: view.visible && !vm.isModal && vm.selectedSegmentId.length > 0
        onActivated: {
            const row = speakers.rowOf(vm.selectedSegmentId)
            const item = row >= 0 ? list.itemAtIndex(row) as SegmentRow : null
            view.openRowMenu(vm.selectedSegmentId, item ? item.canSplit : false, item ? item.canMerge : false, item)
        }
    }

    // Where a menu opened from the keyboard appears: under the segment's row, when it is built.
    function rowAnchor(segmentId: string): Item {
        const row = speakers.rowOf(segmentId)
        return row >= 0 ? list.itemAtIndex(row) : null
    }
    function openSpeakerMenu(segmentId: string) {
        speakerMenu.segmentId = segmentId
        speakerMenu.entries = speakers.speakerChoices(segmentId)
        const anchor = rowAnchor(segmentId)
        if (anchor)
            speakerMenu.popup(anchor, 40, 24)
        else
            speakerMenu.popup(list, 40, 24)
    }
    function openRowMenu(segmentId: string, canSplit: bool, canMerge: bool, anchor: Item) {
        rowMenu.segmentId = segmentId
        rowMenu.canSplit = canSplit
        rowMenu.canMerge = canMerge
        rowSpeakerMenu.entries = speakers.speakerChoices(segmentId)
        rowMenu.mergeEntries = speakers.mergeChoices(segmentId)
        // Wide enough for "Merge Participant (P1) into Interviewer…".
        let longest = ""
        for (const entry of rowMenu.mergeEntries)
            if (entry.text.length > longest.length)
                longest = entry.text
        mergeTextMetrics.text = longest
        if (anchor)
            rowMenu.popup(anchor, 40, 24)
        else
            rowMenu.popup()
    }

    // Into the segment list, on the selected row (else the first).
    function focusSegments() { list.forceActiveFocus() }

    function exportText(fileExtension: string) {
        exporter.saveText(vm.exporter.exportText(fileExtension), vm.title, fileExtension,
                          (message) => vm.exporter.setExportError(message))
    }
    function exportDocx() {
        const data = vm.exporter.exportDocx()
        if (!vm.exporter.hasExportError)
            exporter.saveData(data, vm.title, "docx", (message) => vm.exporter.setExportError(message))
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- Toolbar -------------------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Layout.leftMargin: 16
            Layout.rightMargin: 10
            spacing: 6
            KavrinText {
                objectName: "editorTitle"
                Layout.fillWidth: true
                text: vm.title
                color: KavrinColor.ink
                font.family: KavrinColor.serifFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            KavrinButton {
                objectName: "playPauseButton"
                kind: "ghost"
                iconName: vm.playback.isPlaying ? "pause.fill" : "play.fill"
                text: vm.playback.isPlaying ? "Pause" : "Play"
                onClicked: vm.playback.togglePlayback()
            }
            KavrinButton {
                objectName: "skipBackButton"
                kind: "ghost"
                iconName: "chevron.backward"
                text: "5 s"
                Accessible.name: "Back 5 seconds"
                onClicked: vm.playback.skipBack()
            }
            KavrinButton {
                id: rateButton
                objectName: "playbackRateButton"
                kind: "ghost"
                text: vm.playback.playbackRate + "×"
                Accessible.name: "Playback speed"
                onClicked: rateMenu.popup(rateButton, 0, rateButton.height)
            }
            KavrinButton {
                objectName: "followPlaybackButton"
                kind: vm.playback.followsPlayback ? "accent" : "ghost"
                text: "Follow Playback"
                onClicked: vm.playback.followsPlayback = !vm.playback.followsPlayback
            }
            // The model suggestions come from; opens the setup sheet, where another can be picked.
            KavrinButton {
                id: modelButton
                objectName: "suggestionModelButton"
                visible: vm.suggestions.suggestionModelName.length > 0 && vm.hasCodebook
                kind: "ghost"
                iconName: "cpu"
                text: vm.suggestions.suggestionModelName
                hoverEnabled: true
                KavrinToolTip {
                    visible: modelButton.hovered
                    delay: 600
                    text: "Code suggestions come from this local model. Click to choose another installed model."
                }
                onClicked: vm.suggestions.showingAISetup = true
            }
            // Loading a model into memory can take minutes; say so rather than look stuck.
            KavrinText {
                objectName: "aiLoadingModelLabel"
                visible: vm.suggestions.isLoadingModel
                text: "Loading the model…"
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
                Layout.alignment: Qt.AlignVCenter
            }
            KavrinButton {
                id: suggestAll
                objectName: "suggestAllButton"
                visible: !vm.suggestions.batchRunning
                kind: "ghost"
                iconName: "sparkles.rectangle.stack"
                text: "Suggest All"
                enabled: vm.suggestions.canSuggestAll
                hoverEnabled: true
                KavrinToolTip { visible: suggestAll.hovered; delay: 600; text: vm.suggestions.suggestAllHelp }
                onClicked: vm.suggestions.runBatchSuggestions()
            }
            // The running batch: clicking it stops at once.
            AbstractButton {
                id: batchRunning
                objectName: "batchRunningButton"
                visible: vm.suggestions.batchRunning
                hoverEnabled: true
                contentItem: Row {
                    spacing: 6
                    KavrinSpinner { color: KavrinColor.accent; size: 11; anchors.verticalCenter: parent.verticalCenter }
                    KavrinText {
                        objectName: "batchRunningLabel"
                        text: vm.suggestions.batchLabel
                        color: KavrinColor.ink
                        font.family: KavrinColor.sansFamily
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                }
                background: Item { }
                KavrinToolTip { visible: batchRunning.hovered; delay: 600; text: vm.suggestions.suggestAllHelp }
                onClicked: vm.suggestions.stopBatchSuggestions()
            }
            ToolbarButton {
                id: exportButton
                objectName: "exportMenuButton"
                iconName: "square.and.arrow.up"
                help: "Export"
                enabled: vm.segmentCount > 0
                onClicked: exportMenu.popup(exportButton, 0, exportButton.height)
            }
            ToolbarButton {
                id: actionsButton
                objectName: "recordingActionsButton"
                iconName: "ellipsis.circle"
                help: "Rename, re-transcribe, or delete this recording"
                onClicked: actionsMenu.popup(actionsButton, 0, actionsButton.height)
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: KavrinColor.paperLine }

        KeyboardCodingLegend {
            objectName: "codingLegend"
            Layout.fillWidth: true
            visible: vm.hasCodebook
            entries: vm.legendEntries
        }
        HintBanner {
            objectName: "aiBanner"
            Layout.fillWidth: true
            visible: vm.suggestions.showsAIBanner
            icon: "sparkles.slash"
            message: "Local AI is off — code suggestions need Ollama running on this computer. Everything else works without it."
            buttonTitle: "Set Up Local AI…"
            onAction: vm.suggestions.showingAISetup = true
        }
        HintBanner {
            objectName: "noCodesBanner"
            Layout.fillWidth: true
            visible: vm.showsNoCodesBanner
            icon: "tag.slash"
            message: "No codes in this project yet — add some in the Codebook to start coding this transcript."
            buttonTitle: "Open Codebook"
            onAction: vm.openCodebook()
        }

        // ---- Segments ------------------------------------------------------------------
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            SegmentList {
                id: list
                objectName: "segmentList"
                anchors.fill: parent
                anchors.topMargin: 6
                editor: vm
                model: vm.segmentModel
                delegate: SegmentRow { width: ListView.view.width }
                onRowSelected: (segmentId, editing) => {
                    vm.select(segmentId)
                    if (!editing)
                        view.forceActiveFocus()
                }
                onAddCodeRequested: (segmentId, anchor) => {
                    addCodeMenu.segmentId = segmentId
                    addCodeMenu.popup(anchor, 0, anchor.height)
                }
                onContextMenuRequested: (segmentId, canSplit, canMerge) => view.openRowMenu(segmentId, canSplit,
                                                                                             canMerge, null)
            }

            KavrinSpinner {
                objectName: "transcriptSpinner"
                anchors.centerIn: parent
                visible: vm.isLoading && vm.segmentCount === 0
                color: KavrinColor.inkFaint
                size: 22
            }
            KavrinEmptyState {
                objectName: "noTranscriptState"
                anchors.fill: parent
                visible: vm.segmentCount === 0 && !vm.isLoading
                icon: "text.quote"
                title: "No Transcript Yet"
                message: "This recording has no transcript segments."
            }
        }
    }

    // ---- Menus ---------------------------------------------------------------------------
    Menu {
        id: addCodeMenu
        objectName: "addCodeMenu"
        property string segmentId
        Instantiator {
            model: vm.codebookEntries
            delegate: KavrinMenuItem {
                required property var modelData
                objectName: "addCodeItem_" + modelData.name
                text: modelData.name
            }
            onObjectAdded: (index, object) => {
                const item = object as KavrinMenuItem
                item.triggered.connect(() => vm.assignCodeAt(index, addCodeMenu.segmentId))
                addCodeMenu.insertItem(index, item)
            }
            onObjectRemoved: (index, object) => addCodeMenu.removeItem(object as MenuItem)
        }
    }
    TextMetrics {
        id: mergeTextMetrics
        font.family: KavrinColor.sansFamily
        font.pixelSize: 13
    }
    Menu {
        id: rowMenu
        objectName: "segmentContextMenu"
        width: Math.max(200, mergeTextMetrics.advanceWidth + 40)
        property string segmentId
        property bool canSplit: false
        property bool canMerge: false
        KavrinMenuItem {
            objectName: "splitSegmentItem"
            text: "Split Segment…"
            enabled: rowMenu.canSplit
            onTriggered: vm.beginSplit(rowMenu.segmentId)
        }
        KavrinMenuItem {
            objectName: "mergeWithPreviousItem"
            text: "Merge with Previous"
            visible: rowMenu.canMerge
            height: visible ? implicitHeight : 0
            onTriggered: vm.mergeWithPrevious(rowMenu.segmentId)
        }
        MenuSeparator { }
        SpeakerMenu {
            id: rowSpeakerMenu
            objectName: "rowChangeSpeakerMenu"
            onSpeakerChosen: (speakerId) => speakers.changeSpeaker(rowMenu.segmentId, speakerId)
            onNewSpeakerRequested: speakers.beginNewSpeaker(rowMenu.segmentId)
        }
        // "Merge Bruno into Ana…", one for each other speaker of the recording.
        property var mergeEntries: []
        Instantiator {
            model: rowMenu.mergeEntries
            delegate: KavrinMenuItem {
                required property var modelData
                objectName: "mergeSpeakerItem_" + index
                required property int index
                text: modelData.text
            }
            onObjectAdded: (index, object) => {
                const item = object as KavrinMenuItem
                item.triggered.connect(() => speakers.requestMerge(item.modelData.fromId, item.modelData.intoId))
                rowMenu.addItem(item)
            }
            onObjectRemoved: (index, object) => rowMenu.removeItem(object as MenuItem)
        }
    }
    SpeakerMenu {
        id: speakerMenu
        objectName: "changeSpeakerMenu"
        property string segmentId
        onSpeakerChosen: (speakerId) => speakers.changeSpeaker(speakerMenu.segmentId, speakerId)
        onNewSpeakerRequested: speakers.beginNewSpeaker(speakerMenu.segmentId)
        onClosed: if (!speakers.isNamingNewSpeaker) view.forceActiveFocus()
    }
    Menu {
        id: rateMenu
        objectName: "playbackRateMenu"
        Instantiator {
            model: [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2]
            delegate: KavrinMenuItem {
                required property real modelData
                objectName: "playbackRate_" + modelData
                text: modelData + "×"
            }
            onObjectAdded: (index, object) => {
                const item = object as KavrinMenuItem
                item.triggered.connect(() => vm.playback.playbackRate = item.modelData)
                rateMenu.insertItem(index, item)
            }
            onObjectRemoved: (index, object) => rateMenu.removeItem(object as MenuItem)
        }
    }
    Menu {
        id: exportMenu
        objectName: "exportMenu"
        KavrinMenuItem { objectName: "exportTxtItem"; text: "Plain Text (.txt)"; onTriggered: view.exportText("txt") }
        KavrinMenuItem { objectName: "exportSrtItem"; text: "SubRip Subtitles (.srt)"; onTriggered: view.exportText("srt") }
        KavrinMenuItem { objectName: "exportVttItem"; text: "WebVTT (.vtt)"; onTriggered: view.exportText("vtt") }
        KavrinMenuItem { objectName: "exportDocxItem"; text: "Word Document (.docx)"; onTriggered: view.exportDocx() }
    }
    Menu {
        id: actionsMenu
        objectName: "recordingActionsMenu"
        KavrinMenuItem { objectName: "renameRecordingItem"; text: "Rename Recording…"; onTriggered: vm.renameRecording() }
        KavrinMenuItem { objectName: "retranscribeItem"; text: "Re-transcribe…"; onTriggered: vm.retranscribe() }
        MenuSeparator { }
        KavrinMenuItem {
            objectName: "deleteRecordingItem"
            text: "Delete Recording…"
            destructive: true
            onTriggered: vm.deleteRecording()
        }
    }

    // ---- Sheets and alerts ---------------------------------------------------------------
    SplitSegmentSheet {
        objectName: "splitSheet"
        present: vm.isSplitting
        words: vm.splitWords
        hasCodes: vm.splitHasCodes
        onSplit: (wordIndex) => vm.split(wordIndex)
        onCancel: vm.dismissSplit()
        onClosed: view.forceActiveFocus()
    }
    FileExport {
        id: exporter
        objectName: "transcriptExporter"
        title: "Export Transcript"
    }
    OllamaSetupSheet {
        objectName: "aiSetupSheet"
        present: vm.suggestions.showingAISetup
        hasEnvironment: vm.suggestions.aiProbe.hasEnvironment
        preferredModel: vm.suggestions.aiProbe.preferredModel
        installedModels: vm.suggestions.aiProbe.installedModels
        onChooseModel: (name) => vm.suggestions.aiProbe.chosenModel = name
        onRecheck: vm.suggestions.probeAIEnvironment()
        onDone: vm.suggestions.showingAISetup = false
    }

    TextPromptDialog {
        objectName: "newSpeakerPrompt"
        title: "New Speaker"
        placeholder: "Speaker name"
        present: speakers.isNamingNewSpeaker
        text: speakers.newSpeakerName
        onTextChanged: speakers.newSpeakerName = text
        onSaved: speakers.saveNewSpeaker()
        onDismissed: speakers.cancelNewSpeaker()
        onClosed: view.forceActiveFocus()
    }
    ConfirmDialog {
        objectName: "mergeSpeakersConfirmation"
        title: speakers.pendingMergeTitle
        message: speakers.pendingMergeMessage
        confirmTitle: "Merge"
        present: speakers.hasPendingMerge
        onConfirmed: speakers.confirmMerge()
        onDismissed: speakers.dismissMerge()
        onClosed: view.forceActiveFocus()
    }
    ErrorAlert {
        objectName: "readTranscriptAlert"
        title: "Couldn't Read Transcript"
        message: vm.loadErrorMessage
        present: vm.hasLoadError
        onDismissed: vm.dismissLoadError()
    }
    ErrorAlert {
        objectName: "structureAlert"
        title: "Couldn't Edit Transcript Structure"
        message: vm.structuralEditErrorMessage
        present: vm.hasStructuralEditError
        onDismissed: vm.dismissStructuralEditError()
    }
    ErrorAlert {
        objectName: "exportAlert"
        title: "Couldn't Export Transcript"
        message: vm.exporter.exportErrorMessage
        present: vm.exporter.hasExportError
        onDismissed: vm.exporter.dismissExportError()
    }
    ErrorAlert {
        objectName: "suggestionAlert"
        title: "Couldn't Get AI Suggestion"
        message: vm.suggestions.suggestionErrorMessage
        present: vm.suggestions.hasSuggestionError
        onDismissed: vm.suggestions.dismissSuggestionError()
    }
    KavrinNotice {
        id: playbackNotice
        objectName: "playbackNotice"
        duration: 9000
        warning: true
    }
    ErrorAlert {
        objectName: "playbackAlert"
        title: "Couldn't Play Recording"
        message: vm.playback.playbackErrorMessage
        present: vm.playback.hasPlaybackError
        onDismissed: vm.playback.dismissPlaybackError()
    }
}
