import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// One project of the welcome screen's recent list: its name and the folder it is in. Clicking
// it (or Return with keyboard focus) opens it; a project no longer where it was is marked
// missing, opens nothing, and can be taken off the list.
AbstractButton {
    id: row
    required property var modelData
    readonly property string path: modelData.path
    readonly property bool missing: modelData.missing
    signal removeRequested()

    objectName: "recentProject_" + modelData.name
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: 12
    rightPadding: 6
    topPadding: 6
    bottomPadding: 6

    background: Rectangle {
        radius: 8
        color: row.hovered && !row.missing ? KavrinColor.withAlpha(KavrinColor.ink, 0.05) : "transparent"
    }
    contentItem: RowLayout {
        spacing: 10
        KavrinIcon {
            name: "folder"
            color: row.missing ? KavrinColor.inkFaint : KavrinColor.accent
            size: 16
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            KavrinText {
                objectName: "recentProjectName"
                Layout.fillWidth: true
                text: row.modelData.name
                color: row.missing ? KavrinColor.inkFaint : KavrinColor.ink
                font.family: KavrinColor.sansFamily
                font.pixelSize: 13
                font.weight: Font.Medium
                elide: Text.ElideRight
            }
            KavrinText {
                Layout.fillWidth: true
                text: row.modelData.folder
                color: KavrinColor.inkFaint
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
                elide: Text.ElideMiddle
            }
        }
        KavrinChip {
            objectName: "recentProjectMissing"
            visible: row.missing
            text: "Missing"
            color: KavrinColor.danger
        }
        ToolbarButton {
            objectName: "removeRecentButton"
            iconName: "xmark.circle.fill"
            help: "Remove from List"
            iconColor: KavrinColor.inkFaint
            focusPolicy: Qt.TabFocus
            onClicked: row.removeRequested()
        }
    }

    FocusRing {
        visible: row.visualFocus
        controlRadius: 8
    }
    Keys.onReturnPressed: row.clicked()
    Keys.onEnterPressed: row.clicked()
}
