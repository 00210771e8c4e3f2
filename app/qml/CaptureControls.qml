import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// The capture controls under the conversation: audio, languages and mode;
// sample, start and stop; the status line and the notices.
ColumnLayout {
    id: controls

    required property MainWindowModel window
    signal languagePickerRequested(string direction, Item field)
    // The "From" field, where the swap button opens its picker.
    readonly property Item fromField: fromField

    spacing: 6

    // A start or stop button that had the keyboard and became disabled hands
    // it to the other one, so keyboard users are never left without focus.
    function handOver(from, to) {
        const focus = Window.window ? Window.window.activeFocusItem : null
        if (from.lastHadFocus && (focus === null || focus === Window.window.contentItem)) to.forceActiveFocus()
        from.lastHadFocus = false
    }

    RowLayout {
        spacing: 5
        Layout.fillWidth: true

        FieldButton {
            id: audioField
            title: "Audio"
            value: controls.window.audioText
            tip: controls.window.audioTooltip
            enabled: controls.window.settingsEnabled
            Layout.fillWidth: true
            Layout.preferredWidth: 200
            onClicked: audioMenu.popup(audioField, 0, -audioMenu.implicitHeight - 4)
            DeskMenu {
                id: audioMenu
                objectName: "audioMenu"
                MenuEntry { text: "System default output"; onTriggered: controls.window.chooseSystemAudio() }
                MenuEntry { text: "Microphone"; onTriggered: controls.window.chooseMicrophone() }
                MenuSeparator {}
                MenuEntry { text: "Application audio"; enabled: false }
                Instantiator {
                    model: controls.window.applications
                    delegate: MenuEntry {
                        required property var modelData
                        text: modelData.name
                        onTriggered: controls.window.chooseApplication(modelData.identifier)
                    }
                    onObjectAdded: (index, object) => audioMenu.insertItem(4 + index, object)
                    onObjectRemoved: (index, object) => audioMenu.removeItem(object)
                }
                MenuSeparator {}
                MenuEntry { text: "Refresh applications"; onTriggered: controls.window.refreshApplications() }
            }
        }
        DeskButton {
            iconSource: "icons/refresh.svg"
            tip: "Refresh audio applications"
            enabled: controls.window.settingsEnabled
            onClicked: controls.window.refreshApplications()
        }
        FieldButton {
            id: fromField
            title: "From"
            value: controls.window.fromText
            tip: controls.window.fromTooltip
            chevron: true
            enabled: controls.window.languagesEnabled
            Layout.fillWidth: true
            Layout.preferredWidth: 200
            onClicked: controls.languagePickerRequested("From", fromField)
        }
        DeskButton {
            iconSource: "icons/swap.svg"
            tip: controls.window.swapTooltip
            Accessible.name: "Swap languages"
            enabled: controls.window.swapEnabled
            onClicked: controls.window.swap()
        }
        FieldButton {
            id: toField
            title: "To"
            value: controls.window.toText
            tip: controls.window.toTooltip
            chevron: true
            enabled: controls.window.languagesEnabled
            Layout.fillWidth: true
            Layout.preferredWidth: 200
            onClicked: controls.languagePickerRequested("To", toField)
        }
        FieldButton {
            id: modeField
            title: "Mode"
            value: controls.window.modeText
            tip: controls.window.modeTooltip
            enabled: controls.window.modeEnabled
            Layout.preferredWidth: 128
            onClicked: modeMenu.popup(modeField, modeField.width - modeMenu.width, -modeMenu.implicitHeight - 4)
            DeskMenu {
                id: modeMenu
                objectName: "modeMenu"
                Repeater {
                    model: controls.window.modes
                    MenuEntry {
                        required property string modelData
                        required property int index
                        text: modelData
                        checkable: true
                        checked: index === controls.window.modeIndex
                        onTriggered: controls.window.chooseMode(index)
                    }
                }
            }
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true

        DeskButton {
            text: "Discord only"
            tip: "Capture Discord audio only"
            selected: controls.window.discordOnlySelected
            enabled: controls.window.settingsEnabled
            onClicked: controls.window.discordOnly()
        }
        Item { Layout.fillWidth: true }
        DeskButton {
            text: "Try sample"
            visible: controls.window.trySampleVisible
            enabled: controls.window.trySampleEnabled
            onClicked: controls.window.trySample()
        }
        DeskButton {
            id: startButton
            objectName: "startButton"
            property bool lastHadFocus: false
            text: "Start subtitles"
            iconSource: "icons/play.svg"
            prominent: true
            enabled: controls.window.startEnabled
            onClicked: controls.window.toggleCapture()
            onActiveFocusChanged: if (activeFocus) lastHadFocus = true
            onEnabledChanged: if (!enabled) controls.handOver(startButton, stopButton)
        }
        DeskButton {
            id: stopButton
            objectName: "stopButton"
            property bool lastHadFocus: false
            text: controls.window.stopTitle
            enabled: controls.window.stopEnabled
            onClicked: controls.window.toggleCapture()
            onActiveFocusChanged: if (activeFocus) lastHadFocus = true
            onEnabledChanged: if (!enabled) controls.handOver(stopButton, startButton)
        }
    }

    RowLayout {
        spacing: 8
        Rectangle {
            width: 30; height: 3; radius: 1.5
            color: controls.window.statusHighlighted ? Ink.lilac : Ink.violet
        }
        Text {
            objectName: "statusText"
            text: controls.window.statusText
            color: Ink.primary
            font.pixelSize: 10
            font.weight: Font.DemiBold
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            text: controls.window.engineDescription
            color: Ink.muted
            font.pixelSize: 10
        }
    }

    Notice { text: controls.window.notice }
    Notice { text: controls.window.translationNotice }
}
