import QtQuick
import Kavrin
import QtQuick.Layouts

// The detail pane of an empty project: the workflow and the two ways to start.
Rectangle {
    id: guide
    objectName: "welcomeGuide"
    signal importRequested()
    signal seedSampleRequested()

    color: KavrinColor.paper

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, guide.width - 64)
        spacing: 0

        KavrinText {
            Layout.alignment: Qt.AlignHCenter
            text: "Welcome to Kavrin"
            color: KavrinColor.ink
            font.family: KavrinColor.serifFamily
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }
        KavrinText {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: "Transcribe, code, and analyze — everything stays on your computer."
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 15
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 36
            spacing: 12
            WorkflowStepView { icon: "waveform"; title: "Import"; description: "Add audio or video" }
            KavrinIcon {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 20
                name: "arrow.right"; color: KavrinColor.paperLine; size: 16
            }
            WorkflowStepView { icon: "text.bubble"; title: "Transcribe"; description: "Local AI transcription" }
            KavrinIcon {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 20
                name: "arrow.right"; color: KavrinColor.paperLine; size: 16
            }
            WorkflowStepView { icon: "tag"; title: "Code & Analyze"; description: "AI-assisted coding" }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 36
            spacing: 10
            KavrinButton {
                objectName: "importFirstButton"
                kind: "primary"
                text: "Import your first recording"
                onClicked: guide.importRequested()
            }
            KavrinButton {
                objectName: "seedSampleButton"
                kind: "ghost"
                text: "Try with a sample project"
                onClicked: guide.seedSampleRequested()
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 28
            spacing: 6
            KavrinIcon { name: "lock.shield"; color: KavrinColor.success; size: 14 }
            KavrinText {
                text: "Your data never leaves this computer. All AI models run locally."
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
            }
        }
    }
}
