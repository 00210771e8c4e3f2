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
        delegate: Item {
            id: row
            // The lane's roles.
            required property string text
            required property string dimmedPrefix
            required property int slot
            required property bool tracks
            readonly property real slotY: slot * laneBox.lane.lineHeight
            property bool entered: false

            width: laneBox.width
            height: caption.implicitHeight
            y: slotY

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

            TrackedCaptionText {
                id: caption
                width: parent.width
                text: row.text
                dimmedPrefix: row.dimmedPrefix
                dimmedColor: Qt.rgba(laneBox.laneColor.r, laneBox.laneColor.g, laneBox.laneColor.b, 0.64)
                color: laneBox.laneColor
                font: laneBox.lane.font
                fontSize: laneBox.lane.fontSize
                tracksLatestWord: row.tracks
                reduceMotion: laneBox.reduceMotion
                Accessible.ignored: true
            }

            TapHandler {
                enabled: caption.showsMarker
                acceptedButtons: Qt.RightButton
                onTapped: copyMenu.popup()
            }
            DeskMenu {
                id: copyMenu
                MenuEntry { text: "Copy caption"; onTriggered: caption.copyCaption() }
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
