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
    // The keyboard focus ring: a colour no control uses for "on" or "selected".
    readonly property color focus: Qt.rgba(0.48, 0.84, 0.82, 1)
    // Behind a modal dialog.
    readonly property color dim: Qt.rgba(0.02, 0.02, 0.04, 0.55)
    // Tooltips everywhere, the floating panel's included.
    readonly property int toolTipDelay: 600
    // The prominent button's fill.
    readonly property Gradient prominentFill: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Qt.rgba(0.19, 0.43, 0.51, 1) }
        GradientStop { position: 0.5; color: Qt.rgba(0.43, 0.32, 0.86, 1) }
        GradientStop { position: 1; color: Qt.rgba(0.55, 0.28, 0.48, 1) }
    }
}
