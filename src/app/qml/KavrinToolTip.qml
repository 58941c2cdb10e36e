import QtQuick
import Kavrin
import QtQuick.Controls

// A tooltip in the palette. Its text is shown as written (names typed by the user included).
ToolTip {
    id: tip
    delay: 600
    font.family: KavrinColor.sansFamily
    font.pixelSize: 12
    padding: 6
    width: Math.min(implicitWidth, 420)
    contentItem: Text {
        objectName: "toolTipText"
        text: tip.text
        textFormat: Text.PlainText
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
