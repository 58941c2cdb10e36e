import QtQuick

// The welcome screen while no project is open, else the project window for the open bundle.
Item {
    id: root
    required property AppState appState
    readonly property string windowTitle: content.item && content.item.windowTitle !== undefined
                                          ? content.item.windowTitle : "Kavrin"

    Component {
        id: welcome
        WelcomeView { appState: root.appState }
    }
    Component {
        id: project
        ProjectView { appState: root.appState }
    }
    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        // A fresh project window for every project opened.
        sourceComponent: root.appState.hasProject ? project : welcome
    }
}
