import QtQuick
import Kavrin
import QtQuick.Controls

// The window's menu bar in the places Linux desktops use: Quit in the File menu; help,
// feedback, the program's information and the update check in the Help menu.
MenuBar {
    id: bar
    required property AppCommands commands
    signal aboutRequested()
    // Quitting goes through the window's close, which asks first while recordings transcribe.
    signal quitRequested()

    delegate: MenuBarItem {
        id: barItem
        objectName: "menuBarItem_" + text
        font.family: KavrinColor.sansFamily
        font.pixelSize: 13
        contentItem: KavrinText {
            text: barItem.text.replace("&", "")
            font: barItem.font
            color: KavrinColor.ink
        }
        background: Rectangle {
            radius: 5
            color: barItem.highlighted ? KavrinColor.withAlpha(KavrinColor.accent, 0.14) : "transparent"
        }
    }
    background: Rectangle {
        implicitHeight: 28
        color: KavrinColor.paperRaised
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: KavrinColor.paperLine }
    }

    AppMenu {
        objectName: "fileMenu"
        title: "&File"
        AppMenuItem {
            objectName: "quitMenuItem"
            shortcutText: "Ctrl+Q"
            action: Action {
                text: "Quit"
                shortcut: "Ctrl+Q"
                onTriggered: bar.quitRequested()
            }
        }
    }
    AppMenu {
        objectName: "helpMenu"
        title: "&Help"
        AppMenuItem {
            objectName: "helpMenuItem"
            shortcutText: "F1"
            action: Action {
                text: "Kavrin Help"
                shortcut: "F1"
                onTriggered: bar.commands.openHelp()
            }
        }
        MenuSeparator { }
        AppMenuItem {
            objectName: "sendFeedbackMenuItem"
            text: "Send Feedback…"
            onTriggered: bar.commands.sendFeedback()
        }
        MenuSeparator { }
        AppMenuItem {
            objectName: "aboutMenuItem"
            text: "About Kavrin"
            onTriggered: bar.aboutRequested()
        }
        AppMenuItem {
            objectName: "checkForUpdatesMenuItem"
            text: bar.commands.checkForUpdatesTitle
            enabled: !bar.commands.isChecking
            onTriggered: bar.commands.checkForUpdates()
        }
    }
}
