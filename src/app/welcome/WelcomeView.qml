pragma ComponentBehavior: Bound
import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The first screen: create or open a project, or reopen one of the recent ones.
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
        ColumnLayout {
            objectName: "recentProjects"
            visible: recentList.count > 0
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            Layout.preferredWidth: 440
            spacing: 4
            KavrinEyebrow {
                Layout.leftMargin: 16
                text: "Recent Projects"
            }
            ListView {
                id: recentList
                objectName: "recentProjectList"
                Layout.fillWidth: true
                // Room for about two rows in the smallest window, all of them in a large one.
                Layout.preferredHeight: Math.min(contentHeight + topMargin + bottomMargin,
                                                 Math.max(96, welcome.height - 420))
                leftMargin: 4
                rightMargin: 4
                topMargin: 4
                bottomMargin: 4
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: welcome.appState.recentProjects
                delegate: RecentProjectRow {
                    id: recentRow
                    width: ListView.view.width - 8
                    onClicked: if (!recentRow.missing) welcome.appState.openProjectAt(recentRow.path)
                    onRemoveRequested: welcome.appState.removeRecentProject(recentRow.path)
                }
                ScrollBar.vertical: ScrollBar { }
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
        // An existing project is never replaced: creating one there fails with an alert.
        asksBeforeReplacing: false
        onAccepted: welcome.appState.createProject(welcome.appState.bundleUrlForSaveChoice(selectedFile))
    }
    FolderDialog {
        id: openPanel
        objectName: "openProjectPanel"
        title: "Open Kavrin Project"
        // A folder chosen inside a project opens that project (AppState.bundleRootFor).
        onAccepted: welcome.appState.openProject(selectedFolder)
        DrawnFilePanel { panel: openPanel }
    }

    ErrorAlert {
        objectName: "openProjectAlert"
        // "Couldn't Create Project" or "Couldn't Open Project", after what failed.
        title: welcome.appState.presentedErrorTitle
        message: welcome.appState.presentedErrorMessage
        present: welcome.appState.hasPresentedError
        // A project locked by another computer may be declared stale by the user.
        actionText: welcome.appState.canOpenAnyway ? "Open Anyway" : ""
        onDismissed: welcome.appState.dismissError()
        onActionRequested: welcome.appState.openAnyway()
    }
}
