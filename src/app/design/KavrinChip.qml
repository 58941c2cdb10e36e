import QtQuick
import Kavrin

// A capsule label in `color`; with a remove handler it carries a small remove button.
Item {
    id: chip
    property string text
    property color color: KavrinColor.accent
    property bool removable: false
    signal remove()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 6
    // Opacity of the tint only, not of the text.
    Rectangle {
        objectName: "chipBackground"
        anchors.fill: parent
        radius: height / 2
        color: KavrinColor.withAlpha(chip.color, 0.16)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        KavrinText {
            objectName: "chipText"
            text: chip.text
            color: chip.color
            font.family: KavrinColor.sansFamily
            font.pixelSize: 11
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
        KavrinIcon {
            id: removeButton
            objectName: "chipRemoveButton"
            visible: chip.removable
            name: "xmark.circle.fill"
            color: chip.color
            size: 10
            anchors.verticalCenter: parent.verticalCenter
            TapHandler { enabled: chip.removable; onTapped: chip.remove() }
        }
    }
}
