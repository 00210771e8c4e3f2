import QtQuick
import QtQuick.Controls
import Ondine

// Ondine's menus, in the window's palette. They stay inside the window, a
// few points from its edges, wherever their button sits.
Menu {
    id: menu

    margins: 8
    padding: 4
    implicitWidth: Math.max(200, contentItem.implicitWidth + leftPadding + rightPadding)
    delegate: MenuEntry {}
    background: Rectangle {
        implicitWidth: 200
        radius: 10
        color: Ink.panel
        border.width: 1
        border.color: Ink.edge
    }
}
