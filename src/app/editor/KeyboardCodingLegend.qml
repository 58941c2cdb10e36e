import QtQuick
import Kavrin

// The digit keys of the first nine codes: "1 = Pain point", … in codebook order.
Rectangle {
    id: legend
    property var entries: []

    implicitHeight: strip.implicitHeight + 16
    color: KavrinColor.paperRaised

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        contentWidth: strip.implicitWidth
        contentHeight: strip.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Row {
            id: strip
            spacing: 8
            Repeater {
                model: legend.entries
                delegate: KavrinChip {
                    required property var modelData
                    objectName: "legendChip"
                    text: (modelData.position + 1) + " = " + modelData.name
                    color: modelData.color
                }
            }
        }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: KavrinColor.paperLine
    }
}
