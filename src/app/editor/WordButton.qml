import QtQuick
import QtQuick.Controls
import Kavrin

// One word of the split sheet; the first word can't start the second half.
AbstractButton {
    id: word
    property int wordIndex: 0
    property string word
    property bool chosen: false

    objectName: "splitWord_" + wordIndex
    enabled: wordIndex > 0
    hoverEnabled: true
    padding: 3
    leftPadding: 5
    rightPadding: 5
    contentItem: Row {
        spacing: 3
        KavrinIcon {
            visible: word.chosen
            name: "scissors"
            color: KavrinColor.accent
            size: 11
            anchors.verticalCenter: parent.verticalCenter
        }
        KavrinText {
            text: word.word
            color: word.enabled ? KavrinColor.ink : KavrinColor.inkFaint
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
        }
    }
    background: Rectangle {
        radius: 4
        color: word.chosen ? KavrinColor.withAlpha(KavrinColor.accent, 0.2) : "transparent"
    }
    KavrinToolTip {
        visible: word.hovered
        delay: 600
        text: word.wordIndex === 0 ? "The first word can't start the second half" : "Split before “" + word.word + "”"
    }
}
