import QtQuick
import QtQuick.Layouts

// One stripe per accepted code, in order, of equal heights; clear without codes.
ColumnLayout {
    id: bar
    property var stripes: []
    width: 4
    spacing: 0
    Repeater {
        model: bar.stripes
        delegate: Rectangle {
            required property var modelData
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 1
            color: modelData
        }
    }
}
