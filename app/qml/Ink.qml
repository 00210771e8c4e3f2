pragma Singleton
import QtQuick

// The main window's palette.
QtObject {
    readonly property color page: Qt.rgba(0.055, 0.061, 0.092, 1)
    readonly property color panel: Qt.rgba(0.075, 0.083, 0.124, 1)
    readonly property color field: Qt.rgba(0.105, 0.114, 0.164, 1)
    readonly property color primary: Qt.rgba(0.95, 0.95, 0.98, 1)
    readonly property color muted: Qt.rgba(0.67, 0.68, 0.76, 1)
    readonly property color lilac: Qt.rgba(0.78, 0.72, 1.0, 1)
    readonly property color violet: Qt.rgba(0.43, 0.32, 0.86, 1)
    readonly property color edge: Qt.rgba(1, 1, 1, 0.09)
    readonly property color card: Qt.rgba(0.105, 0.085, 0.15, 0.94)
}
