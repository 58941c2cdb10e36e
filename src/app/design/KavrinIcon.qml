import QtQuick
import QtQuick.Layouts
import Kavrin

// One of the project's line icons, drawn in a colour of the palette.
Image {
    id: icon
    property string name
    property color color: KavrinColor.ink
    property real size: 16

    Layout.preferredWidth: size
    Layout.preferredHeight: size
    sourceSize.width: size * 2
    sourceSize.height: size * 2
    smooth: true
    width: size
    height: size
    fillMode: Image.PreserveAspectFit
    source: name.length > 0 ? "image://icon/" + name + "?color=" + encodeURIComponent(icon.color.toString()) : ""
}
