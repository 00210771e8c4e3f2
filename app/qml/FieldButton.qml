import QtQuick
import QtQuick.Controls
import Ondine

// A labelled field that opens a menu or a picker: its title above its value.
Button {
    id: field

    required property string title
    required property string value
    property string tip: ""
    property bool chevron: false

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 6
    leftPadding: 10
    rightPadding: 10
    Accessible.name: title
    Accessible.description: value
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.delay: Ink.toolTipDelay
    ToolTip.text: tip
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Item {
        implicitHeight: children[0].implicitHeight
        implicitWidth: 80
        Column {
            width: parent.width - (field.chevron ? 16 : 0)
            Text {
                text: field.title
                color: Ink.muted
                font.pixelSize: 9
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                text: field.value
                color: field.enabled ? Ink.primary : Ink.muted
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
        Image {
            visible: field.chevron
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 12; height: 12
            sourceSize.width: 24; sourceSize.height: 24
            source: Resources.folder + "icons/chevron.svg"
            opacity: field.enabled ? 0.8 : 0.3
        }
    }
    background: Rectangle {
        radius: 8
        color: Ink.field
        opacity: field.enabled ? 1 : 0.6
        border.width: 1
        border.color: field.hovered && field.enabled ? Ink.lilac : Ink.edge
        FocusRing { shown: field.visualFocus }
    }
}
