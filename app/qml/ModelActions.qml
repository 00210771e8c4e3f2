import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// The whisper model picker and what can be done with the model: its state,
// the transfer's progress and "Cancel", or "Download model" and "Import model…".
ColumnLayout {
    id: actions

    required property MainWindowModel window
    signal importRequested()

    spacing: 6

    Label { text: "Model"; color: Ink.muted; font.pixelSize: 10 }
    ComboBox {
        Layout.fillWidth: true
        model: actions.window.whisperModels
        currentIndex: actions.window.whisperModelIndex
        enabled: actions.window.settingsEnabled
        Accessible.name: "Model"
        onActivated: (index) => actions.window.chooseWhisperModel(index)
    }
    Text {
        Layout.fillWidth: true
        visible: actions.window.modelState.length > 0
        text: actions.window.modelState
        color: Ink.muted
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
    RowLayout {
        visible: actions.window.isDownloadingModel
        spacing: 8
        ProgressBar {
            Layout.fillWidth: true
            from: 0; to: 100
            value: actions.window.downloadPercent
            Accessible.name: "Model transfer"
        }
        Text { text: actions.window.downloadPercent + "%"; color: Ink.muted; font.pixelSize: 11 }
        DeskButton { text: "Cancel"; onClicked: actions.window.cancelModelDownload() }
    }
    RowLayout {
        visible: !actions.window.isDownloadingModel && !actions.window.isModelReady
        spacing: 8
        DeskButton {
            text: "Download model"
            prominent: true
            enabled: actions.window.settingsEnabled
            onClicked: actions.window.downloadModel()
        }
        DeskButton {
            text: "Import model…"
            enabled: actions.window.settingsEnabled
            onClicked: actions.importRequested()
        }
    }
}
