import QtQuick
import Kavrin
import QtQuick.Controls

// A context-menu item in the palette; destructive items are drawn in the danger colour.
MenuItem {
    id: item
    property bool destructive: false
    font.family: KavrinColor.sansFamily
    font.pixelSize: 13
    opacity: enabled ? 1.0 : 0.4
    contentItem: KavrinText {
        leftPadding: 6
        text: item.text
        font: item.font
        color: item.destructive ? KavrinColor.danger : KavrinColor.ink
    }
    background: Rectangle {
        radius: 5
        anchors.margins: 3
        color: item.highlighted ? KavrinColor.withAlpha(KavrinColor.accent, 0.14) : "transparent"
    }
}
