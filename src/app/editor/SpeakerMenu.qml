import QtQuick
import QtQuick.Controls
import Kavrin

// "Change Speaker": the recording's speakers (the segment's own one greyed out) and "New
// Speaker…". A submenu of a row's menu, or a menu of its own from the keyboard.
Menu {
    id: menu
    title: "Change Speaker"
    // SpeakerAttribution.speakerChoices of the segment, set as the menu opens.
    property var entries: []
    signal speakerChosen(string speakerId)
    signal newSpeakerRequested()

    Instantiator {
        model: menu.entries
        delegate: KavrinMenuItem {
            required property var modelData
            objectName: "changeSpeakerItem_" + modelData.name
            text: modelData.name
            enabled: !modelData.current
        }
        onObjectAdded: (index, object) => {
            const item = object as KavrinMenuItem
            item.triggered.connect(() => menu.speakerChosen(item.modelData.id))
            menu.insertItem(index, item)
        }
        onObjectRemoved: (index, object) => menu.removeItem(object as MenuItem)
    }
    MenuSeparator { }
    KavrinMenuItem {
        objectName: "newSpeakerItem"
        text: "New Speaker…"
        onTriggered: menu.newSpeakerRequested()
    }
}
