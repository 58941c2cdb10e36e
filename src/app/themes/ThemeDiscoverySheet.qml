import QtQuick
import Kavrin
import QtQuick.Controls
import QtQuick.Layouts

// The theme discovery sheet: the local model proposes recurring themes as candidate codes;
// the researcher adds, discards or restores each one. Closing the sheet stops a run.
KavrinDialog {
    id: sheet
    required property CodebookViewModel codebook
    property bool present: false
    readonly property alias model: vm
    signal dismissed()

    title: "Discover Themes"
    visible: present
    width: Math.min(520, (parent ? parent.width : 520) - 32)
    closePolicy: Popup.CloseOnEscape
    onOpened: vm.startRun()
    onClosed: {
        vm.cancelRun()
        if (present)
            sheet.dismissed()
    }

    ThemeDiscoveryViewModel {
        id: vm
        objectName: "themeDiscoveryViewModel"
        codebook: sheet.codebook
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            KavrinText {
                Layout.fillWidth: true
                text: "The local AI reads a sample of your transcripts and proposes recurring themes as candidate codes. Nothing is added until you accept it."
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }

        // Running: first the model is loaded, then the prompt runs.
        ColumnLayout {
            objectName: "themesRunning"
            Layout.fillWidth: true
            Layout.minimumHeight: 180
            visible: vm.phase === "running"
            spacing: 10
            Item { Layout.fillHeight: true }
            KavrinSpinner {
                Layout.alignment: Qt.AlignHCenter
                color: KavrinColor.inkSoft
                size: 22
            }
            KavrinText {
                objectName: "themesRunningText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: vm.isLoadingModel ? "Loading the model…"
                                        : "Reading the transcripts and drafting candidate themes — this can take a minute on a local model."
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            objectName: "themesFailed"
            Layout.fillWidth: true
            Layout.minimumHeight: 180
            visible: vm.phase === "failed"
            spacing: 10
            Item { Layout.fillHeight: true }
            KavrinIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "exclamationmark.triangle"
                color: KavrinColor.inkFaint
                size: 24
            }
            KavrinText {
                objectName: "themesFailureText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: vm.failureMessage
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            KavrinButton {
                objectName: "themesTryAgainButton"
                Layout.alignment: Qt.AlignHCenter
                kind: "primary"
                text: "Try Again"
                onClicked: vm.startRun()
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            objectName: "themesNoneFound"
            Layout.fillWidth: true
            Layout.minimumHeight: 180
            visible: vm.phase === "reviewing" && vm.candidateCount === 0
            spacing: 10
            Item { Layout.fillHeight: true }
            KavrinIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "text.magnifyingglass"
                color: KavrinColor.inkFaint
                size: 24
            }
            KavrinText {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "No new themes found — the transcripts may be short, or your codebook may already cover what's there."
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
            Item { Layout.fillHeight: true }
        }

        ScrollView {
            id: cards
            objectName: "themeCandidates"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(220, Math.min(380, cardColumn.implicitHeight))
            visible: vm.phase === "reviewing" && vm.candidateCount > 0
            contentWidth: availableWidth
            clip: true
            ColumnLayout {
                id: cardColumn
                width: cards.availableWidth
                spacing: 8
                Repeater {
                    model: vm.candidates
                    delegate: ThemeCandidateCard {
                        Layout.fillWidth: true
                    }
                    onItemAdded: (index, item) => {
                        const card = item as ThemeCandidateCard
                        card.addRequested.connect(() => vm.accept(card.candidateId))
                        card.discardRequested.connect(() => vm.discard(card.candidateId))
                        card.restoreRequested.connect(() => vm.restore(card.candidateId))
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            KavrinText {
                objectName: "themesAddedLine"
                visible: vm.phase === "reviewing" && vm.candidateCount > 0
                text: vm.addedLine
                color: KavrinColor.inkFaint
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
            }
            Item { Layout.fillWidth: true }
            KavrinButton {
                objectName: "themesCloseButton"
                kind: "primary"
                text: vm.acceptedCount > 0 ? "Done" : "Close"
                onClicked: sheet.close()
            }
        }
    }

    ErrorAlert {
        objectName: "saveThemeAlert"
        title: "Couldn't Save Theme"
        message: vm.saveErrorMessage
        present: vm.hasSaveError
        onDismissed: vm.dismissSaveError()
    }
}
