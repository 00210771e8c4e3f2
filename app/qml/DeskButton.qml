import QtQuick
import QtQuick.Controls
import Ondine

// Ondine's button: prominent for the main action, selected for a toggle that
// is on; keyboard-operable with Space and Return.
Button {
    id: button

    property bool prominent: false
    property bool selected: false
    property string iconSource: ""
    property string tip: ""
    property bool reduceMotion: false

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 6
    leftPadding: 11
    rightPadding: 11
    Accessible.name: text.length > 0 ? text : tip
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: 600
    ToolTip.text: tip
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Row {
        spacing: 6
        Image {
            visible: button.iconSource.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: 14; height: 14
            sourceSize: Qt.size(28, 28)
            source: button.iconSource.length > 0 ? ondineResources + button.iconSource : ""
            opacity: button.enabled ? 1 : 0.4
        }
        Text {
            visible: button.text.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font.pixelSize: button.prominent ? 14 : 12
            font.weight: Font.DemiBold
            color: !button.enabled ? Ink.muted : button.prominent ? "white" : button.selected ? Ink.lilac : Ink.primary
            opacity: button.enabled ? 1 : 0.55
        }
    }

    background: Rectangle {
        radius: 8
        implicitHeight: 28
        color: button.prominent ? "transparent" : (button.hovered || button.selected) ? Ink.field : "transparent"
        border.width: 1
        border.color: button.activeFocus ? Ink.lilac : (button.hovered || button.selected) ? Ink.lilac : Ink.edge
        opacity: button.enabled ? 1 : 0.6
        gradient: button.prominent ? prominentFill : null
        Behavior on color { enabled: !button.reduceMotion; ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }

        Gradient {
            id: prominentFill
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(0.19, 0.43, 0.51, 1) }
            GradientStop { position: 0.5; color: Ink.violet }
            GradientStop { position: 1; color: Qt.rgba(0.55, 0.28, 0.48, 1) }
        }
    }
}
