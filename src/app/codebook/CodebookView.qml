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
    property alias ollamaBaseUrl: vm.ollamaBaseUrl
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

            ListView {
                id: list
                objectName: "codeList"
                anchors.fill: parent
                clip: true
                model: vm.codes
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "codeRow_" + modelData.name
                    width: ListView.view.width
                    implicitHeight: rowContent.implicitHeight + 20
                    color: rowHover.hovered ? KavrinColor.withAlpha(KavrinColor.ink, 0.04) : "transparent"

                    HoverHandler { id: rowHover }
                    TapHandler {
                        acceptedButtons: Qt.LeftButton
                        onDoubleTapped: form.openExisting(row.modelData.id)
                    }

                    RowLayout {
                        id: rowContent
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 20
                        anchors.rightMargin: 14
                        spacing: 10
                        Rectangle {
                            objectName: "codeSwatch"
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 4
                            width: 12
                            height: 12
                            radius: 6
                            color: row.modelData.color
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            spacing: 3
                            KavrinText {
                                Layout.fillWidth: true
                                text: row.modelData.name
                                color: KavrinColor.ink
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                            }
                            KavrinText {
                                Layout.fillWidth: true
                                visible: row.modelData.definition.length > 0
                                text: row.modelData.definition
                                color: KavrinColor.inkSoft
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                            }
                        }
                        ToolbarButton {
                            objectName: "editCodeButton"
                            Layout.alignment: Qt.AlignTop
                            iconName: "pencil"
                            help: "Edit this code's name, color, or definition"
                            onClicked: form.openExisting(row.modelData.id)
                        }
                        ToolbarButton {
                            objectName: "deleteCodeButton"
                            Layout.alignment: Qt.AlignTop
                            iconName: "trash"
                            help: "Delete this code…"
                            onClicked: vm.requestDelete(row.modelData.id)
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 20
                        height: 1
                        color: KavrinColor.paperLine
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
