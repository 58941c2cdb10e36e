import QtQuick
import Kavrin

// The split sheet's clickable words, wrapping left to right with 4 points between them.
Flow {
    id: words
    property var words: []
    property int splitWordIndex: -1
    signal pick(int index)

    spacing: 4

    Repeater {
        model: words.words
        delegate: WordButton {
            required property int index
            required property string modelData
            wordIndex: index
            word: modelData
        }
        onItemAdded: (index, item) => {
            const button = item as WordButton
            button.chosen = Qt.binding(() => words.splitWordIndex === index)
            button.clicked.connect(() => words.pick(index))
        }
    }
}
