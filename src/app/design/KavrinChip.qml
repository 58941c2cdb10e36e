import QtQuick
import Kavrin

// A capsule label in `color`; with a remove handler it carries a small remove button. The
// text takes `color` as far as it stays readable on the capsule in either appearance.
Item {
    id: chip
    property string text
    property color color: KavrinColor.accent
    property bool removable: false
    readonly property color textColor: KavrinColor.chipText(chip.color, KavrinColor.dark)
    signal remove()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 6
    // Opacity of the tint only, not of the text.
    Rectangle {
        objectName: "chipBackground"
        anchors.fill: parent
        radius: height / 2
        color: KavrinColor.chipFill(chip.color)
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        KavrinText {
            objectName: "chipText"
            text: chip.text
            color: chip.textColor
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
            color: chip.textColor
            size: 10
            anchors.verticalCenter: parent.verticalCenter
            TapHandler { enabled: chip.removable; onTapped: chip.remove() }
        }
    }
}
