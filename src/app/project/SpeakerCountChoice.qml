import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kavrin

// "Speakers:" for a transcription: detect automatically (the default), an exact count, or a
// range. The digits 1 to 6 choose that count and A goes back to automatic, wherever the keys
// are in the sheet that holds it (it forwards them here), so a two-person interview is one
// keystroke away.
RowLayout {
    id: choice
    // 0 leaves a bound open; both 0: detect automatically.
    property int minimum: 0
    property int maximum: 0
    readonly property var options: [
        { text: "Detect automatically", minimum: 0, maximum: 0 },
        { text: "1", minimum: 1, maximum: 1 },
        { text: "2", minimum: 2, maximum: 2 },
        { text: "3", minimum: 3, maximum: 3 },
        { text: "4", minimum: 4, maximum: 4 },
        { text: "5", minimum: 5, maximum: 5 },
        { text: "6", minimum: 6, maximum: 6 },
        { text: "2–3", minimum: 2, maximum: 3 },
        { text: "2–4", minimum: 2, maximum: 4 },
        { text: "3–6", minimum: 3, maximum: 6 },
        { text: "More than 6", minimum: 7, maximum: 0 }
    ]
    spacing: 8

    function indexOf(lo: int, hi: int): int {
        for (let i = 0; i < options.length; ++i)
            if (options[i].minimum === lo && options[i].maximum === hi)
                return i
        return 0
    }
    function choose(index: int) {
        minimum = options[index].minimum
        maximum = options[index].maximum
    }
    Keys.onPressed: (event) => {
        if (event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier))
            return
        if (event.key >= Qt.Key_1 && event.key <= Qt.Key_6) {
            choose(event.key - Qt.Key_1 + 1)
            event.accepted = true
        } else if (event.key === Qt.Key_A) {
            choose(0)
            event.accepted = true
        }
    }

    KavrinText {
        text: "Speakers:"
        color: KavrinColor.ink
        font.family: KavrinColor.sansFamily
        font.pixelSize: 13
    }
    ComboBox {
        id: combo
        objectName: "speakerCountCombo"
        Layout.fillWidth: true
        model: choice.options
        textRole: "text"
        currentIndex: choice.indexOf(choice.minimum, choice.maximum)
        onActivated: (index) => choice.choose(index)
        font.family: KavrinColor.sansFamily
        font.pixelSize: 13
        Accessible.name: "Speakers"
        contentItem: KavrinText {
            leftPadding: 10
            rightPadding: combo.indicator.width + 6
            verticalAlignment: Text.AlignVCenter
            text: combo.displayText
            font: combo.font
            color: KavrinColor.ink
            elide: Text.ElideRight
        }
        background: Rectangle {
            implicitHeight: 30
            radius: 6
            color: KavrinColor.paper
            border.width: combo.activeFocus ? 2 : 1
            border.color: combo.activeFocus ? KavrinColor.accent : KavrinColor.paperLine
        }
        delegate: ItemDelegate {
            id: option
            required property var modelData
            objectName: "speakerCountOption_" + modelData.text
            width: ListView.view ? ListView.view.width : implicitWidth
            highlighted: ListView.isCurrentItem
            contentItem: KavrinText {
                text: option.modelData.text
                font.family: KavrinColor.sansFamily
                font.pixelSize: 13
                color: KavrinColor.ink
            }
            background: Rectangle {
                color: option.highlighted ? KavrinColor.withAlpha(KavrinColor.accent, 0.14) : KavrinColor.paperRaised
            }
        }
        popup.background: Rectangle {
            color: KavrinColor.paperRaised
            border.color: KavrinColor.paperLine
            radius: 6
        }
    }
    KavrinText {
        objectName: "speakerCountKeyHint"
        text: "Keys 1–6, A"
        color: KavrinColor.inkFaint
        font.family: KavrinColor.sansFamily
        font.pixelSize: 11
    }
}
