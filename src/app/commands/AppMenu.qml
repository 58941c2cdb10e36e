import QtQuick
import Kavrin
import QtQuick.Controls

// A drop-down menu of the menu bar, in the palette.
Menu {
    font.family: KavrinColor.sansFamily
    font.pixelSize: 13
    background: Rectangle {
        implicitWidth: 220
        color: KavrinColor.paperRaised
        radius: 8
        border.width: 1
        border.color: KavrinColor.paperLine
    }
}
