import QtQuick

// Text shown exactly as written. Names and messages come from projects and models, and in
// the toolkit's default format markup in them would be rendered, images fetched included.
Text {
    textFormat: Text.PlainText
}
