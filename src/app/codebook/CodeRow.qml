import QtQuick
import Kavrin
import QtQuick.Layouts

// One code of the codebook: its colour, name and definition, with edit and delete buttons.
// Double-clicking the row edits it as well.
Rectangle {
    id: row
    required property string codeId
    required property string name
    required property string definition
    required property color codeColor
    signal editRequested()
    signal deleteRequested()
    objectName: "codeRow_" + name
    implicitHeight: rowContent.implicitHeight + 20
    color: rowHover.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.04) : "transparent"

    HoverHandler { id: rowHover }
    TapHandler {
        acceptedButtons: Qt.LeftButton
        onDoubleTapped: row.editRequested()
    }

    RowLayout {
        id: rowContent
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 20
        anchors.rightMargin: 14
        spacing: 10
        Rectangle {
            objectName: "codeSwatch"
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 4
            width: 12
            height: 12
            radius: 6
            color: row.codeColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            KavrinText {
                Layout.fillWidth: true
                text: row.name
                color: KavrinColor.ink
                font.family: KavrinColor.sansFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            KavrinText {
                Layout.fillWidth: true
                visible: row.definition.length > 0
                text: row.definition
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }
        ToolbarButton {
            objectName: "editCodeButton"
            Layout.alignment: Qt.AlignTop
            iconName: "pencil"
            help: "Edit this code's name, color, or definition"
            onClicked: row.editRequested()
        }
        ToolbarButton {
            objectName: "deleteCodeButton"
            Layout.alignment: Qt.AlignTop
            iconName: "trash"
            help: "Delete this code…"
            onClicked: row.deleteRequested()
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        height: 1
        color: KavrinColor.paperLine
    }
}
