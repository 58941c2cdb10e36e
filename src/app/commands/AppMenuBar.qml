import QtQuick
import Kavrin
import QtQuick.Controls

// The window's menu bar in the places Linux desktops use: the project commands and Quit in the
// File menu; help, feedback, the program's information and the update check in the Help menu.
// Ctrl+N, Ctrl+O and Ctrl+I belong to the window (they work without the menu); the menu names them.
MenuBar {
    id: bar
    required property AppCommands commands
    required property AppState appState
    signal aboutRequested()
    signal newProjectRequested()
    signal openProjectRequested()
    signal importRequested()
    signal exportRequested()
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
            objectName: "newProjectMenuItem"
            text: "New Project…"
            shortcutText: "Ctrl+N"
            onTriggered: bar.newProjectRequested()
        }
        AppMenuItem {
            objectName: "openProjectMenuItem"
            text: "Open Project…"
            shortcutText: "Ctrl+O"
            onTriggered: bar.openProjectRequested()
        }
        AppMenu {
            id: recentMenu
            objectName: "openRecentMenu"
            title: "Open Recent"
            enabled: recentItems.count > 0
            Instantiator {
                id: recentItems
                model: bar.appState.recentProjects
                delegate: AppMenuItem {
                    id: recentItem
                    required property var modelData
                    objectName: "recentProjectMenuItem_" + recentItem.modelData.name
                    text: recentItem.modelData.name + "  —  " + recentItem.modelData.folder
                    enabled: !recentItem.modelData.missing
                }
                onObjectAdded: (index, object) => {
                    const item = object as AppMenuItem
                    const path = item.modelData.path
                    item.triggered.connect(() => bar.appState.openProjectAt(path))
                    recentMenu.insertItem(index, item)
                }
                onObjectRemoved: (index, object) => recentMenu.removeItem(object)
            }
        }
        MenuSeparator { }
        AppMenuItem {
            objectName: "importMenuItem"
            text: "Import Recording…"
            shortcutText: "Ctrl+I"
            enabled: bar.appState.hasProject
            onTriggered: bar.importRequested()
        }
        AppMenuItem {
            objectName: "exportProjectMenuItem"
            text: "Export REFI-QDA Project…"
            enabled: bar.appState.hasProject
            onTriggered: bar.exportRequested()
        }
        MenuSeparator { }
        AppMenuItem {
            objectName: "closeProjectMenuItem"
            shortcutText: "Ctrl+W"
            enabled: bar.appState.hasProject
            action: Action {
                text: "Close Project"
                shortcut: "Ctrl+W"
                onTriggered: bar.appState.closeProject()
            }
        }
        MenuSeparator { }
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
