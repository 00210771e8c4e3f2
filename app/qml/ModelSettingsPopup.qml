import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// "Speech recognition": the engine, and with Whisper its model.
Popup {
    id: popup

    required property MainWindowModel window
    signal importRequested()

    width: 320
    margins: 8
    padding: 16
    modal: false
    focus: true
    background: Rectangle { radius: 12; color: Ink.panel; border.width: 1; border.color: Ink.edge }

    ColumnLayout {
        width: parent.width
        spacing: 8
        Text {
            text: "Speech recognition"
            color: Ink.primary
            font.pixelSize: 14
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Label { text: "Engine"; color: Ink.muted; font.pixelSize: 10 }
        ComboBox {
            Layout.fillWidth: true
            model: popup.window.engines
            currentIndex: popup.window.engineIndex
            enabled: popup.window.settingsEnabled
            Accessible.name: "Engine"
            onActivated: (index) => popup.window.chooseEngine(index)
        }
        ModelActions {
            Layout.fillWidth: true
            visible: popup.window.usesWhisper
            window: popup.window
            onImportRequested: popup.importRequested()
        }
    }
}
