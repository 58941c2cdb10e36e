import QtQuick
import Kavrin
import QtQuick.Layouts

// A selectable sidebar line with an icon.
Rectangle {
    id: item
    property string icon
    property string text
    property bool selected: false
    signal activated()

    implicitHeight: 30
    radius: 6
    color: selected ? KavrinColor.withAlpha(KavrinColor.accent, 0.14)
                    : (hover.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.05) : "transparent")

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 8
        KavrinIcon {
            name: item.icon
            color: item.selected ? KavrinColor.accent : KavrinColor.inkSoft
            size: 15
        }
        KavrinText {
            Layout.fillWidth: true
            text: item.text
            color: KavrinColor.ink
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            font.weight: item.selected ? Font.Medium : Font.Normal
            elide: Text.ElideRight
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: item.activated() }
}
