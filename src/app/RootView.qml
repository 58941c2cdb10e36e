import QtQuick
import Kavrin

// The welcome screen while no project is open, else the project window for the open bundle.
// Ctrl+N and Ctrl+O make or open a project from either.
Item {
    id: root
    required property AppState appState
    property string windowTitle: "Kavrin"

    Shortcut {
        sequence: "Ctrl+N"
        onActivated: root.presentNewProjectPanel()
    }
    Shortcut {
        sequence: "Ctrl+O"
        onActivated: root.presentOpenProjectPanel()
    }
    function presentNewProjectPanel() { welcome.presentNewProjectPanel() }
    function presentOpenProjectPanel() { welcome.presentOpenProjectPanel() }
    // The open project's own panels; nothing while none is open.
    function presentImportPanel() {
        if (content.item)
            (content.item as ProjectView).presentImportPanel()
    }
    function presentExportPanel() {
        if (content.item)
            (content.item as ProjectView).presentExportPanel()
    }

    WelcomeView {
        id: welcome
        anchors.fill: parent
        visible: !root.appState.hasProject
        appState: root.appState
    }
    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        onLoaded: root.windowTitle = Qt.binding(() => content.item ? (content.item as ProjectView).windowTitle : "Kavrin")
    }
    // A fresh project window for every project opened.
    function showProject() {
        if (root.appState.hasProject) {
            content.setSource("ProjectView.qml", { appState: root.appState })
        } else {
            content.source = ""
            root.windowTitle = "Kavrin"
        }
    }
    Connections {
        target: root.appState
        function onCurrentBundleChanged() { root.showProject() }
    }
    Component.onCompleted: showProject()
}
