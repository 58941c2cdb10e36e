import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// One recording in the sidebar: its name and its status pill, with a context menu; hovering a
// name too long for the sidebar shows it whole.
Rectangle {
    id: row
    required property string recordingId
    required property string displayName
    required property string pillLabel
    required property string pillTint
    required property bool pillSpinner
    required property bool hasRun
    required property bool isSelected
    readonly property bool selected: isSelected
    signal activated()
    signal renameRequested()
    signal deleteRequested()

    implicitHeight: column.implicitHeight + 14
    radius: 6
    color: selected ? KavrinColor.withAlpha(KavrinColor.accent, 0.14)
                    : (hover.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.05) : "transparent")

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        spacing: 3
        KavrinText {
            id: nameText
            objectName: "recordingName"
            Layout.fillWidth: true
            text: row.displayName
            color: KavrinColor.ink
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            font.weight: Font.Medium
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        RecordingStatusPill {
            label: row.pillLabel
            tint: row.pillTint
            spinner: row.pillSpinner
        }
    }

    HoverHandler { id: hover }
    // The whole name of a recording whose name doesn't fit.
    KavrinToolTip {
        objectName: "recordingNameToolTip"
        visible: hover.hovered && nameText.truncated
        text: row.displayName
    }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: row.activated()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (eventPoint) => menu.popup()
    }

    Menu {
        id: menu
        objectName: "recordingContextMenu"
        KavrinMenuItem {
            objectName: "renameMenuItem"
            text: "Rename…"
            enabled: !row.hasRun
            onTriggered: row.renameRequested()
        }
        KavrinMenuItem {
            objectName: "deleteMenuItem"
            text: "Delete…"
            destructive: true
            enabled: !row.hasRun
            onTriggered: row.deleteRequested()
        }
        background: Rectangle {
            implicitWidth: 160
            color: KavrinColor.paperRaised
            radius: 8
            border.width: 1
            border.color: KavrinColor.paperLine
        }
    }
}
