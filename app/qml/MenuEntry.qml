import QtQuick
import QtQuick.Controls
import Ondine

// One entry of Ondine's menus: its text, a check mark when checkable, its
// keyboard shortcut at the trailing edge, and a muted look when disabled.
MenuItem {
    id: entry

    property string shortcutText: ""

    implicitHeight: 28
    leftPadding: 26
    rightPadding: 14
    Accessible.name: text.replace("&", "")
    Accessible.description: shortcutText

    indicator: Text {
        visible: entry.checkable && entry.checked
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2713"
        color: entry.enabled ? Ink.lilac : Ink.muted
        font.pixelSize: 12
    }
    arrow: null
    contentItem: Item {
        implicitWidth: children[0].implicitWidth + (entry.shortcutText.length > 0 ? children[1].implicitWidth + 28 : 0)
        implicitHeight: children[0].implicitHeight
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: entry.text.replace("&", "")
            color: entry.enabled ? Ink.primary : Ink.muted
            opacity: entry.enabled ? 1 : 0.6
            font.pixelSize: 12
        }
        Text {
            visible: entry.shortcutText.length > 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: entry.shortcutText
            color: Ink.muted
            opacity: entry.enabled ? 1 : 0.6
            font.pixelSize: 11
        }
    }
    background: Rectangle {
        radius: 6
        color: entry.highlighted && entry.enabled ? Ink.field : "transparent"
        border.width: entry.highlighted && entry.enabled ? 1 : 0
        border.color: Ink.focus
    }
}
