import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// "Appearance": the cat tracker and the floating captions' size and background.
Popup {
    id: popup

    required property AppearanceSettings appearance

    width: 340
    padding: 16
    margins: 8
    focus: true
    background: Rectangle { radius: 12; color: Ink.panel; border.width: 1; border.color: Ink.edge }

    ColumnLayout {
        width: popup.availableWidth
        spacing: 10
        Text {
            text: "Appearance"
            color: Ink.primary
            font.pixelSize: 14
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        RowLayout {
            spacing: 7
            ReadingCatMarker { width: 19; height: 19; reduceMotion: popup.appearance.reduceMotion }
            SmallSwitch {
                text: "Cat tracker"
                labelSize: 12
                checked: popup.appearance.showCat
                onToggled: popup.appearance.showCat = checked
            }
        }
        Label { text: "Floating subtitle size"; color: Ink.muted; font.pixelSize: 11; topPadding: 4 }
        DeskSlider {
            objectName: "textScaleSlider"
            Layout.fillWidth: true
            from: popup.appearance.textScaleMinimum
            to: popup.appearance.textScaleMaximum
            stepSize: popup.appearance.textScaleStep
            value: popup.appearance.textScale
            Accessible.name: "Floating subtitle size"
            onMoved: popup.appearance.textScale = value
        }
        Label { text: "Floating background"; color: Ink.muted; font.pixelSize: 11; topPadding: 4 }
        DeskSlider {
            objectName: "opacitySlider"
            Layout.fillWidth: true
            from: 0; to: 1
            stepSize: popup.appearance.opacityStep
            value: popup.appearance.backgroundOpacity
            Accessible.name: "Floating background opacity"
            onMoved: popup.appearance.backgroundOpacity = value
        }
        SmallSwitch {
            text: "Reduce motion"
            labelSize: 12
            checked: popup.appearance.reduceMotionSetting
            onToggled: popup.appearance.reduceMotionSetting = checked
        }
        SmallSwitch {
            id: shareSwitch
            labelSize: 12
            visible: popup.appearance.sharing !== null
            text: "Share captions on this computer"
            checked: popup.appearance.sharing ? popup.appearance.sharing.enabled : false
            Accessible.name: "Share captions on this computer"
            Accessible.description: "Serves the live captions to a browser or a streaming program on this computer."
            onToggled: popup.appearance.sharing.enabled = checked
        }
        TextEdit {
            objectName: "sharingAddress"
            Layout.fillWidth: true
            visible: shareSwitch.visible && text !== ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            text: popup.appearance.sharing ? (popup.appearance.sharing.problem || popup.appearance.sharing.address) : ""
            color: popup.appearance.sharing && popup.appearance.sharing.problem ? Ink.primary : Ink.lilac
            font.pixelSize: 11
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
