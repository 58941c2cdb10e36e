import QtQuick
import Kavrin
import QtQuick.Layouts

// A neighbouring segment shown as context: indented behind a thin rule, the speaker's name
// (when known) and the text, both in the softer ink.
Item {
    id: line
    property string speakerName
    property string text

    implicitHeight: content.implicitHeight

    Rectangle {
        width: 2
        height: parent.height
        color: KavrinColor.paperLine
    }
    RowLayout {
        id: content
        x: 8
        width: line.width - 8
        spacing: 4
        KavrinText {
            objectName: "contextSpeaker"
            Layout.alignment: Qt.AlignTop
            visible: line.speakerName.length > 0
            text: line.speakerName + ":"
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
            font.weight: Font.Medium
        }
        KavrinText {
            objectName: "contextText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: line.text
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
            lineHeight: 1.1
            wrapMode: Text.Wrap
        }
    }
}
