import QtQuick
import Kavrin
import QtQuick.Controls

// A tooltip in the palette whose text is shown exactly as written (the style's own renders
// markup, and names typed by the user go into tooltips).
ToolTip {
    id: tip
    delay: 600
    font.family: KavrinColor.sansFamily
    font.pixelSize: 12
    padding: 6
    width: Math.min(implicitWidth, 420)
    contentItem: KavrinText {
        objectName: "toolTipText"
        text: tip.text
        font: tip.font
        color: KavrinColor.ink
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: KavrinColor.paperRaised
        radius: 5
        border.width: 1
        border.color: KavrinColor.paperLine
    }
}
