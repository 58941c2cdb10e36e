import QtQuick
import Kavrin
import QtQuick.Layouts

// The look of every alert and confirmation: a centred modal card with a serif title,
// a message, optional extra content and right-aligned buttons. A popup rather than the
// toolkit's Dialog, whose own (hidden) header would still render the title as rich text. It
// takes the keyboard when it opens, on its first field or its default button (a dialog with
// neither keeps the keys itself); Return and Enter ask for the default button
// (defaultRequested) unless another button has the focus, Escape closes it as its cancel
// button does.
KavrinSheet {
    id: dialog
    property string title
    property string message
    default property alias extra: extraContent.data
    // The button Return answers with; it has the focus when the dialog opens.
    property Item defaultButton: null
    signal defaultRequested()

    initialFocus: defaultButton ? defaultButton : content
    surface: KavrinColor.paperRaised
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    padding: 22
    topPadding: 20

    ColumnLayout {
        id: content
        anchors.fill: parent
        spacing: 10
        focus: true
        Keys.onReturnPressed: dialog.defaultRequested()
        Keys.onEnterPressed: dialog.defaultRequested()
        Keys.onEscapePressed: dialog.close()
        KavrinText {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            text: dialog.title
            color: KavrinColor.ink
            font.family: KavrinColor.serifFamily
            font.pixelSize: 17
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        KavrinText {
            objectName: "dialogMessage"
            Layout.fillWidth: true
            visible: dialog.message.length > 0
            text: dialog.message
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
            lineHeight: 1.15
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            id: extraContent
            Layout.fillWidth: true
            Layout.topMargin: 2
        }
    }
}
