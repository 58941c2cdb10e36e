import QtQuick
import QtQuick.Layouts
import Kavrin

// Picks the word that starts the second half of a segment, with a preview of both halves.
KavrinSheet {
    id: sheet
    property bool present: false
    property var words: []
    property bool hasCodes: false
    property int splitWordIndex: -1
    readonly property bool hasOffset: splitWordIndex >= 1 && splitWordIndex < words.length
    signal split(int wordIndex)
    signal cancel()

    visible: present
    onOpened: splitWordIndex = -1
    onClosed: if (present) sheet.cancel()
    width: Math.min(480, (parent ? parent.width : 480) - 48)
    padding: 22

    component Badge: Rectangle {
        property string digit
        width: 16
        height: 16
        radius: 8
        color: KavrinColor.accent
        KavrinText {
            anchors.centerIn: parent
            text: parent.digit
            color: "white"
            font.family: KavrinColor.sansFamily
            font.pixelSize: 10
            font.bold: true
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        KavrinText {
            text: "Split Segment"
            color: KavrinColor.ink
            font.family: KavrinColor.sansFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        KavrinText {
            Layout.fillWidth: true
            text: "Click the word that should start the new segment. Word-level timestamps decide the audio boundary."
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(120, Math.min(260, wordFlow.implicitHeight + 20))
            radius: 8
            color: KavrinColor.paperRaised
            Flickable {
                anchors.fill: parent
                anchors.margins: 10
                contentHeight: wordFlow.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                WrappingWords {
                    id: wordFlow
                    width: parent.width
                    words: sheet.words
                    splitWordIndex: sheet.splitWordIndex
                    onPick: (index) => sheet.splitWordIndex = index
                }
            }
        }
        ColumnLayout {
            visible: sheet.hasOffset
            spacing: 6
            RowLayout {
                spacing: 8
                Badge { digit: "1" }
                KavrinText {
                    objectName: "splitPreviewFirst"
                    Layout.fillWidth: true
                    text: sheet.hasOffset ? sheet.words.slice(0, sheet.splitWordIndex).join(" ") : ""
                    color: KavrinColor.ink
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
            RowLayout {
                spacing: 8
                Badge { digit: "2" }
                KavrinText {
                    objectName: "splitPreviewSecond"
                    Layout.fillWidth: true
                    text: sheet.hasOffset ? sheet.words.slice(sheet.splitWordIndex).join(" ") : ""
                    color: KavrinColor.ink
                    font.family: KavrinColor.sansFamily
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }
        RowLayout {
            visible: sheet.hasCodes
            spacing: 6
            KavrinIcon { name: "tag"; color: KavrinColor.inkSoft; size: 11 }
            KavrinText {
                Layout.fillWidth: true
                text: "This segment's codes stay with the first half — re-code the second half if needed."
                color: KavrinColor.inkSoft
                font.family: KavrinColor.sansFamily
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            KavrinButton {
                objectName: "splitCancelButton"
                kind: "ghost"
                text: "Cancel"
                onClicked: sheet.close()
            }
            KavrinButton {
                objectName: "splitConfirmButton"
                kind: "primary"
                text: "Split"
                enabled: sheet.hasOffset
                onClicked: sheet.split(sheet.splitWordIndex)
            }
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && sheet.hasOffset
        onActivated: sheet.split(sheet.splitWordIndex)
    }
}
