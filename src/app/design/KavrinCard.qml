import QtQuick
import Kavrin

// The card appearance: raised paper, 10-point corners, a hairline outline, 12 points of padding.
Rectangle {
    id: card
    default property alias content: inner.data
    property real padding: 12

    implicitWidth: inner.childrenRect.width + 2 * padding
    implicitHeight: inner.childrenRect.height + 2 * padding
    radius: 10
    color: KavrinColor.paperRaised
    border.width: 1
    border.color: KavrinColor.paperLine

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: card.padding
    }
}
