import QtQuick
import Kavrin
import QtQuick.Layouts

// One proposed theme: its name, definition and quote, and what the researcher did with it.
Rectangle {
    id: card
    required property string candidateId
    required property string name
    required property string definition
    required property string quote
    required property bool accepted
    required property bool discarded
    signal addRequested()
    signal discardRequested()
    signal restoreRequested()
    objectName: "themeCard_" + name
    implicitHeight: cardColumn.implicitHeight + 16
    radius: 6
    color: KavrinColor.withAlpha(KavrinColor.paperRaised, discarded ? 0.4 : 1.0)
    border.width: 1
    border.color: KavrinColor.paperLine
    opacity: discarded ? 0.55 : 1.0

    ColumnLayout {
        id: cardColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 8
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            KavrinIcon {
                name: card.accepted ? "checkmark.circle.fill" : "sparkles"
                color: card.accepted ? KavrinColor.accent : KavrinColor.inkFaint
                size: 14
            }
            KavrinText {
                Layout.fillWidth: true
                text: card.name
                color: KavrinColor.ink
                font.family: KavrinColor.sansFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            KavrinText {
                objectName: "themeAddedLabel"
                visible: card.accepted
                text: "Added"
                color: KavrinColor.accent
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
            KavrinButton {
                objectName: "themeRestoreButton"
                visible: !card.accepted && card.discarded
                kind: "inline"
                tint: KavrinColor.inkFaint
                text: "Restore"
                onClicked: card.restoreRequested()
            }
            KavrinButton {
                objectName: "themeAddButton"
                visible: !card.accepted && !card.discarded
                kind: "inline"
                tint: KavrinColor.accent
                text: "Add to Codebook"
                onClicked: card.addRequested()
            }
            KavrinButton {
                objectName: "themeDiscardButton"
                visible: !card.accepted && !card.discarded
                kind: "inline"
                tint: KavrinColor.inkFaint
                text: "Discard"
                onClicked: card.discardRequested()
            }
        }
        KavrinText {
            Layout.fillWidth: true
            text: card.definition
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        KavrinText {
            Layout.fillWidth: true
            visible: card.quote.length > 0
            text: "“" + card.quote + "”"
            color: KavrinColor.inkFaint
            font.family: KavrinColor.sansFamily
            font.pixelSize: 11
            font.italic: true
            wrapMode: Text.Wrap
        }
    }
}
