import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Ondine

// Ondine's one main window: the header, the conversation and the capture
// controls over the folded-silk backdrop. Every rule lives in `window`.
ApplicationWindow {
    id: root

    required property MainWindowModel window
    required property AppearanceSettings appearance

    title: "Ondine"
    width: 930
    height: 582
    minimumWidth: 720
    minimumHeight: 460
    visible: true
    color: Ink.page
    // The controls' own colours follow Ondine's dark palette.
    palette.window: Ink.panel
    palette.windowText: Ink.primary
    palette.base: Ink.field
    palette.alternateBase: Ink.panel
    palette.text: Ink.primary
    palette.button: Ink.field
    palette.buttonText: Ink.primary
    palette.brightText: "white"
    palette.highlight: Ink.violet
    palette.highlightedText: "white"
    palette.light: Qt.rgba(0.2, 0.21, 0.28, 1)
    palette.midlight: Qt.rgba(0.16, 0.17, 0.23, 1)
    palette.mid: Qt.rgba(0.13, 0.14, 0.19, 1)
    palette.dark: Qt.rgba(0.04, 0.045, 0.07, 1)
    palette.placeholderText: Ink.muted
    palette.toolTipBase: Ink.panel
    palette.toolTipText: Ink.primary

    // Closing the window ends a run at once and the application with it.
    onClosing: {
        root.window.windowClosing()
        Qt.quit()
    }

    menuBar: MenuBar {
        Menu {
            title: "&Captions"
            MenuItem {
                text: root.window.actionTitle
                enabled: root.window.captionsActionEnabled
                onTriggered: root.window.toggleCapture()
            }
            MenuItem {
                text: "Floating captions"
                checkable: true
                checked: root.window.floatingOn
                onTriggered: root.window.setFloatingCaptions(checked)
            }
            MenuItem {
                text: "Cat tracker"
                checkable: true
                checked: root.appearance.showCat
                onTriggered: root.appearance.showCat = checked
            }
        }
        background: Rectangle { color: Ink.panel }
        delegate: MenuBarItem {
            id: menuBarItem
            contentItem: Text {
                text: menuBarItem.text.replace("&", "")
                color: Ink.primary
                font.pixelSize: 12
            }
            background: Rectangle { color: menuBarItem.highlighted ? Ink.field : "transparent" }
        }
    }

    Shortcut {
        sequence: "Ctrl+Shift+R"
        enabled: root.window.captionsActionEnabled
        onActivated: root.window.toggleCapture()
    }
    Shortcut {
        sequence: "Ctrl+Shift+F"
        onActivated: root.window.toggleFloatingCaptions()
    }
    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        onActivated: root.window.returnShortcut()
    }

    ConversationBackdrop {
        anchors.fill: parent
        Accessible.ignored: true
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 11

        WindowHeader {
            Layout.fillWidth: true
            window: root.window
            onModelsRequested: modelSettings.open()
            onAppearanceRequested: appearancePopup.open()
        }

        ConversationView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            window: root.window
            appearance: root.appearance
            onAppearanceRequested: appearancePopup.open()
            onClearRequested: clearConfirmation.open()
            onExportRequested: (format) => {
                exportDialog.format = format
                exportDialog.selectedFile = exportDialog.currentFolder + "/" + root.window.proposedExportName(format)
                exportDialog.open()
            }
            onImportRequested: importDialog.open()
        }

        CaptureControls {
            Layout.fillWidth: true
            window: root.window
            onLanguagePickerRequested: (direction) => {
                root.window.picker.open(direction, false)
                languagePicker.open()
            }
        }
    }

    Connections {
        target: root.window
        function onSwapSourceRequested() { languagePicker.open() }
    }

    ModelSettingsPopup {
        id: modelSettings
        x: 16; y: 56
        window: root.window
        onImportRequested: importDialog.open()
    }

    AppearancePopup {
        id: appearancePopup
        x: root.width - width - 16; y: 56
        appearance: root.appearance
    }

    LanguagePickerPopup {
        id: languagePicker
        x: 16; y: root.height - height - 120
        picker: root.window.picker
    }

    Dialog {
        id: clearConfirmation
        title: "Clear this conversation?"
        anchors.centerIn: parent
        modal: true
        footer: DialogButtonBox {
            Button {
                text: "Clear conversation"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { root.window.clearConversation(); clearConfirmation.close() }
            }
            Button {
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: clearConfirmation.close()
            }
        }
    }

    Dialog {
        id: exportAlert
        title: "Couldn’t save the transcript"
        anchors.centerIn: parent
        modal: true
        visible: root.window.exportError.length > 0
        standardButtons: Dialog.Ok
        onClosed: root.window.dismissExportError()
        Label { text: root.window.exportError; wrapMode: Text.Wrap; width: 360 }
    }

    FileDialog {
        id: exportDialog
        property string format: "text"
        title: "Save transcript"
        fileMode: FileDialog.SaveFile
        nameFilters: format === "srt" || format === "bilingualSubtitles" ? ["Subtitles (*.srt)"] : ["Text (*.txt)"]
        onAccepted: root.window.exportTranscript(format, selectedFile)
    }

    FileDialog {
        id: importDialog
        title: "Import " + root.window.whisperModelTitle
        fileMode: FileDialog.OpenFile
        nameFilters: ["Whisper models (*.bin)", "All files (*)"]
        onAccepted: root.window.importModel(selectedFile)
    }

    ConversationSummaryView {
        anchors.centerIn: parent
        summary: root.window.summary
        onDone: root.window.closeSummary()
    }
}
