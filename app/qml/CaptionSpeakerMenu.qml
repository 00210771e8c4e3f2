import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// A card's speaker: who said it, and a menu to assign a participant by hand.
// The entries come from the model each time the menu opens.
Button {
    id: speaker

    required property ParticipantsModel participants
    required property string lineId
    required property bool hasSpeaker
    required property string speakerName
    required property color speakerColor
    required property string speakerValue

    objectName: "speakerButton"
    padding: 0
    implicitHeight: 16
    Layout.maximumWidth: hasSpeaker ? 96 : 18
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.name: "Assign speaker"
    Accessible.description: speakerValue
    ToolTip.visible: hovered
    ToolTip.delay: Ink.toolTipDelay
    ToolTip.text: "Manually assign a participant to this caption"
    Keys.onReturnPressed: clicked()
    onClicked: openMenu()

    function openMenu() {
        while (menu.count > 0) {
            const item = menu.takeItem(0)
            if (item) item.destroy()
        }
        const entries = participants.menuEntries(lineId)
        for (let i = 0; i < entries.length; ++i) {
            const entry = entries[i]
            if (entry.separator) {
                menu.addItem(separator.createObject(null))
            } else {
                menu.addItem(entryItem.createObject(null, {
                    text: entry.title, kind: entry.kind, participant: entry.participant,
                    enabled: entry.choosable, checkable: entry.checkable, checked: entry.checked }))
            }
        }
        menu.popup(speaker, 0, speaker.height + 2)
    }

    contentItem: Row {
        spacing: 4
        clip: true
        Image {
            visible: !speaker.hasSpeaker
            anchors.verticalCenter: parent.verticalCenter
            width: 14; height: 14
            sourceSize.width: 28; sourceSize.height: 28
            source: Resources.folder + "icons/person-plus.svg"
        }
        // person.fill, in the speaker's colour.
        Item {
            visible: speaker.hasSpeaker
            anchors.verticalCenter: parent.verticalCenter
            width: 9; height: 10
            Rectangle { x: 2; y: 0; width: 5; height: 5; radius: 2.5; color: speaker.speakerColor }
            Rectangle { x: 0; y: 5.5; width: 9; height: 4.5; radius: 2.2; color: speaker.speakerColor }
        }
        Text {
            visible: speaker.hasSpeaker
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 96 - 13)
            text: speaker.speakerName
            color: speaker.speakerColor
            font.pixelSize: 10
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
    }
    background: Rectangle {
        radius: 4
        color: speaker.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        border.width: speaker.activeFocus ? 1 : 0
        border.color: Ink.lilac
    }

    Menu {
        id: menu
        objectName: "speakerMenu"
        // The arrow keys move the highlight, but Qt leaves the keyboard focus
        // on the menu's list now and then, where Return, Enter and Space do
        // nothing: keep it on the highlighted entry.
        onCurrentIndexChanged: {
            const item = itemAt(currentIndex)
            if (item) item.forceActiveFocus()
        }
    }
    Component {
        id: entryItem
        MenuItem {
            id: entry
            property string kind
            property string participant
            onTriggered: speaker.participants.chooseSpeaker(speaker.lineId, kind, participant)
            // Return and Enter choose the highlighted entry as Space does: the
            // menu's own handling of them is not dependable across Qt versions.
            function choose() {
                if (!enabled) return
                entry.triggered()
                menu.close()
            }
            Keys.onReturnPressed: choose()
            Keys.onEnterPressed: choose()
        }
    }
    Component {
        id: separator
        MenuSeparator {}
    }
}
