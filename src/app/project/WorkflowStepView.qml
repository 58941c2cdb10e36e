import QtQuick
import Kavrin
import QtQuick.Layouts

// One step of the workflow on the welcome guide.
ColumnLayout {
    id: step
    property string icon
    property string title
    property string description

    width: 120
    spacing: 8
    Rectangle {
        Layout.alignment: Qt.AlignHCenter
        width: 56
        height: 56
        radius: 28
        color: KavrinColor.withAlpha(KavrinColor.accent, 0.12)
        KavrinIcon {
            anchors.centerIn: parent
            name: step.icon
            color: KavrinColor.accent
            size: 20
        }
    }
    KavrinText {
        Layout.preferredWidth: 120
        horizontalAlignment: Text.AlignHCenter
        text: step.title
        color: KavrinColor.ink
        font.family: KavrinColor.sansFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    KavrinText {
        Layout.preferredWidth: 120
        horizontalAlignment: Text.AlignHCenter
        text: step.description
        color: KavrinColor.inkSoft
        font.family: KavrinColor.sansFamily
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
}
