import QtQuick
import Kavrin
import QtQuick.Controls

// The frame of every sheet and dialog: a modal card centred over the dimmed window. It takes
// the keyboard when it opens, on `initialFocus` (its first field or its default button) or else
// on itself, so typing and Return reach it at once and nothing behind it keeps the keys; Tab
// and Shift+Tab go round its own controls only, and Escape closes it.
Popup {
    id: sheet
    // Where the keys go on each opening; null: the sheet itself.
    property Item initialFocus: null
    property color surface: KavrinColor.paper

    modal: true
    focus: true
    dim: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay

    Overlay.modal: Rectangle { color: KavrinColor.withAlpha("#000000", KavrinColor.dark ? 0.45 : 0.22) }

    background: Rectangle {
        color: sheet.surface
        radius: 12
        border.width: 1
        border.color: KavrinColor.paperLine
    }

    // A tab reason shows the focus ring on a button, so the default one is seen as such. The
    // item focused last time gets the keys back as the sheet opens, with a reason that hides
    // the ring: it lets go first, so the reason is set anew.
    function focusOn(target: Item) {
        if (target.activeFocus)
            target.focus = false
        target.forceActiveFocus(Qt.TabFocusReason)
    }
    function takeFocus() {
        const usable = sheet.initialFocus && sheet.initialFocus.visible && sheet.initialFocus.enabled
        focusOn(usable ? sheet.initialFocus : sheet.contentItem)
    }
    onOpened: takeFocus()
}
