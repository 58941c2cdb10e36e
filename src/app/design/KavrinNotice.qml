import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrin

// A brief notice at the foot of the window after an action that shows nothing else of its
// own ("Saved Interview 3.docx"), with at most one action beside it ("Show in Folder"). It
// takes no keys, so the work goes on under it, and goes by itself; a pointer over it keeps it.
Popup {
    id: notice
    property string text: ""
    property string actionText: ""
    // How long it stays (ms).
    property int duration: 6000
    // A notice that something did not go as it should (no sound device) rather than a success.
    property bool warning: false
    signal actionTriggered()

    function show(message: string, action: string) {
        notice.text = message
        notice.actionText = action
        if (opened)
            hide.restart()
        else
            open()
    }

    parent: Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height - 24 : 0
    // Above any sheet, whichever was made first.
    z: 1000
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    padding: 0
    onOpened: hide.restart()

    Timer {
        id: hide
        interval: notice.duration
        onTriggered: if (hover.hovered) restart(); else notice.close()
    }
    HoverHandler { id: hover }

    background: Rectangle {
        radius: 8
        color: KavrinColor.paperRaised
        border.width: 1
        border.color: KavrinColor.paperLine
    }
    contentItem: RowLayout {
        spacing: 12
        KavrinIcon {
            Layout.leftMargin: 14
            name: notice.warning ? "exclamationmark.triangle" : "checkmark.circle.fill"
            color: notice.warning ? KavrinColor.danger : KavrinColor.success
            size: 14
        }
        KavrinText {
            objectName: "noticeText"
            Layout.maximumWidth: 420
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            Layout.rightMargin: notice.actionText.length > 0 ? 0 : 16
            text: notice.text
            color: KavrinColor.ink
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            elide: Text.ElideMiddle
        }
        KavrinButton {
            objectName: "noticeActionButton"
            Layout.rightMargin: 8
            visible: notice.actionText.length > 0
            kind: "ghost"
            text: notice.actionText
            // A click, not a key: the notice never takes focus from the work under it.
            focusPolicy: Qt.NoFocus
            onClicked: {
                notice.actionTriggered()
                notice.close()
            }
        }
    }
}
