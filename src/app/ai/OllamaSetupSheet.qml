import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// Walks the researcher through running Ollama and pulling the suggestion model. Shows the
// probe result it is given, so it follows a "Re-check" as soon as the probe returns.
KavrinDialog {
    id: sheet
    property bool present: false
    property bool hasEnvironment: false
    property string preferredModel: "" // empty: no usable model installed
    property var installedModels: []   // as the server lists them
    readonly property bool ready: preferredModel.length > 0
    readonly property string pullCommand: "ollama pull qwen2.5:1.5b"
    readonly property url downloadUrl: "https://ollama.com/download/linux"
    signal recheck()
    signal chooseModel(string name)
    signal done()

    title: "Set Up Local AI"
    visible: present
    width: Math.min(480, (parent ? parent.width : 480) - 32)
    closePolicy: Popup.CloseOnEscape
    onClosed: if (present) sheet.done()
    // The closing button is the default one.
    defaultButton: doneButton
    onDefaultRequested: sheet.close()

    component StepRow: RowLayout {
        id: step
        property int number
        property bool isDone: false
        property string stepTitle
        property string detail
        default property alias content: stepContent.data
        Layout.fillWidth: true
        spacing: 8
        KavrinIcon {
            objectName: "stepIcon" + step.number
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            name: step.isDone ? "checkmark.circle.fill" : step.number + ".circle"
            color: step.isDone ? KavrinColor.accent : KavrinColor.inkFaint
            size: 16
        }
        ColumnLayout {
            id: stepContent
            Layout.fillWidth: true
            spacing: 4
            KavrinText {
                Layout.fillWidth: true
                text: step.stepTitle
                color: KavrinColor.ink
                font.family: KavrinColor.sansFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
            KavrinText {
                Layout.fillWidth: true
                text: step.detail
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 14

        KavrinText {
            Layout.fillWidth: true
            text: "Kavrin's code suggestions run on a local model via Ollama — your transcripts never leave this computer. Two steps, about five minutes, roughly 1 GB of disk."
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        StepRow {
            objectName: "setupStep1"
            number: 1
            isDone: sheet.hasEnvironment
            stepTitle: "Install and start Ollama"
            detail: "Install the free Ollama server and start it once — it runs quietly in the background."
            KavrinButton {
                objectName: "downloadOllamaLink"
                kind: "inline"
                tint: KavrinColor.accent
                font.pixelSize: 12
                text: "Download Ollama"
                onClicked: Qt.openUrlExternally(sheet.downloadUrl)
            }
        }

        StepRow {
            objectName: "setupStep2"
            number: 2
            isDone: sheet.ready
            stepTitle: "Pull the suggestion model"
            detail: "In Terminal, run the command below once. The model is about 1 GB and downloads in a few minutes."
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: command.implicitHeight + 12
                    radius: 6
                    color: KavrinColor.paperRaised
                    border.width: 1
                    border.color: KavrinColor.paperLine
                    KavrinText {
                        id: command
                        objectName: "pullCommandText"
                        anchors.verticalCenter: parent.verticalCenter
                        x: 8
                        text: sheet.pullCommand
                        color: KavrinColor.ink
                        font.family: KavrinColor.monoFamily
                        font.pixelSize: 12
                    }
                }
                KavrinButton {
                    objectName: "copyPullCommandButton"
                    kind: "inline"
                    tint: KavrinColor.accent
                    iconName: "doc.on.doc"
                    text: "Copy"
                    onClicked: Clipboard.setText(sheet.pullCommand)
                }
            }
        }

        RowLayout {
            objectName: "setupReadyLine"
            Layout.fillWidth: true
            visible: sheet.ready
            spacing: 6
            KavrinIcon {
                name: "checkmark.circle.fill"
                color: KavrinColor.accent
                size: 14
            }
            KavrinText {
                objectName: "setupReadyText"
                Layout.fillWidth: true
                text: "Local AI is ready — suggestions will use " + sheet.preferredModel + "."
                color: KavrinColor.accent
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
        }

        // Every installed model can be picked, e.g. one trained for the transcripts' language.
        ColumnLayout {
            objectName: "setupModelChoice"
            Layout.fillWidth: true
            visible: sheet.ready && sheet.installedModels.length > 1
            spacing: 6
            KavrinText {
                Layout.fillWidth: true
                text: "Model for suggestions — pick another one if it suits your transcripts' language better. Kavrin remembers the choice."
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            Flow {
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    // The delegate sees only its row: which model it is and whether it is the one chosen.
                    model: sheet.installedModels.map(name => ({ name: name, chosen: name === sheet.preferredModel }))
                    delegate: KavrinButton {
                        required property var modelData
                        objectName: "setupModel_" + modelData.name
                        kind: modelData.chosen ? "accent" : "ghost"
                        iconName: modelData.chosen ? "checkmark.circle.fill" : ""
                        text: modelData.name
                    }
                    onItemAdded: (index, item) => {
                        const button = item as KavrinButton
                        button.clicked.connect(() => sheet.chooseModel(button.text))
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            KavrinButton {
                id: recheckButton
                objectName: "setupRecheckButton"
                kind: "ghost"
                text: "Re-check"
                onClicked: sheet.recheck()
                KavrinToolTip {
                    visible: recheckButton.hovered
                    text: "Probe the local Ollama server again"
                    delay: 600
                }
            }
            Item { Layout.fillWidth: true }
            KavrinButton {
                id: doneButton
                objectName: "setupDoneButton"
                kind: "primary"
                text: sheet.ready ? "Done" : "Close"
                onClicked: sheet.close()
            }
        }
    }
}
