import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// "Search Transcripts": a field over the detail pane that finds text in every transcript of
// the project while the user types, and the matching segments with their recording, speaker
// and time, the match highlighted. Up and Down move through the hits from the field or the
// list, Return or a click opens one in its transcript; Esc clears the field, then closes.
Rectangle {
    id: search
    objectName: "projectSearch"
    required property AppState appState
    readonly property alias model: searchVm
    signal openInTranscript(string recordingId, string segmentId)
    signal closeRequested()

    color: KavrinColor.paper

    ProjectSearchViewModel {
        id: searchVm
        objectName: "projectSearchViewModel"
        appState: search.appState
        onOpenRequested: (recordingId, segmentId) => search.openInTranscript(recordingId, segmentId)
    }

    // Ctrl+F: the field takes the keys with its text selected, and a query already there is
    // searched again (the transcripts may have changed meanwhile).
    function activate() {
        field.forceActiveFocus()
        field.selectAll()
        searchVm.refresh()
    }
    function moveCurrent(step) {
        if (hitList.count === 0)
            return
        hitList.currentIndex = Math.max(0, Math.min(hitList.count - 1, hitList.currentIndex + step))
        hitList.positionViewAtIndex(hitList.currentIndex, ListView.Contain)
    }
    function openCurrent() {
        if (hitList.currentIndex >= 0)
            searchVm.open(hitList.currentIndex)
    }
    function clearOrClose() {
        if (field.text.length > 0) {
            field.clear()
            searchVm.query = ""
            field.forceActiveFocus()
        } else {
            search.closeRequested()
        }
    }

    Connections {
        target: searchVm
        // A fresh list starts at its first hit; more hits appended keep the place.
        function onResultsApplied() {
            if (hitList.currentIndex < 0 || hitList.currentIndex >= hitList.count)
                hitList.currentIndex = hitList.count > 0 ? 0 : -1
        }
        function onQueryChanged() { hitList.currentIndex = -1 }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // ---- Field ----------------------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            Layout.leftMargin: 14
            Layout.rightMargin: 10
            spacing: 8
            TextField {
                id: field
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: "Search all transcripts"
                placeholderTextColor: KavrinColor.inkFaint
                color: KavrinColor.ink
                selectionColor: KavrinColor.withAlpha(KavrinColor.accent, 0.35)
                selectedTextColor: KavrinColor.ink
                font.family: KavrinColor.sansFamily
                font.pixelSize: 13
                leftPadding: 32
                rightPadding: 30
                topPadding: 7
                bottomPadding: 7
                background: Rectangle {
                    radius: 6
                    color: KavrinColor.paperRaised
                    border.width: field.activeFocus ? 2 : 1
                    border.color: field.activeFocus ? KavrinColor.accent : KavrinColor.paperLine
                }
                KavrinIcon {
                    anchors.left: parent.left
                    anchors.leftMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "magnifyingglass"
                    color: KavrinColor.inkFaint
                    size: 14
                }
                KavrinSpinner {
                    objectName: "searchSpinner"
                    anchors.right: parent.right
                    anchors.rightMargin: 9
                    anchors.verticalCenter: parent.verticalCenter
                    visible: searchVm.isSearching
                    color: KavrinColor.inkFaint
                    size: 14
                }
                onTextEdited: searchVm.query = text
                Keys.onEscapePressed: search.clearOrClose()
                Keys.onDownPressed: search.moveCurrent(1)
                Keys.onUpPressed: search.moveCurrent(-1)
                Keys.onReturnPressed: search.openCurrent()
                Keys.onEnterPressed: search.openCurrent()
            }
            ToolbarButton {
                objectName: "closeSearchButton"
                iconName: "xmark.circle.fill"
                help: "Close search (Esc)"
                onClicked: search.closeRequested()
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: KavrinColor.paperLine }

        KavrinText {
            objectName: "searchCount"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 10
            visible: searchVm.pane === "hits"
            text: searchVm.countText
            color: KavrinColor.inkFaint
            font.family: KavrinColor.sansFamily
            font.pixelSize: 11
            elide: Text.ElideRight
        }

        // ---- Results --------------------------------------------------------------------
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            KavrinEmptyState {
                objectName: "searchPromptState"
                anchors.fill: parent
                visible: searchVm.pane === "prompt"
                icon: "magnifyingglass"
                title: "Search Transcripts"
                message: "Find a word or phrase in every transcript of this project. Letter case and accents don't matter."
            }
            KavrinEmptyState {
                objectName: "noMatchesState"
                anchors.fill: parent
                visible: searchVm.pane === "noHits"
                icon: "magnifyingglass"
                title: "No Matches"
                message: "No transcript in this project contains “" + searchVm.query + "”."
            }
            ListView {
                id: hitList
                objectName: "searchHitList"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 8
                visible: searchVm.pane === "hits"
                clip: true
                activeFocusOnTab: true
                keyNavigationEnabled: false
                boundsBehavior: Flickable.StopAtBounds
                currentIndex: -1
                highlightFollowsCurrentItem: false
                model: searchVm.hitModel
                spacing: 2
                header: Item { width: 1; height: 6 }
                ScrollBar.vertical: ScrollBar { }
                Keys.onDownPressed: search.moveCurrent(1)
                Keys.onUpPressed: search.moveCurrent(-1)
                Keys.onReturnPressed: search.openCurrent()
                Keys.onEnterPressed: search.openCurrent()
                Keys.onEscapePressed: search.clearOrClose()
                delegate: Rectangle {
                    id: hitRow
                    required property int index
                    required property string excerpt
                    required property var matchRanges
                    required property string fullText
                    required property bool isCut
                    required property string recordingName
                    required property string speakerName
                    required property string timecode
                    readonly property bool isCurrent: ListView.isCurrentItem

                    objectName: "searchHitRow"
                    width: ListView.view.width - 8
                    implicitHeight: rowParts.implicitHeight + 2 * 8
                    radius: 6
                    color: isCurrent ? KavrinColor.withAlpha(KavrinColor.accent, 0.12)
                                     : (rowHover.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.05) : "transparent")

                    ColumnLayout {
                        id: rowParts
                        x: 10
                        y: 8
                        width: hitRow.width - 20
                        spacing: 3
                        TextEdit {
                            id: excerptText
                            objectName: "hitExcerpt"
                            Layout.fillWidth: true
                            // Shown, not edited: clicks belong to the row.
                            enabled: false
                            readOnly: true
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            text: hitRow.excerpt
                            color: KavrinColor.ink
                            font.family: KavrinColor.sansFamily
                            font.pixelSize: 13
                            MatchHighlighter {
                                textDocument: excerptText.textDocument
                                ranges: hitRow.matchRanges
                                color: KavrinColor.withAlpha(KavrinColor.accent, 0.28)
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 6
                            KavrinText {
                                objectName: "hitTimecode"
                                text: hitRow.timecode
                                color: KavrinColor.inkSoft
                                font.family: KavrinColor.monoFamily
                                font.pixelSize: 11
                            }
                            KavrinText {
                                id: sourceText
                                objectName: "hitSource"
                                Layout.fillWidth: true
                                text: (hitRow.speakerName.length > 0 ? hitRow.speakerName + " · " : "") + hitRow.recordingName
                                color: KavrinColor.inkFaint
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 11
                                elide: Text.ElideRight
                            }
                        }
                    }
                    HoverHandler { id: rowHover }
                    TapHandler {
                        onTapped: {
                            const list = hitRow.ListView.view
                            list.currentIndex = hitRow.index
                            const hits = list.model as SearchHitListModel
                            hits.open(hitRow.index)
                        }
                    }
                    KavrinToolTip {
                        objectName: "hitToolTip"
                        visible: rowHover.hovered && (hitRow.isCut || sourceText.truncated)
                        text: (hitRow.isCut ? hitRow.fullText + "\n\n" : "") + sourceText.text
                    }
                    FocusRing {
                        visible: hitRow.isCurrent && hitRow.ListView.view.activeFocus
                        anchors.margins: -2
                    }
                }
                footer: Item { width: 1; height: 12 }
            }
        }
        // A common word lists a page at a time.
        KavrinButton {
            objectName: "showMoreButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            Layout.bottomMargin: 10
            visible: searchVm.pane === "hits" && searchVm.canShowMore
            kind: "ghost"
            text: "Show More"
            onClicked: searchVm.showMore()
        }
    }

    ErrorAlert {
        objectName: "searchTranscriptsAlert"
        title: "Couldn't Search Transcripts"
        message: searchVm.searchErrorMessage
        present: searchVm.hasSearchError && search.visible
        onDismissed: searchVm.dismissSearchError()
    }
}
