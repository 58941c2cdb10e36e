import QtQuick
import Kavrin
import QtQuick.Controls

// The four button styles: "primary" (ink fill), "accent" (accent fill), "ghost" (ink outline)
// and "inline" (link-sized text in `tint`); and "destructive" (danger fill), the confirm button
// of a destructive confirmation. With keyboard focus each shows the focus ring; Return and
// Enter press it as Space does.
Button {
    id: control
    property string kind: "primary"
    property color tint: KavrinColor.accent
    property string iconName: ""

    readonly property bool isInline: kind === "inline"
    readonly property bool isFilled: kind === "primary" || kind === "accent" || kind === "destructive"
    readonly property real pressedOpacity: isFilled ? 0.8 : 0.6
    readonly property color foreground: kind === "primary" ? KavrinColor.paper
                                      : (kind === "accent" || kind === "destructive") ? KavrinColor.accentInk
                                      : kind === "ghost" ? KavrinColor.ink
                                      : tint

    // Disabled takes precedence over pressed.
    opacity: !enabled ? 0.4 : (down ? pressedOpacity : 1.0)
    font.family: KavrinColor.sansFamily
    font.pixelSize: isInline ? 11 : 13
    font.weight: Font.DemiBold
    leftPadding: isInline ? 0 : 12
    rightPadding: isInline ? 0 : 12
    topPadding: isInline ? 0 : 8
    bottomPadding: isInline ? 0 : 8
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    contentItem: Row {
        spacing: 6
        KavrinIcon {
            visible: control.iconName.length > 0
            name: control.iconName
            color: control.foreground
            size: control.font.pixelSize + 1
            anchors.verticalCenter: parent.verticalCenter
        }
        KavrinText {
            objectName: "buttonLabel"
            text: control.text
            font: control.font
            color: control.foreground
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        visible: !control.isInline
        implicitHeight: 16
        radius: 6
        color: control.kind === "primary" ? KavrinColor.ink
             : control.kind === "accent" ? KavrinColor.accent
             : control.kind === "destructive" ? KavrinColor.danger
             : (control.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.05) : "transparent")
        border.width: control.kind === "ghost" ? 1 : 0
        border.color: KavrinColor.ink
    }

    FocusRing {
        visible: control.visualFocus
        controlRadius: control.isInline ? 2 : 6
    }

    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()
}
