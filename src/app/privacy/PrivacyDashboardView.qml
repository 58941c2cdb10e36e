import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// What the program sends over the network (almost nothing), how to check, and where the
// project lives on disk.
Rectangle {
    id: dashboard
    objectName: "privacyDashboard"
    property string projectPath: ""
    readonly property string title: "Privacy Dashboard"
    readonly property string recognizerName: "Whisper"
    readonly property string diarizerName: "x-vector diarizer"
    readonly property string updateHost: ProjectFileInfo.updateSiteHost
    // The recognizer comes from the model hub (its files from hosts below hf.co), the diarizer
    // from its publisher's archive: the domains the downloads are limited to.
    readonly property string modelHost: ProjectFileInfo.modelDownloadHosts
    // The model row's way to the Speech Models panel.
    signal showSpeechModels()

    color: KavrinColor.paper

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: page
            x: Math.max(32, (scroll.availableWidth - width) / 2)
            width: Math.min(700, scroll.availableWidth - 64)
            spacing: 32

            Item { Layout.preferredHeight: 0 }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10
                KavrinText {
                    Layout.fillWidth: true
                    text: "Your data never leaves this computer."
                    color: KavrinColor.ink
                    font.family: KavrinColor.serifFamily
                    font.pixelSize: 28
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                KavrinText {
                    Layout.fillWidth: true
                    text: "Kavrin is a local-first application. We don't have servers, we don't collect telemetry, and we can't see your research. This dashboard details exactly how Kavrin interacts with your system and the network."
                    color: KavrinColor.inkSoft
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 14
                    lineHeight: 18 + 4
                    lineHeightMode: Text.FixedHeight
                    wrapMode: Text.Wrap
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                KavrinEyebrow { text: "Network Activity" }
                KavrinText {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 4
                    text: "Kavrin makes exactly three types of network requests. None of them transmit your audio, transcripts, or codes."
                    color: KavrinColor.inkSoft
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
                NetworkEndpointRow {
                    Layout.fillWidth: true
                    endpoint: ProjectFileInfo.ollamaServer
                    purpose: "Ollama Local LLM"
                    condition: "Optional. Only when using AI coding assistance."
                    description: "A local loopback connection to the Ollama service running on your own machine. No data leaves your computer."
                }
                NetworkEndpointRow {
                    Layout.fillWidth: true
                    endpoint: dashboard.updateHost
                    purpose: "Update Check"
                    condition: "Only when you click 'Check for Updates'."
                    description: "Fetches a static JSON file to see if a newer version of Kavrin is available. No telemetry or usage data is sent."
                }
                NetworkEndpointRow {
                    Layout.fillWidth: true
                    endpoint: dashboard.modelHost
                    purpose: "Model Download"
                    condition: "Once, during your first transcription."
                    description: "Downloads the " + dashboard.recognizerName + " and " + dashboard.diarizerName
                                 + " models required for local transcription. Models are cached locally for all future use."
                }
                KavrinButton {
                    objectName: "privacySpeechModelsButton"
                    kind: "inline"
                    text: "Speech Models…"
                    onClicked: dashboard.showSpeechModels()
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 14
                KavrinEyebrow { text: "Verify It Yourself" }
                VerificationMethodRow {
                    Layout.fillWidth: true
                    icon: "wifi.slash"
                    title: "The Airplane Mode Test"
                    // Transcribing offline needs the two speech models in place first.
                    description: "Turn off your Wi-Fi. Once the speech models are in place (downloaded with your first transcription, or copied in by hand), Kavrin will continue to transcribe, code, and save your project without interruption."
                }
                VerificationMethodRow {
                    Layout.fillWidth: true
                    icon: "network.badge.shield.half.filled"
                    title: "Network Monitors"
                    description: "Use tools like OpenSnitch or Portmaster to monitor Kavrin's network traffic. You will only see the three endpoints listed above."
                }
                VerificationMethodRow {
                    Layout.fillWidth: true
                    icon: "doc.zipper"
                    title: "Portable Projects"
                    // A project here is a folder (database and recordings), not one file.
                    description: "Your entire project is a single folder: an SQLite database and copies of your recordings. You can copy it to a USB drive and open it on an air-gapped computer."
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                KavrinEyebrow { text: "Your Project Folder" }
                KavrinText {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 4
                    text: "This folder contains all your recordings, transcripts, and codes. It is the only place your data is stored."
                    color: KavrinColor.inkSoft
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    objectName: "projectFileCard"
                    Layout.fillWidth: true
                    implicitHeight: cardRow.implicitHeight + 24
                    radius: 10
                    color: KavrinColor.paperRaised
                    border.width: 1
                    border.color: KavrinColor.paperLine

                    RowLayout {
                        id: cardRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            visible: dashboard.projectPath.length > 0
                            KavrinText {
                                Layout.fillWidth: true
                                text: ProjectFileInfo.fileName(dashboard.projectPath)
                                color: KavrinColor.ink
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                elide: Text.ElideMiddle
                            }
                            KavrinText {
                                Layout.fillWidth: true
                                text: dashboard.projectPath
                                color: KavrinColor.inkFaint
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 11
                                elide: Text.ElideMiddle
                            }
                            KavrinText {
                                id: sizeLine
                                objectName: "projectSizeLine"
                                readonly property string size: dashboard.visible ? ProjectFileInfo.sizeText(dashboard.projectPath) : ""
                                visible: size.length > 0
                                text: size
                                color: KavrinColor.inkSoft
                                font.family: KavrinColor.sansFamily
                                font.pixelSize: 12
                            }
                        }
                        KavrinButton {
                            objectName: "showInFileManagerButton"
                            visible: dashboard.projectPath.length > 0
                            kind: "ghost"
                            text: "Show in File Manager"
                            onClicked: ProjectFileInfo.showInFileManager(dashboard.projectPath)
                        }
                        KavrinText {
                            visible: dashboard.projectPath.length === 0
                            text: "No project folder currently open."
                            color: KavrinColor.inkSoft
                            font.family: KavrinColor.sansFamily
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }
                    }
                }
            }

            RowLayout {
                spacing: 6
                KavrinIcon { name: "cpu"; color: KavrinColor.accent; size: 14 }
                KavrinText {
                    text: "All processing (" + dashboard.recognizerName + ", " + dashboard.diarizerName
                          + ", Ollama) happens on-device."
                    color: KavrinColor.inkSoft
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 12
                    font.weight: Font.Medium
                }
            }

            Item { Layout.preferredHeight: 0 }
        }
    }
}
