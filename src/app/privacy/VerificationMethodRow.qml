import QtQuick
import Kavrin
import QtQuick.Layouts

// One way to check the privacy promise yourself.
RowLayout {
    id: row
    property string icon
    property string title
    property string description

    spacing: 12
    Item {
        Layout.alignment: Qt.AlignTop
        Layout.preferredWidth: 24
        Layout.preferredHeight: 20
        KavrinIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: row.icon
            color: KavrinColor.accent
            size: 18
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignTop
        spacing: 4
        KavrinText {
            Layout.fillWidth: true
            text: row.title
            color: KavrinColor.ink
            font.family: KavrinColor.sansFamily
            font.pixelSize: 14
            font.weight: Font.Medium
        }
        KavrinText {
            Layout.fillWidth: true
            text: row.description
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
    }
}
