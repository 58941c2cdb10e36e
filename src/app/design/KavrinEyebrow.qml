import QtQuick
import Kavrin

// A small section label: upper case, bold, tracked, in the accent colour.
KavrinText {
    font.family: KavrinColor.sansFamily
    font.pixelSize: 11
    font.weight: Font.Bold
    font.letterSpacing: 1.2
    font.capitalization: Font.AllUppercase
    color: KavrinColor.accent
}
