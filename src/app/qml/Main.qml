import QtQuick
import Kavrin
import QtQuick.Controls

// The main window: the root view over the one application state.
ApplicationWindow {
    id: window
    required property AppState appState
    required property AppCommands commands

    width: 1180
    height: 760
    minimumWidth: appState.hasProject ? 940 : 640
    minimumHeight: appState.hasProject ? 620 : 460
    visible: true
    title: root.windowTitle
    color: KavrinColor.paper
    font.family: KavrinColor.sansFamily
    font.pixelSize: 13

    menuBar: AppMenuBar {
        commands: window.commands
        onAboutRequested: about.open()
    }

    RootView {
        id: root
        anchors.fill: parent
        appState: window.appState
    }
    UpdateAlerts {
        anchors.fill: parent
        commands: window.commands
    }
    AboutDialog { id: about }
}
