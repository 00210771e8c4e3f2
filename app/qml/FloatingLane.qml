import QtQuick
import QtQuick.Controls
import Ondine

// One lane of the floating captions: a box two rows tall where the newest
// row sits at the bottom and older rows slide up and away.
Item {
    id: laneBox

    required property FloatingLaneModel lane
    required property color laneColor
    required property bool isSource
    property bool reduceMotion: false

    implicitHeight: 2 * lane.lineHeight
    clip: true
    onWidthChanged: lane.setWidth(width)
    Component.onCompleted: lane.setWidth(width)
    Accessible.role: Accessible.StaticText
    Accessible.name: lane.accessibleLabel

    Repeater {
        model: laneBox.lane
        delegate: TrackedCaptionText {
            id: row
            // Rows arrive as model roles: text, dimmedPrefix, slot, tracks.
            readonly property real slotY: model.slot * laneBox.lane.lineHeight
            property bool entered: false

            width: laneBox.width
            y: slotY
            text: model.text
            dimmedPrefix: model.dimmedPrefix
            dimmedColor: Qt.rgba(laneBox.laneColor.r, laneBox.laneColor.g, laneBox.laneColor.b, 0.64)
            color: laneBox.laneColor
            font: laneBox.lane.font
            fontSize: laneBox.lane.fontSize
            tracksLatestWord: model.tracks
            reduceMotion: laneBox.reduceMotion
            Accessible.ignored: true

            Behavior on y {
                enabled: row.entered && !laneBox.reduceMotion
                NumberAnimation { duration: 150; easing.type: Easing.OutQuad }
            }
            // A new row enters from one row below.
            Component.onCompleted: {
                if (!laneBox.reduceMotion) y = slotY + laneBox.lane.lineHeight
                entered = true
                y = Qt.binding(() => row.slotY)
            }

            TapHandler {
                enabled: row.showsMarker
                acceptedButtons: Qt.RightButton
                onTapped: copyMenu.popup()
            }
            Menu {
                id: copyMenu
                MenuItem { text: "Copy caption"; onTriggered: row.copyCaption() }
            }
        }
    }

    Text {
        visible: laneBox.lane.empty
        y: laneBox.isSource ? laneBox.lane.lineHeight : 3
        text: laneBox.isSource ? "Listening…" : "Translating…"
        color: laneBox.laneColor
        opacity: 0.72
        font.pixelSize: Math.round(laneBox.lane.fontSize * 0.66)
        font.italic: true
        Accessible.ignored: true
    }
}
