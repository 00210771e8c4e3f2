import QtQuick
import Ondine

// The keyboard focus ring, drawn just outside a control while it has the
// focus from the keyboard: teal, two points wide, never the lilac that marks
// a selected or "on" control.
Rectangle {
    property Item control: parent
    property real cornerRadius: 8
    property bool shown: false

    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    border.width: 2
    border.color: Ink.focus
    visible: shown
}
