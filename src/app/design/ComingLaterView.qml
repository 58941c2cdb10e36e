import QtQuick
import Kavrin

// A pane whose screen arrives in a later version of Kavrin.
KavrinEmptyState {
    objectName: "comingLater"
    message: "This part of Kavrin is coming in a later version."
}
