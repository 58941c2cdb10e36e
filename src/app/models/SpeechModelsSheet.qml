import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts

// The Speech Models panel: each model's state, a download with byte progress, a model file
// chosen by hand, and the models folder in the file manager. What is on disk is read again
// each time the panel shows, so models placed by hand count at once.
KavrinSheet {
    id: sheet
    objectName: "speechModelsSheet"
    property AppState appState
    property bool present: false
    readonly property alias model: vm
    signal dismissed()

    visible: present
    initialFocus: doneButton
    width: Math.min(640, (parent ? parent.width : 640) - 80)
    height: Math.min(content.implicitHeight + 56, (parent ? parent.height : 560) - 60)
    padding: 0
    onAboutToShow: vm.refresh()
    onClosed: if (present) sheet.dismissed()

    SpeechModelsViewModel {
        id: vm
        objectName: "speechModelsViewModel"
        appState: sheet.appState
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: content.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }

            ColumnLayout {
                id: content
                x: 24
                width: parent.width - 48
                spacing: 14

                Item { Layout.preferredHeight: 8 }
                KavrinText {
                    text: "Speech Models"
                    color: KavrinColor.ink
                    font.family: KavrinColor.serifFamily
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                }
                KavrinText {
                    Layout.fillWidth: true
                    text: "Kavrin transcribes with two models that run on this computer. Each is downloaded once; on a computer without internet access, get the files elsewhere and add them here."
                    color: KavrinColor.inkSoft
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }

                Repeater {
                    model: vm.models
                    onItemAdded: (index, item) => {
                        item.downloadRequested.connect(kind => vm.download(kind))
                        item.cancelRequested.connect(kind => vm.cancel(kind))
                        item.chooseRequested.connect(kind => {
                            chooser.kind = kind
                            chooser.open()
                        })
                    }
                    delegate: Rectangle {
                        id: card
                        required property string kind
                        required property string title
                        required property string product
                        required property bool available
                        required property bool present
                        required property string statusText
                        required property string folder
                        required property string source
                        required property bool busy
                        required property string busyText
                        required property bool hasFraction
                        required property real fraction
                        required property string progressText
                        required property string problem
                        signal downloadRequested(string kind)
                        signal chooseRequested(string kind)
                        signal cancelRequested(string kind)
                        objectName: "speechModelCard_" + kind
                        Layout.fillWidth: true
                        implicitHeight: cardColumn.implicitHeight + 24
                        radius: 10
                        color: KavrinColor.paperRaised
                        border.width: 1
                        border.color: KavrinColor.paperLine

                        ColumnLayout {
                            id: cardColumn
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.top: parent.top
                            anchors.margins: 12
                            spacing: 6

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                KavrinText {
                                    text: card.title
                                    color: KavrinColor.ink
                                    font.family: KavrinColor.sansFamily
                                    font.pixelSize: 14
                                    font.weight: Font.Medium
                                }
                                KavrinText {
                                    Layout.fillWidth: true
                                    text: card.product
                                    color: KavrinColor.inkFaint
                                    font.family: KavrinColor.sansFamily
                                    font.pixelSize: 12
                                }
                                Rectangle {
                                    readonly property color tint: card.present ? KavrinColor.success : KavrinColor.danger
                                    implicitWidth: statusLabel.implicitWidth + 16
                                    implicitHeight: statusLabel.implicitHeight + 6
                                    radius: height / 2
                                    color: KavrinColor.withAlpha(tint, 0.13)
                                    KavrinText {
                                        id: statusLabel
                                        objectName: "speechModelStatus_" + card.kind
                                        anchors.centerIn: parent
                                        text: card.statusText
                                        color: parent.tint
                                        font.family: KavrinColor.sansFamily
                                        font.pixelSize: 11
                                        font.weight: Font.Medium
                                    }
                                }
                            }
                            KavrinText {
                                Layout.fillWidth: true
                                visible: card.folder.length > 0
                                text: (card.present ? "In " : "Goes in ") + card.folder
                                color: KavrinColor.inkFaint
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 11
                                elide: Text.ElideMiddle
                            }
                            KavrinText {
                                Layout.fillWidth: true
                                visible: !card.present && card.source.length > 0
                                text: "Downloaded from " + card.source
                                color: KavrinColor.inkFaint
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 11
                                elide: Text.ElideMiddle
                            }
                            KavrinText {
                                objectName: "speechModelProblem_" + card.kind
                                Layout.fillWidth: true
                                visible: card.problem.length > 0
                                text: card.problem
                                color: KavrinColor.danger
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                visible: card.busy
                                spacing: 4
                                ProgressBar {
                                    id: bar
                                    objectName: "speechModelProgress_" + card.kind
                                    Layout.fillWidth: true
                                    from: 0
                                    to: 1
                                    indeterminate: card.busy && !card.hasFraction
                                    value: card.fraction || 0
                                    background: Rectangle {
                                        implicitHeight: 6
                                        radius: 3
                                        color: KavrinColor.withAlpha(KavrinColor.ink, 0.10)
                                    }
                                    contentItem: Item {
                                        implicitHeight: 6
                                        Rectangle {
                                            width: bar.indeterminate ? parent.width : bar.visualPosition * parent.width
                                            height: parent.height
                                            radius: 3
                                            color: KavrinColor.withAlpha(KavrinColor.accent, bar.indeterminate ? 0.35 : 1.0)
                                        }
                                    }
                                }
                                KavrinText {
                                    objectName: "speechModelProgressText_" + card.kind
                                    text: (card.busyText || "") + " " + (card.progressText || "")
                                    color: KavrinColor.inkSoft
                                    font.family: KavrinColor.sansFamily
                                    font.pixelSize: 12
                                }
                            }

                            RowLayout {
                                Layout.fillWidth: true
                                Layout.topMargin: 4
                                spacing: 8
                                visible: card.available
                                KavrinButton {
                                    objectName: "speechModelDownload_" + card.kind
                                    visible: !card.busy && !card.present
                                    kind: "accent"
                                    text: "Download"
                                    onClicked: card.downloadRequested(card.kind)
                                }
                                KavrinButton {
                                    objectName: "speechModelChoose_" + card.kind
                                    visible: !card.busy
                                    kind: "ghost"
                                    text: "Choose Model File…"
                                    onClicked: card.chooseRequested(card.kind)
                                }
                                KavrinButton {
                                    objectName: "speechModelCancel_" + card.kind
                                    visible: card.busy
                                    kind: "ghost"
                                    text: "Cancel"
                                    onClicked: card.cancelRequested(card.kind)
                                }
                                Item { Layout.fillWidth: true }
                            }
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    KavrinText {
                        Layout.fillWidth: true
                        text: vm.modelsFolder
                        color: KavrinColor.inkFaint
                        font.family: KavrinColor.monoFamily
                        font.pixelSize: 11
                        elide: Text.ElideMiddle
                    }
                    KavrinButton {
                        objectName: "speechModelsShowFolder"
                        kind: "ghost"
                        text: "Show in File Manager"
                        onClicked: vm.showFolder()
                    }
                }
                Item { Layout.preferredHeight: 4 }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            color: KavrinColor.paperRaised
            radius: 12
            Rectangle { anchors.top: parent.top; width: parent.width; height: 12; color: parent.color }
            Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: KavrinColor.paperLine }
            KavrinButton {
                id: doneButton
                objectName: "speechModelsDoneButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                kind: "primary"
                text: "Done"
                onClicked: sheet.close()
            }
        }
    }

    FileDialog {
        id: chooser
        objectName: "speechModelFileChooser"
        property string kind: "recognizer"
        title: "Choose Model File"
        fileMode: FileDialog.OpenFile
        nameFilters: kind === "recognizer" ? ["Whisper models (*.bin)", "All files (*)"]
                                           : ["x-vector models (*.tar.gz *.tgz *.tar *.zip *.raw *.vec *.mat *.conf)", "All files (*)"]
        onAccepted: vm.chooseFile(kind, selectedFile)
    }

    ErrorAlert {
        objectName: "speechModelsAlert"
        title: vm.errorTitle
        message: vm.errorMessage
        present: vm.hasError && sheet.present
        onDismissed: vm.dismissError()
    }
}
