import QtQuick
import QtQuick.Layouts
import Kavrin

// The local AI's suggestion on a segment, waiting for the researcher's decision.
Rectangle {
    id: card
    // {state, codeName, confidenceLabel, rationale} of the row's suggestion
    property var suggestion: ({})
    signal accepted()
    signal rejected()
    objectName: "suggestionCard"
    implicitHeight: content.implicitHeight + 16
    radius: 6
    color: KavrinColor.withAlpha(KavrinColor.accent, 0.08)
    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 8
        spacing: 4
        RowLayout {
            spacing: 6
            KavrinIcon { name: "sparkles"; color: KavrinColor.accent; size: 12 }
            KavrinText {
                objectName: "suggestedCodeName"
                text: card.suggestion.codeName ?? ""
                color: KavrinColor.ink
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
            KavrinText {
                objectName: "suggestionConfidence"
                text: card.suggestion.confidenceLabel ?? ""
                color: KavrinColor.inkFaint
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
            }
        }
        KavrinText {
            objectName: "suggestionRationale"
            Layout.fillWidth: true
            text: card.suggestion.rationale ?? ""
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 11
            wrapMode: Text.Wrap
        }
        RowLayout {
            spacing: 8
            KavrinButton {
                objectName: "acceptSuggestionButton"
                kind: "accent"
                text: "Accept"
                onClicked: card.accepted()
            }
            KavrinButton {
                objectName: "rejectSuggestionButton"
                kind: "ghost"
                text: "Reject"
                onClicked: card.rejected()
            }
        }
    }
}
