import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrin

// One transcript segment: density bar, play button with time code, speaker and text (or
// the text editor), code chips, and the action column. The view carries out the actions.
Item {
    id: row
    required property int index
    required property string segmentId
    required property string segmentText
    required property string timecode
    required property bool hasSpeaker
    required property string speakerName
    required property color speakerColor
    required property bool edited
    required property var chips
    required property var stripes
    required property bool isSelected
    required property bool isFlashed
    required property bool isAtPlayhead
    required property bool isEditing
    required property bool isRenaming
    required property bool canSplit
    required property bool canMerge
    // {state: "" | "loading" | "suggested" | "noSuggestion", codeName, confidenceLabel, rationale}
    required property var suggestion
    readonly property SegmentList list: ListView.view as SegmentList
    readonly property TranscriptEditorViewModel editor: list ? list.editor : null

    function selected() { list.rowSelected(segmentId, isEditing) }

    objectName: "segmentRow_" + index
    implicitHeight: content.implicitHeight + 12
    // Laid out at once, so that the list places the row by its real height: until its layout
    // runs (the next frame) a wrapped text has the height of one line, and so has the row.
    Component.onCompleted: content.ensurePolished()
    onYChanged: if (list && index === list.revealedRow) list.revealedRowMoved()
    onHeightChanged: if (list && index === list.revealedRow) list.revealedRowMoved()

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        radius: 6
        color: row.isFlashed ? KavrinColor.withAlpha(KavrinColor.accent, 0.14)
                             : row.isAtPlayhead ? KavrinColor.withAlpha(KavrinColor.accent, 0.10) : "transparent"
        border.width: row.isSelected ? 1.5 : 0
        border.color: KavrinColor.accent
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    // A click anywhere on the row selects it; the right button opens its menu.
    MouseArea {
        objectName: "segmentRowArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: (mouse) => {
            row.selected()
            if (mouse.button === Qt.RightButton)
                row.list.contextMenuRequested(row.segmentId, row.canSplit, row.canMerge)
        }
    }

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 6
        anchors.leftMargin: 10
        anchors.rightMargin: 18
        spacing: 0

        // Fixed widths: a layout would otherwise widen the bar (itself a layout) on rows with
        // short text and squeeze the fixed parts on rows whose text wraps.
        CodingDensityBar {
            objectName: "densityBar"
            Layout.fillWidth: false
            Layout.minimumWidth: 4
            Layout.preferredWidth: 4
            Layout.fillHeight: true
            stripes: row.stripes
        }
        Item { Layout.minimumWidth: 12; Layout.preferredWidth: 12 }

        RowLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 12

            // Play from this segment.
            AbstractButton {
                id: play
                objectName: "playSegmentButton"
                Layout.minimumWidth: 68
                Layout.preferredWidth: 68
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 2
                hoverEnabled: true
                contentItem: Row {
                    spacing: 3
                    // Under the playhead the time code takes the accent too, so the mark
                    // reads on the dark appearance where the tint is faint.
                    KavrinIcon { name: "play.circle"; color: row.isAtPlayhead ? KavrinColor.accent : KavrinColor.inkFaint; size: 10; anchors.verticalCenter: parent.verticalCenter }
                    KavrinText {
                        objectName: "segmentTimecode"
                        text: row.timecode
                        color: row.isAtPlayhead ? KavrinColor.accent : KavrinColor.inkFaint
                        font.bold: row.isAtPlayhead
                        font.family: KavrinColor.monoFamily
                        font.pixelSize: 11
                    }
                }
                background: Item { }
                opacity: down ? 0.6 : 1.0
                // Tooltips are made on hover: a popup per row is most of a row's cost.
                Loader {
                    anchors.fill: parent
                    active: play.hovered
                    sourceComponent: KavrinToolTip { visible: true; text: "Play the recording from this segment" }
                }
                onClicked: {
                    row.selected()
                    row.editor.playback.playFrom(row.segmentId)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 5

                RowLayout {
                    visible: row.hasSpeaker
                    spacing: 6
                    AbstractButton {
                        id: speakerLabel
                        objectName: "speakerLabel"
                        hoverEnabled: true
                        contentItem: Row {
                            spacing: 6
                            Rectangle {
                                width: 8
                                height: 8
                                radius: 4
                                color: row.speakerColor
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            KavrinText {
                                objectName: "speakerName"
                                text: row.speakerName
                                color: KavrinColor.inkSoft
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 12
                                font.weight: Font.DemiBold
                            }
                        }
                        background: Item { }
                        Loader {
                            anchors.fill: parent
                            active: speakerLabel.hovered && !row.isRenaming
                            sourceComponent: KavrinToolTip { visible: true; text: "Click to rename this speaker" }
                        }
                        onClicked: row.editor.beginRename(row.segmentId)

                        Loader {
                            id: renameLoader
                            y: speakerLabel.height + 4
                            active: row.isRenaming
                            source: "SpeakerRenamePopover.qml"
                            onLoaded: {
                                const popover = renameLoader.item as SpeakerRenamePopover
                                popover.editor = row.editor
                                popover.open()
                            }
                        }
                    }
                    KavrinText {
                        visible: row.edited
                        text: "Edited"
                        color: KavrinColor.inkFaint
                        font.family: KavrinColor.sansFamily
                        font.pixelSize: 9
                        font.weight: Font.DemiBold
                    }
                }

                KavrinText {
                    objectName: "segmentText"
                    Layout.fillWidth: true
                    visible: !row.isEditing
                    text: row.segmentText
                    color: KavrinColor.ink
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 13
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                }

                Loader {
                    id: editLoader
                    Layout.fillWidth: true
                    active: row.isEditing
                    visible: active
                    source: "EditTextArea.qml"
                    onLoaded: (editLoader.item as EditTextArea).editor = row.editor
                }

                // The chips of the accepted codes, on one line.
                Row {
                    visible: row.chips.length > 0
                    spacing: 6
                    Repeater {
                        model: row.chips
                        delegate: KavrinChip {
                            required property var modelData
                            objectName: "codeChip_" + modelData.name
                            text: modelData.name
                            color: modelData.color
                            removable: true
                        }
                        onItemAdded: (index, item) => {
                            const assignmentId = row.chips[index].assignmentId
                            ;(item as KavrinChip).remove.connect(() => row.editor.removeAssignment(assignmentId, row.segmentId))
                        }
                    }
                }
                // The local AI's suggestion, waiting for a decision; or its "No suggestion" mark.
                Loader {
                    // Built only for a row that has a suggestion: most rows never do, and a
                    // long transcript creates rows as it scrolls.
                    Layout.fillWidth: true
                    active: row.suggestion.state === "suggested"
                    visible: active
                    sourceComponent: SuggestionCard { }
                    onLoaded: {
                        const card = item as SuggestionCard
                        card.suggestion = Qt.binding(() => row.suggestion)
                        card.accepted.connect(() => row.editor.suggestions.acceptSuggestion(row.segmentId))
                        card.rejected.connect(() => row.editor.suggestions.rejectSuggestion(row.segmentId))
                    }
                }
                KavrinText {
                    objectName: "noSuggestionLabel"
                    visible: row.suggestion.state === "noSuggestion"
                    text: "No suggestion"
                    color: KavrinColor.inkFaint
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 11
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: false
                Layout.minimumWidth: implicitWidth
                spacing: 6
                KavrinButton {
                    objectName: "editTextButton"
                    Layout.alignment: Qt.AlignRight
                    visible: !row.isEditing
                    kind: "inline"
                    tint: KavrinColor.inkFaint
                    iconName: "pencil"
                    text: "Edit Text"
                    onClicked: {
                        row.selected()
                        row.editor.beginEdit(row.segmentId)
                    }
                }
                KavrinButton {
                    id: addCode
                    objectName: "addCodeButton"
                    Layout.alignment: Qt.AlignRight
                    kind: "inline"
                    tint: KavrinColor.inkSoft
                    iconName: "tag"
                    text: "Add Code"
                    enabled: row.editor && row.editor.hasCodebook
                    onClicked: row.list.addCodeRequested(row.segmentId, addCode)
                }
                // Only while the segment has no accepted code.
                Item {
                    Layout.alignment: Qt.AlignRight
                    visible: row.chips.length === 0
                    implicitWidth: suggestCode.implicitWidth
                    implicitHeight: suggestCode.implicitHeight
                    readonly property bool loading: row.suggestion.state === "loading"
                    KavrinButton {
                        id: suggestCode
                        objectName: "suggestCodeButton"
                        anchors.right: parent.right
                        kind: "inline"
                        tint: KavrinColor.accent
                        iconName: "sparkles"
                        text: "Suggest Code"
                        opacity: parent.loading ? 0 : 1
                        enabled: row.editor && row.editor.hasCodebook && !row.editor.suggestions.batchRunning && !parent.loading
                        hoverEnabled: true
                        Loader {
                            anchors.fill: parent
                            active: suggestCode.hovered
                            sourceComponent: KavrinToolTip { visible: true }
                            onLoaded: (item as KavrinToolTip).text = Qt.binding(() => row.editor ? row.editor.suggestions.suggestCodeHelp : "")
                        }
                        onClicked: {
                            row.selected()
                            row.editor.suggestions.requestSuggestion(row.segmentId)
                        }
                    }
                    KavrinSpinner {
                        objectName: "suggestCodeSpinner"
                        anchors.centerIn: parent
                        visible: parent.loading
                        color: KavrinColor.accent
                        size: 12
                    }
                }
            }
        }
    }
}
