import QtQuick
import QtQuick.Controls
import Ondine

// Ondine's one main window: the header, the conversation and the capture
// controls, over the controller.
ApplicationWindow {
    id: root

    required property MainWindowModel window
    required property AppearanceSettings appearance

    title: "Ondine"
    width: 930
    height: 582
    visible: true
    color: Qt.rgba(0.055, 0.061, 0.092, 1)

    onClosing: Qt.quit()
}
