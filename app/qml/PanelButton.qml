import QtQuick
import QtQuick.Controls
import Ondine

// A plain icon button of the floating panel, with its label as tooltip and
// accessible name. It takes no focus from the pointer: the panel never
// takes the keyboard from the application the user works in.
AbstractButton {
    id: button

    required property string iconSource
    required property string label
    property real iconSize: 12
    property color tint: "white"

    focusPolicy: Qt.TabFocus
    hoverEnabled: true
    Accessible.name: label
    ToolTip.visible: hovered
    ToolTip.delay: Ink.toolTipDelay
    ToolTip.text: label

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: button.iconSize; height: button.iconSize
            sourceSize.width: button.iconSize * 2; sourceSize.height: button.iconSize * 2
            source: Resources.folder + button.iconSource
            opacity: button.down ? 0.6 : 1
        }
    }
    background: Item {
        FocusRing { shown: button.visualFocus; cornerRadius: 6 }
    }
}
