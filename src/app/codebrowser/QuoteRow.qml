import QtQuick
import Kavrin
import QtQuick.Layouts

// One quote of the code browser: its text, the neighbouring segments when expanded, and a
// footer with the source line, the context toggle and the jump into the transcript.
Item {
    id: row
    required property string quoteId
    required property string quoteText
    required property string sourceLine
    required property bool hasPrevious
    required property string previousSpeaker
    required property string previousText
    required property bool hasNext
    required property string nextSpeaker
    required property string nextText
    required property bool expanded
    signal toggleContext()
    signal openInTranscript()

    objectName: "quoteRow"
    implicitHeight: parts.implicitHeight + 2 * 4

    ColumnLayout {
        id: parts
        y: 4
        width: row.width
        spacing: 4

        ContextLine {
            objectName: "previousContext"
            Layout.fillWidth: true
            visible: row.expanded && row.hasPrevious
            speakerName: row.previousSpeaker
            text: row.previousText
        }
        KavrinText {
            objectName: "quoteText"
            Layout.fillWidth: true
            Layout.topMargin: row.expanded ? 4 : 0
            Layout.bottomMargin: row.expanded ? 4 : 0
            text: row.quoteText
            color: KavrinColor.ink
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            lineHeight: 1.15
            wrapMode: Text.Wrap
        }
        ContextLine {
            objectName: "nextContext"
            Layout.fillWidth: true
            visible: row.expanded && row.hasNext
            speakerName: row.nextSpeaker
            text: row.nextText
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            KavrinText {
                objectName: "sourceLine"
                Layout.fillWidth: true
                text: row.sourceLine
                color: KavrinColor.inkFaint
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
                elide: Text.ElideRight
            }
            KavrinButton {
                objectName: "contextToggle"
                kind: "inline"
                tint: KavrinColor.inkSoft
                iconName: row.expanded ? "chevron.up" : "chevron.down"
                text: row.expanded ? "Hide context" : "Show context"
                onClicked: row.toggleContext()
            }
            KavrinButton {
                id: openButton
                objectName: "openInTranscriptButton"
                kind: "inline"
                tint: KavrinColor.accent
                iconName: "arrow.right.circle"
                text: "Open in Transcript"
                onClicked: row.openInTranscript()
                KavrinToolTip {
                    visible: openButton.hovered
                    delay: 600
                    text: "Jump to this quote in its transcript — hear it in context, edit it, or recode it"
                }
            }
        }
    }
}
