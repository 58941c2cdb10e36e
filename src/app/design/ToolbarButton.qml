import QtQuick
import Kavrin
import QtQuick.Controls

// An icon-only toolbar button with a tooltip, and the focus ring when it has keyboard focus.
ToolButton {
    id: button
    property string iconName
    property string help
    property color iconColor: KavrinColor.inkSoft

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
            color: button.iconColor
            size: 16
        }
    }
    background: Rectangle {
        radius: 6
        color: button.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.07) : "transparent"
    }
    FocusRing {
        visible: button.visualFocus
    }
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
}
