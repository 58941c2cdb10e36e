import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// A recording without a transcript to show: its progress while a run is active, else what
// happened and the action to (re)start it.
Rectangle {
    id: view
    objectName: "processingView"
    // The view model's description of what to show (mode "progress" or "empty").
    property processingPane content
    signal retry()
    signal cancel()
    // A run that failed for a missing model offers the Speech Models panel.
    signal showSpeechModels()

    color: KavrinColor.paper

    KavrinEmptyState {
        anchors.fill: parent
        visible: view.content.mode === "empty"
        icon: view.content.icon || ""
        title: view.content.title || ""
        message: view.content.message || ""
        actionTitle: view.content.actionTitle || ""
        hasActionHandler: true
        onAction: view.retry()
        secondaryActionTitle: view.content.offersSpeechModels === true ? "Speech Models…" : ""
        onSecondaryAction: view.showSpeechModels()
    }

    ColumnLayout {
        objectName: "progressLayout"
        visible: view.content.mode === "progress"
        anchors.centerIn: parent
        spacing: 12

        ProgressBar {
            id: bar
            objectName: "determinateProgress"
            visible: view.content.hasFraction === true
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 240
            from: 0
            to: 1
            value: view.content.fraction || 0
            background: Rectangle {
                implicitHeight: 6
                radius: 3
                color: KavrinColor.withAlpha(KavrinColor.ink, 0.10)
            }
            contentItem: Item {
                implicitHeight: 6
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 3
                    color: KavrinColor.accent
                }
            }
        }
        KavrinSpinner {
            objectName: "indeterminateProgress"
            visible: view.content.hasFraction !== true
            Layout.alignment: Qt.AlignHCenter
            size: 32
            color: KavrinColor.accent
        }
        KavrinText {
            objectName: "progressText"
            Layout.alignment: Qt.AlignHCenter
            text: view.content.text || ""
            color: KavrinColor.ink
            font.family: KavrinColor.serifFamily
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        KavrinText {
            objectName: "progressDetail"
            visible: (view.content.detail || "").length > 0
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 320
            text: view.content.detail || ""
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        KavrinText {
            Layout.alignment: Qt.AlignHCenter
            text: view.content.displayName || ""
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
        }
        KavrinButton {
            objectName: "cancelTranscriptionButton"
            Layout.alignment: Qt.AlignHCenter
            kind: "ghost"
            text: "Cancel Transcription"
            onClicked: view.cancel()
        }
    }
}
