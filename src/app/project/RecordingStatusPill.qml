import QtQuick
import Kavrin

// A recording's status as a tinted capsule: spinner or dot, then the label.
Item {
    id: pill
    property string label
    property string tint: "inkFaint"
    property bool spinner: false

    readonly property color tintColor: tint === "accent" ? KavrinColor.accent
                                     : tint === "success" ? KavrinColor.success
                                     : tint === "danger" ? KavrinColor.danger
                                     : KavrinColor.inkFaint

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 6

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: KavrinColor.withAlpha(pill.tintColor, 0.13)
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        KavrinSpinner {
            visible: pill.spinner
            color: pill.tintColor
            size: 10
            anchors.verticalCenter: parent.verticalCenter
        }
        Rectangle {
            visible: !pill.spinner
            width: 6
            height: 6
            radius: 3
            color: pill.tintColor
            anchors.verticalCenter: parent.verticalCenter
        }
        KavrinText {
            objectName: "pillLabel"
            text: pill.label
            color: pill.tintColor
            font.family: KavrinColor.sansFamily
            font.pixelSize: 11
            font.weight: Font.Medium
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
