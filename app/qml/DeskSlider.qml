import QtQuick
import QtQuick.Controls
import Ondine

// A slider in the window's palette. The arrow keys move it a step, Home and
// End to its ends; every move the user makes is reported through `moved`.
Slider {
    id: slider

    focusPolicy: Qt.StrongFocus
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Home || event.key === Qt.Key_End) {
            slider.value = event.key === Qt.Key_Home ? slider.from : slider.to
            slider.moved()
            event.accepted = true
        }
    }

    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: 4
        width: slider.availableWidth
        height: 4
        radius: 2
        color: Ink.field
        opacity: slider.enabled ? 1 : 0.5
        Rectangle {
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Ink.violet
        }
    }
    handle: Rectangle {
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        implicitWidth: 16
        implicitHeight: 16
        radius: 8
        color: slider.pressed ? Ink.lilac : Ink.primary
        border.width: slider.visualFocus ? 2 : 0
        border.color: Ink.focus
        FocusRing { shown: slider.visualFocus; cornerRadius: 8 }
    }
}
