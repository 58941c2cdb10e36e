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

    // The row of the last reveal, kept centred while the rows around it are laid out (-1: none).
    property int revealedRow: -1

    // Centres the row, scrolling there smoothly when it is near; a far row is jumped to,
    // as animating across thousands of rows would build rows for every frame on the way.
    function reveal(row: int) {
        const from = contentY
        revealedRow = row
        settle.restart()
        centre(row)
        const to = contentY
        if (Math.abs(to - from) < 1 || Math.abs(to - from) > 3 * height || scrollDuration <= 0)
            return
        contentY = from
        scroll.to = to
        scroll.restart()
    }

    // A row can still change height in the frames after a reveal (its chips, a card, the
    // list's own width), which moves the revealed row off centre: it is centred again each
    // time it moves, until the rows around it have settled.
    function revealedRowMoved() {
        if (revealedRow >= 0 && !recentreSoon.running)
            recentreSoon.start()
    }
    function recentre() {
        if (revealedRow < 0 || revealedRow >= count || scroll.running || moving)
            return
        const item = itemAtIndex(revealedRow)
        if (item && Math.abs(item.y + item.height / 2 - contentY - height / 2) < 0.5)
            return
        centre(revealedRow)
    }
    // Positions far away are estimated from the rows built so far; when the estimate falls
    // short of a row among taller ones, the row is not even built: each try builds the rows
    // nearer to it and improves the estimate.
    function centre(row: int) {
        positionViewAtIndex(row, ListView.Center)
        for (let tries = 0; tries < 20 && !itemAtIndex(row); ++tries)
            positionViewAtIndex(row, ListView.Center)
    }
    // Once the layout pass that moved the row is over.
    Timer {
        id: recentreSoon
        interval: 0
        onTriggered: list.recentre()
    }
    Timer {
        id: settle
        interval: 1000
        onTriggered: list.revealedRow = -1
    }
    // The user scrolling takes over.
    onMovementStarted: revealedRow = -1
    onHeightChanged: revealedRowMoved()

    // Follow Playback: scrolls only as far as it takes to show the whole row.
    function follow(row: int) {
        revealedRow = -1
        if (!scroll.running)
            positionViewAtIndex(row, ListView.Contain)
    }

    // Entered by Tab, the list works on a row at once (the one selected last, else the first),
    // so the arrows and the digit keys code without a click first. The arrows go to the editor,
    // which moves the selection, not the list's own current item.
    activeFocusOnTab: true
    keyNavigationEnabled: false
    // No current item either: it would take the keys inside the list when rows are inserted.
    currentIndex: -1
    onActiveFocusChanged: if (activeFocus && editor && editor.selectedSegmentId.length === 0)
                              editor.moveSelection(1)

    clip: true
    // Rows are built when they come into view, not ahead across idle frames: the rows now lay
    // themselves out when built, which made a half-built row ahead likely to be cut short by
    // the reload after a split or merge (a warning, and a row built for nothing).
    cacheBuffer: 0
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {
        onPressedChanged: if (pressed) list.revealedRow = -1
    }
    NumberAnimation on contentY {
        id: scroll
        running: false
        onStopped: list.recentre()
        duration: list.scrollDuration
        easing.type: Easing.InOutQuad
    }
}
