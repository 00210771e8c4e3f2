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

    // Quitting, from the menu, Ctrl+Q or the window's close button, ends a
    // run at once.
    function quit() { root.close() }

    menuBar: MenuBar {
        DeskMenu {
            title: "&Captions"
            MenuEntry {
                objectName: "captionsAction"
                text: root.window.actionTitle
                shortcutText: "Ctrl+Return, Ctrl+Shift+R"
                enabled: root.window.captionsActionEnabled
                onTriggered: root.window.toggleCapture()
            }
            MenuEntry {
                text: "Floating captions"
                shortcutText: "Ctrl+Shift+F"
                checkable: true
                checked: root.window.floatingOn
                onTriggered: root.window.setFloatingCaptions(checked)
            }
            MenuEntry {
                text: "Cat tracker"
                checkable: true
                checked: root.appearance.showCat
                onTriggered: root.appearance.showCat = checked
            }
            MenuSeparator {}
            MenuEntry {
                objectName: "quitItem"
                text: "Quit"
                shortcutText: "Ctrl+Q"
                onTriggered: root.quit()
            }
        }
        background: Rectangle { color: Ink.panel }
        delegate: MenuBarItem {
            id: menuBarItem
            Accessible.name: menuBarItem.text.replace("&", "")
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
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: root.quit()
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
            onModelsRequested: (button) => root.openBelow(modelSettings, button)
            onAppearanceRequested: (button) => root.openBelow(appearancePopup, button)
        }

        ConversationView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            window: root.window
            appearance: root.appearance
            onAppearanceRequested: (button) => root.openBelow(appearancePopup, button)
            onClearRequested: clearConfirmation.open()
            onExportRequested: (format) => {
                exportDialog.format = format
                exportDialog.selectedFile = exportDialog.currentFolder + "/" + root.window.proposedExportName(format)
                exportDialog.open()
            }
            onImportRequested: importDialog.open()
        }

        CaptureControls {
            id: captureControls
            objectName: "captureControls"
            Layout.fillWidth: true
            window: root.window
            onLanguagePickerRequested: (direction, field) => {
                root.window.picker.open(direction, false)
                root.openAbove(languagePicker, field)
            }
        }
    }

    // A popover opens at the control that asked for it: below a header
    // button, its trailing edge on the button's; above a field of the
    // capture controls, its leading edge on the field's. Popups keep a margin
    // from the window's edges, so they never leave it.
    function openBelow(popup, button) {
        const at = button.mapToItem(root.contentItem, button.width, button.height)
        popup.x = at.x - popup.width
        popup.y = at.y + 6
        popup.open()
    }
    function openAbove(popup, field) {
        const at = field.mapToItem(root.contentItem, 0, 0)
        popup.x = at.x
        popup.y = at.y - popup.height - 6
        popup.open()
    }

    Connections {
        target: root.window
        function onSwapSourceRequested() { root.openAbove(languagePicker, captureControls.fromField) }
        function onExportErrorChanged() { if (root.window.exportError.length > 0) exportAlert.open() }
    }

    ModelSettingsPopup {
        id: modelSettings
        window: root.window
        onImportRequested: importDialog.open()
    }

    AppearancePopup {
        id: appearancePopup
        appearance: root.appearance
    }

    LanguagePickerPopup {
        id: languagePicker
        picker: root.window.picker
    }

    ConfirmationDialog {
        id: clearConfirmation
        objectName: "clearConfirmation"
        title: "Clear this conversation?"
        actionText: "Clear conversation"
        actionObjectName: "confirmClearButton"
        safeObjectName: "cancelClearButton"
        onConfirmed: root.window.clearConversation()
    }

    ConfirmationDialog {
        id: exportAlert
        objectName: "exportAlert"
        title: "Couldn’t save the transcript"
        message: root.window.exportError
        safeObjectName: "exportAlertOk"
        onDismissed: root.window.dismissExportError()
    }

    FileDialog {
        id: exportDialog
        property string format: "text"
        title: "Save transcript"
        fileMode: FileDialog.SaveFile
        nameFilters: root.window.exportNameFilters(format)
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
