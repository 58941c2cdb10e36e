import QtQuick
import Kavrin
import QtQuick.Layouts

// One network endpoint the program contacts, with when and why.
ColumnLayout {
    id: row
    property string endpoint
    property string purpose
    property string condition
    property string description

    spacing: 4
    RowLayout {
        spacing: 8
        KavrinText {
            text: row.endpoint
            color: KavrinColor.ink
            font.family: KavrinColor.monoFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        KavrinText {
            Layout.fillWidth: true
            text: row.purpose
            color: KavrinColor.inkSoft
            font.family: KavrinColor.sansFamily
            font.pixelSize: 13
        }
    }
    KavrinText {
        Layout.fillWidth: true
        text: row.condition
        color: KavrinColor.accent
        font.family: KavrinColor.sansFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        wrapMode: Text.Wrap
    }
    KavrinText {
        Layout.fillWidth: true
        text: row.description
        color: KavrinColor.inkSoft
        font.family: KavrinColor.sansFamily
        font.pixelSize: 13
        wrapMode: Text.Wrap
    }
}
