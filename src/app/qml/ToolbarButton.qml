import QtQuick
import Kavrin
import QtQuick.Controls

// An icon-only toolbar button with a tooltip.
ToolButton {
    id: button
    property string iconName
    property string help

    implicitWidth: 30
    implicitHeight: 28
    hoverEnabled: true
    opacity: !enabled ? 0.4 : (down ? 0.6 : 1.0)
    KavrinToolTip {
        objectName: "toolbarToolTip"
        visible: button.hovered && button.help.length > 0
        text: button.help
        delay: 600
    }
    contentItem: Item {
        KavrinIcon {
            anchors.centerIn: parent
            name: button.iconName
            color: KavrinColor.inkSoft
            size: 16
        }
    }
    background: Rectangle {
        radius: 6
        color: button.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.07) : "transparent"
    }
}
