import QtQuick
import Kavrin
import QtQuick.Controls

// The main window: the root view over the one application state. Quitting while recordings
// are transcribed asks first. The window's palette follows the appearance, so what the toolkit
// draws itself (the file panels where the desktop has none of its own, scroll bars) matches.
ApplicationWindow {
    id: window
    required property AppState appState
    property bool quitConfirmed: false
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

    palette.window: KavrinColor.paper
    palette.windowText: KavrinColor.ink
    palette.base: KavrinColor.paper
    palette.alternateBase: KavrinColor.paperRaised
    palette.text: KavrinColor.ink
    palette.placeholderText: KavrinColor.inkFaint
    palette.button: KavrinColor.withAlpha(KavrinColor.ink, 0.10)
    palette.buttonText: KavrinColor.ink
    palette.brightText: KavrinColor.accentInk
    // A tint with ink over it, as our own text fields select: the drawn panels put highlighted
    // text on a light blend of the highlight.
    palette.highlight: KavrinColor.withAlpha(KavrinColor.accent, 0.35)
    palette.highlightedText: KavrinColor.ink
    palette.link: KavrinColor.accent
    palette.light: KavrinColor.paperRaised
    palette.midlight: KavrinColor.withAlpha(KavrinColor.ink, 0.10)
    palette.mid: KavrinColor.withAlpha(KavrinColor.ink, 0.30)
    palette.dark: KavrinColor.inkFaint
    palette.shadow: "#000000"
    palette.toolTipBase: KavrinColor.paperRaised
    palette.toolTipText: KavrinColor.ink

    onClosing: (close) => {
        if (window.appState.activeRunCount > 0 && !window.quitConfirmed) {
            close.accepted = false
            quitConfirmation.present = true
        }
    }

    menuBar: AppMenuBar {
        commands: window.commands
        appState: window.appState
        onAboutRequested: about.open()
        onNewProjectRequested: root.presentNewProjectPanel()
        onOpenProjectRequested: root.presentOpenProjectPanel()
        onImportRequested: root.presentImportPanel()
        onExportRequested: root.presentExportPanel()
        onQuitRequested: window.close()
    }

    RootView {
        id: root
        anchors.fill: parent
        appState: window.appState
    }

    ConfirmDialog {
        id: quitConfirmation
        objectName: "quitConfirmation"
        readonly property int runs: window.appState.activeRunCount
        title: "Quit and stop transcribing?"
        message: (runs === 1 ? "Kavrin is still transcribing a recording. If you quit now, it stops, and you can start it again the next time you open its project."
                             : "Kavrin is still transcribing " + runs + " recordings. If you quit now, they stop, and you can start them again the next time you open their projects.")
        confirmTitle: "Quit"
        cancelTitle: "Keep Transcribing"
        onConfirmed: {
            quitConfirmation.present = false
            window.appState.stopAllRuns()
            window.quitConfirmed = true
            window.close()
        }
        onDismissed: quitConfirmation.present = false
        // Nothing left to stop: the quit asked for goes ahead.
        onRunsChanged: if (present && runs === 0) quitConfirmation.confirmed()
    }

    UpdateAlerts {
        anchors.fill: parent
        commands: window.commands
    }
    AboutDialog { id: about }
}
