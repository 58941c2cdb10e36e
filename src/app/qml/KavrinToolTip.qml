import QtQuick
import Kavrin
import QtQuick.Controls

// A tooltip whose text is shown exactly as written (the style's own renders markup).
ToolTip {
    id: tip
    contentItem: KavrinText {
        text: tip.text
        font: tip.font
        wrapMode: Text.Wrap
        color: tip.palette.toolTipText
    }
}
