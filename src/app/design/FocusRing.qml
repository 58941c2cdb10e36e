import QtQuick
import Kavrin

// The keyboard focus mark of every button: an accent outline drawn just outside its control,
// with a gap of the page between, so it shows on any fill (accent included) and on none.
Rectangle {
    objectName: "focusRing"
    property real controlRadius: 6

    anchors.fill: parent
    anchors.margins: -4
    radius: controlRadius + 4
    color: "transparent"
    border.width: 2
    border.color: KavrinColor.accent
}
