import QtQuick
import QtQuick.Controls
import Ondine

// A compact switch in the window's palette, its label on one line;
// Space and Return toggle it.
Switch {
    id: control

    property int labelSize: 11

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    Accessible.name: text
    Keys.onReturnPressed: { toggle(); toggled() }

    indicator: Rectangle {
        x: 0
        anchors.verticalCenter: parent.verticalCenter
        width: 26; height: 15; radius: 7.5
        color: control.checked ? Ink.violet : Ink.field
        border.width: 1
        border.color: Ink.edge
        opacity: control.enabled ? 1 : 0.5
        FocusRing { shown: control.visualFocus; cornerRadius: 7.5 }
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            Behavior on x { enabled: !Motion.reduced; NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            anchors.verticalCenter: parent.verticalCenter
            width: 11; height: 11; radius: 5.5
            color: Ink.primary
        }
    }
    contentItem: Text {
        leftPadding: 32
        text: control.text
        color: control.enabled ? Ink.primary : Ink.muted
        font.pixelSize: control.labelSize
        elide: Text.ElideNone
        verticalAlignment: Text.AlignVCenter
    }
}
