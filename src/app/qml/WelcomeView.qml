import QtQuick
import Kavrin
import QtQuick.Dialogs
import QtQuick.Layouts

// The first screen: create or open a project.
Rectangle {
    id: welcome
    objectName: "welcomeView"
    required property AppState appState
    readonly property string windowTitle: "Kavrin"

    color: KavrinColor.paper

    function presentNewProjectPanel() { newPanel.present("Untitled") }
    function presentOpenProjectPanel() { openPanel.open() }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 0

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 92
            implicitHeight: 92
            // A soft shadow below the icon.
            Rectangle {
                x: 2; y: 8; width: 88; height: 88; radius: 22
                color: KavrinColor.withAlpha("#000000", 0.10)
            }
            Rectangle {
                x: 4; y: 7; width: 84; height: 84; radius: 21
                color: KavrinColor.withAlpha("#000000", 0.08)
            }
            Image {
                anchors.fill: parent
                source: "qrc:/kavrin/kavrin.svg"
                sourceSize.width: 184
                sourceSize.height: 184
                smooth: true
            }
        }
        KavrinText {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 18
            text: "Kavrin"
            color: KavrinColor.ink
            font.family: KavrinColor.serifFamily
            font.pixelSize: 36
            font.weight: Font.DemiBold
        }
        KavrinText {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            Layout.maximumWidth: 360
            text: "The local-first workstation for qualitative research."
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 26
            spacing: 10
            KavrinButton {
                objectName: "newProjectButton"
                kind: "primary"
                text: "New Project…"
                onClicked: welcome.presentNewProjectPanel()
            }
            KavrinButton {
                objectName: "openProjectButton"
                kind: "ghost"
                text: "Open Project…"
                onClicked: welcome.presentOpenProjectPanel()
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 28
            spacing: 6
            KavrinIcon { name: "lock.fill"; color: KavrinColor.inkFaint; size: 11 }
            KavrinText {
                text: "No account. No cloud. Your recordings never leave this computer."
                color: KavrinColor.inkFaint
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
            }
        }
    }

    SavePanel {
        id: newPanel
        objectName: "newProjectPanel"
        title: "New Kavrin Project"
        fileExtension: "qproj"
        nameFilters: ["Kavrin Project (*.qproj)"]
        onAccepted: welcome.appState.createProject(welcome.appState.bundleUrlForSaveChoice(selectedFile))
    }
    FolderDialog {
        id: openPanel
        objectName: "openProjectPanel"
        title: "Open Kavrin Project"
        onAccepted: welcome.appState.openProject(selectedFolder)
    }

    ErrorAlert {
        objectName: "openProjectAlert"
        title: "Couldn't Open Project"
        message: welcome.appState.presentedErrorMessage
        present: welcome.appState.hasPresentedError
        onDismissed: welcome.appState.dismissError()
    }
}
