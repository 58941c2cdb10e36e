import QtQuick
import Kavrin

// An indeterminate spinner in a colour of the palette.
KavrinIcon {
    id: spinner
    name: "progress.arc"
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.visible
    }
}
