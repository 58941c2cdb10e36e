import QtQuick
import QtQuick.Controls
import Kavrin

// The virtualised segment list: only the visible rows exist. Rows reach the editor and the
// view's menus through it.
ListView {
    id: list
    property TranscriptEditorViewModel editor
    // How long a reveal scrolls (the benchmark sets 0 to time the work, not the animation).
    property int scrollDuration: 250
    signal rowSelected(string segmentId, bool editing)
    signal addCodeRequested(string segmentId, Item anchor)
    signal contextMenuRequested(string segmentId, bool canSplit, bool canMerge)

    // Centres the row, scrolling there smoothly when it is near; a far row is jumped to,
    // as animating across thousands of rows would build rows for every frame on the way.
    function reveal(row: int) {
        const from = contentY
        positionViewAtIndex(row, ListView.Center)
        const to = contentY
        if (Math.abs(to - from) < 1 || Math.abs(to - from) > 3 * height || scrollDuration <= 0)
            return
        contentY = from
        scroll.to = to
        scroll.restart()
    }

    // Follow Playback: scrolls only as far as it takes to show the whole row.
    function follow(row: int) {
        if (!scroll.running)
            positionViewAtIndex(row, ListView.Contain)
    }

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { }
    NumberAnimation on contentY {
        id: scroll
        running: false
        duration: list.scrollDuration
        easing.type: Easing.InOutQuad
    }
}
