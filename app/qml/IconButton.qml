import QtQuick
import QtQuick.Controls
import Ondine

// A small borderless symbol button of the participants and saved voices
// views: read aloud by its name, with its tooltip on hover.
Button {
    id: button

    property string iconSource: ""
    property string name: ""
    property string tip: ""
    property real plateOpacity: 0

    implicitWidth: 22
    implicitHeight: 22
    padding: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.name: name
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: Ink.toolTipDelay
    ToolTip.text: tip
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 14; height: 14
            sourceSize.width: 28; sourceSize.height: 28
            source: button.iconSource.length > 0 ? Resources.folder + button.iconSource : ""
            opacity: button.enabled ? 1 : 0.35
        }
    }
    background: Rectangle {
        radius: 7
        color: button.hovered ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(1, 1, 1, button.plateOpacity)
        FocusRing { shown: button.visualFocus; cornerRadius: 7 }
    }
}
