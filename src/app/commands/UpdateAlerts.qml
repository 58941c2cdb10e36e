import QtQuick
import Kavrin
import QtQuick.Layouts

// The result of "Check for Updates…": up to date, an update with "Download" and "Later",
// or the failure, each until dismissed.
Item {
    id: alerts
    required property AppCommands commands

    ErrorAlert {
        objectName: "upToDateAlert"
        title: alerts.commands.alertTitle
        message: alerts.commands.alertMessage
        present: alerts.commands.alertKind === "upToDate"
        onDismissed: alerts.commands.dismissAlert()
    }
    ErrorAlert {
        objectName: "updateFailedAlert"
        title: alerts.commands.alertTitle
        message: alerts.commands.alertMessage
        present: alerts.commands.alertKind === "failed"
        onDismissed: alerts.commands.dismissAlert()
    }
    KavrinDialog {
        id: available
        objectName: "updateAvailableAlert"
        title: alerts.commands.alertTitle
        message: alerts.commands.alertMessage
        visible: alerts.commands.alertKind === "updateAvailable"
        onClosed: alerts.commands.dismissAlert()
        defaultButton: downloadButton
        onDefaultRequested: alerts.commands.download()

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Item { Layout.fillWidth: true }
            KavrinButton {
                objectName: "updateLaterButton"
                kind: "ghost"
                text: "Later"
                onClicked: available.close()
            }
            KavrinButton {
                id: downloadButton
                objectName: "updateDownloadButton"
                kind: "primary"
                text: "Download"
                onClicked: alerts.commands.download()
            }
        }
    }
}
