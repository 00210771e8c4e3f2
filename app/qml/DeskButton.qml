import QtQuick
import QtQuick.Controls
import Ondine

// Ondine's button: prominent for the main action, selected for a toggle that
// is on; keyboard-operable with Space and Return. Its focus ring is teal, the
// selected state lilac, so the two never look alike.
Button {
    id: button

    property bool prominent: false
    property bool selected: false
    property string iconSource: ""
    property string tip: ""

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 6
    leftPadding: 11
    rightPadding: 11
    Accessible.name: text.length > 0 ? text : tip
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: Ink.toolTipDelay
    ToolTip.text: tip
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Row {
        spacing: 6
        Image {
            visible: button.iconSource.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: 14; height: 14
            sourceSize.width: 28; sourceSize.height: 28
            source: button.iconSource.length > 0 ? Resources.folder + button.iconSource : ""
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
        border.color: (button.hovered || button.selected) && button.enabled ? Ink.lilac : Ink.edge
        opacity: button.enabled ? 1 : 0.6
        gradient: button.prominent ? Ink.prominentFill : null
        Behavior on color { enabled: !Motion.reduced; ColorAnimation { duration: 120; easing.type: Easing.OutQuad } }
        FocusRing { shown: button.visualFocus }
    }
}
