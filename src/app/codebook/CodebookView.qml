import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// The codebook: every code of the project with its colour and definition, the code form,
// the delete confirmation and the entry to theme discovery. State lives in the view model.
Rectangle {
    id: view
    objectName: "codebookView"
    required property AppState appState
    readonly property alias model: vm
    readonly property string title: "Codebook"

    color: KavrinColor.paper

    CodebookViewModel {
        id: vm
        objectName: "codebookViewModel"
        appState: view.appState
    }
    CodeFormViewModel {
        id: form
        objectName: "codeFormViewModel"
        codebook: vm
    }
    // Loaded and probed each time the screen is shown.
    onVisibleChanged: if (visible) vm.appear()
    Component.onCompleted: if (visible) vm.appear()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title and toolbar: "Discover Themes", then "New Code".
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 6
            KavrinText {
                Layout.fillWidth: true
                text: view.title
                color: KavrinColor.ink
                font.family: KavrinColor.serifFamily
                font.pixelSize: 20
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Item {
                implicitWidth: themesButton.implicitWidth
                implicitHeight: themesButton.implicitHeight
                ToolbarButton {
                    id: themesButton
                    objectName: "discoverThemesButton"
                    anchors.fill: parent
                    iconName: "wand.and.stars"
                    help: vm.discoverThemesHelp
                    enabled: vm.canDiscoverThemes
                    onClicked: vm.showingThemeDiscovery = true
                }
                // A disabled button gets no hover of its own; why it is disabled is worth reading.
                HoverHandler { id: themesHover }
                KavrinToolTip {
                    objectName: "discoverThemesDisabledToolTip"
                    visible: !themesButton.enabled && themesHover.hovered
                    text: vm.discoverThemesHelp
                    delay: 600
                }
            }
            ToolbarButton {
                objectName: "newCodeButton"
                iconName: "plus"
                help: "New Code"
                onClicked: form.openNew()
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: KavrinColor.paperLine }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScrollView {
                id: scroll
                objectName: "codeList"
                anchors.fill: parent
                contentWidth: availableWidth
                clip: true
                ColumnLayout {
                    width: scroll.availableWidth
                    spacing: 0
                    Repeater {
                        model: vm.codes
                        delegate: CodeRow {
                            Layout.fillWidth: true
                        }
                        onItemAdded: (index, item) => {
                            const row = item as CodeRow
                            row.editRequested.connect(() => form.openExisting(row.codeId))
                            row.deleteRequested.connect(() => vm.requestDelete(row.codeId))
                        }
                    }
                }
            }

            KavrinEmptyState {
                objectName: "codebookEmptyState"
                anchors.fill: parent
                visible: vm.codeCount === 0
                icon: "tag"
                title: "No Codes Yet"
                message: "Create a code to start organizing transcript segments."
                actionTitle: "New Code…"
                hasActionHandler: true
                onAction: form.openNew()
            }
        }
    }

    CodeFormSheet {
        objectName: "codeFormSheet"
        form: form
    }

    ThemeDiscoverySheet {
        objectName: "themeDiscoverySheet"
        codebook: vm
        present: vm.showingThemeDiscovery
        onDismissed: vm.showingThemeDiscovery = false
    }

    ConfirmDialog {
        objectName: "deleteCodeConfirmation"
        title: "Delete This Code?"
        message: "This permanently deletes “" + vm.pendingDeleteName + "”. Transcript segments already coded with it will lose this tag. This can't be undone."
        confirmTitle: "Delete"
        present: vm.hasPendingDelete
        onConfirmed: vm.confirmDelete()
        onDismissed: vm.dismissDelete()
    }

    ErrorAlert {
        objectName: "readCodebookAlert"
        title: "Couldn't Read Codebook"
        message: vm.loadErrorMessage
        present: vm.hasLoadError
        onDismissed: vm.dismissLoadError()
    }
}
