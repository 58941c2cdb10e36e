import QtQuick
import QtQuick.Layouts
import Kavrin

// A hint above the segment list: icon and message, and a button on the right.
Rectangle {
    id: banner
    property string icon
    property string message
    property string buttonTitle
    signal action()

    implicitHeight: row.implicitHeight + 16
    color: KavrinColor.paperRaised

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8
        KavrinIcon { name: banner.icon; color: KavrinColor.inkSoft; size: 13 }
        KavrinText {
            objectName: "hintBannerMessage"
            Layout.fillWidth: true
            text: banner.message
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        KavrinButton {
            objectName: "hintBannerButton"
            kind: "inline"
            tint: KavrinColor.accent
            text: banner.buttonTitle
            onClicked: banner.action()
        }
    }
}
