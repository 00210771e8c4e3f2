import QtQuick
import QtQuick.Controls
import Ondine

// The floating captions panel: the spoken-language lane above, the
// translation below, in large type over a dark translucent background. What
// it shows and where it sits is decided by `view` and the panel's owner.
Window {
    id: panel

    required property FloatingSubtitlesModel view
    readonly property color sourceColor: Qt.rgba(0.87, 0.85, 0.91, 1)
    readonly property color translationColor: Qt.rgba(0.88, 0.77, 0.99, 1)
    property bool hovering: hover.hovered

    color: "transparent"
    // Tooltips as in the main window.
    palette.toolTipBase: Ink.panel
    palette.toolTipText: Ink.primary

    HoverHandler { id: hover }

    Rectangle {
        id: background
        anchors.fill: parent
        // Without a compositor nothing shows through: the panel is opaque,
        // with square corners rather than black ones.
        radius: panel.view.composited ? 15 : 0
        opacity: panel.view.composited ? panel.view.backgroundOpacity : 1
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Qt.rgba(0.067, 0.12, 0.145, 1) }
            GradientStop { position: 0.5; color: Qt.rgba(0.08, 0.071, 0.105, 1) }
            GradientStop { position: 1; color: Qt.rgba(0.126, 0.09, 0.141, 1) }
        }
    }

    // The content measures itself; the owner fits the panel to it.
    Item {
        id: content
        objectName: "panelContent"
        width: panel.width
        implicitHeight: header.height + (panel.view.show ? lanes.y - header.height + lanes.implicitHeight + 9
                                                          : status.y - header.height + status.implicitHeight + 9)
        onImplicitHeightChanged: panel.view.reportContentHeight(implicitHeight)
        Component.onCompleted: panel.view.reportContentHeight(implicitHeight)

        Item {
            id: header
            width: parent.width
            height: 24

            MouseArea {
                id: dragArea
                anchors.fill: parent
                visible: !panel.view.expanded
                cursorShape: Qt.OpenHandCursor
                hoverEnabled: true
                Accessible.ignored: true
                onPressed: panel.startSystemMove()
                ToolTip.visible: containsMouse && !pressed
                ToolTip.delay: Ink.toolTipDelay
                ToolTip.text: "Drag floating captions"
            }

            Rectangle {
                width: 36; height: 3; radius: 1.5
                x: (parent.width - width) / 2; y: 6
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Qt.rgba(0.48, 0.84, 0.82, 1) }
                    GradientStop { position: 1; color: Qt.rgba(0.88, 0.64, 0.86, 1) }
                }
            }

            Image {
                id: brand
                x: 24; y: 4
                width: 18; height: 18
                sourceSize.width: 36; sourceSize.height: 36
                source: Resources.folder + "icons/ondine.svg"
                Accessible.ignored: true
            }

            ReadingCatMarker {
                visible: panel.view.showsRestingCat
                x: brand.x + brand.width + 8; y: 4
                width: 17; height: 17
                walking: false
                reduceMotion: panel.view.reduceMotion
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 24
                y: 2
                spacing: 4

                PanelButton {
                    width: 24; height: 21
                    iconSource: "icons/xmark.svg"; iconSize: 10
                    label: "Close floating captions"
                    opacity: panel.hovering || activeFocus ? 1 : 0
                    tint: panel.sourceColor
                    onClicked: panel.view.close()
                }
                PanelButton {
                    width: 20; height: 22
                    iconSource: panel.view.expanded ? "icons/restore.svg" : "icons/viewfinder.svg"; iconSize: 14
                    label: panel.view.expanded ? "Restore floating captions" : "Expand floating captions"
                    tint: panel.sourceColor
                    onClicked: panel.view.toggleExpanded()
                }
            }
        }

        Column {
            id: lanes
            x: 24
            y: header.height + panel.view.contentInset
            width: parent.width - 48
            spacing: 8
            opacity: panel.view.show ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { enabled: !panel.view.reduceMotion; NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }

            Text {
                visible: panel.view.showsSpeaker
                text: panel.view.speakerName
                color: panel.view.speakerColor
                font.pixelSize: Math.round(21 * panel.view.textScale)
                font.weight: Font.Medium
                elide: Text.ElideRight
                width: parent.width
            }

            FloatingLane {
                width: parent.width
                lane: panel.view.sourceLane
                laneColor: panel.sourceColor
                isSource: true
                reduceMotion: panel.view.reduceMotion
            }

            Text {
                visible: panel.view.showsTranslationIssue
                width: parent.width
                text: "Translation unavailable"
                color: panel.translationColor
                opacity: 0.72
                font.pixelSize: Math.round(17 * panel.view.textScale)
                font.italic: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.description: panel.view.translationIssue
                HoverHandler { id: issueHover }
                ToolTip.visible: issueHover.hovered
                ToolTip.text: panel.view.translationIssue
            }

            FloatingLane {
                visible: !panel.view.showsTranslationIssue
                width: parent.width
                lane: panel.view.translationLane
                laneColor: panel.translationColor
                isSource: false
                reduceMotion: panel.view.reduceMotion
            }
        }

        Text {
            id: status
            x: 24
            y: header.height + panel.view.statusInset
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            text: panel.view.statusText
            color: panel.sourceColor
            opacity: panel.view.show ? 0 : 0.9
            visible: opacity > 0
            Behavior on opacity { enabled: !panel.view.reduceMotion; NumberAnimation { duration: 120; easing.type: Easing.OutQuad } }
            font.pixelSize: 16
            font.italic: true
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    // Widens the panel; the height always follows the content.
    MouseArea {
        id: grip
        visible: !panel.view.expanded
        width: 16; height: 16
        anchors.right: parent.right; anchors.bottom: parent.bottom
        anchors.rightMargin: 1; anchors.bottomMargin: 1
        cursorShape: Qt.SizeHorCursor
        hoverEnabled: true
        Accessible.ignored: true
        ToolTip.visible: containsMouse && !pressed
        ToolTip.delay: Ink.toolTipDelay
        ToolTip.text: "Resize floating captions"
        onPressed: (mouse) => panel.view.beginGripDrag(mapToGlobal(mouse.x, mouse.y).x)
        onPositionChanged: (mouse) => { if (pressed) panel.view.dragGrip(mapToGlobal(mouse.x, mouse.y).x) }

        Repeater {
            // A small triangle of 2 × 2 squares in the corner.
            model: [[10, 4], [10, 7], [7, 7], [10, 10], [7, 10], [4, 10]]
            Rectangle {
                x: modelData[0]; y: modelData[1]
                width: 2; height: 2
                color: "white"
                opacity: 0.65
            }
        }
    }
}
