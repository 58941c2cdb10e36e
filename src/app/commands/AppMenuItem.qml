import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// A menu bar item: its text, and its keyboard shortcut at the right when it has one.
MenuItem {
    id: item
    property string shortcutText: ""
    font.family: KavrinColor.sansFamily
    font.pixelSize: 13
    opacity: enabled ? 1.0 : 0.4
    contentItem: RowLayout {
        spacing: 24
        KavrinText {
            Layout.fillWidth: true
            leftPadding: 6
            text: item.text
            font: item.font
            color: KavrinColor.ink
        }
        KavrinText {
            visible: item.shortcutText.length > 0
            rightPadding: 6
            text: item.shortcutText
            font: item.font
            color: KavrinColor.inkFaint
        }
    }
    background: Rectangle {
        radius: 5
        anchors.margins: 3
        color: item.highlighted ? KavrinColor.withAlpha(KavrinColor.accent, 0.14) : "transparent"
    }
}
