import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// The conversation header's "Voices" switch and the participants button,
// which opens the roster below it.
RowLayout {
    id: control

    required property ParticipantsModel participants
    required property SavedVoicesModel savedVoices
    property alias showsPeople: roster.visible

    spacing: 8

    Switch {
        id: voices
        objectName: "voicesSwitch"
        text: "Voices"
        checked: control.participants.voicesEnabled
        enabled: control.participants.canToggleVoices
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        padding: 0
        Layout.minimumWidth: implicitWidth
        Accessible.name: "Voices"
        ToolTip.visible: hovered
        ToolTip.delay: 600
        ToolTip.text: control.participants.voicesTooltip
        onToggled: control.participants.setVoicesEnabled(checked)
        Keys.onReturnPressed: toggle(), toggled()
        indicator: Rectangle {
            x: 0
            anchors.verticalCenter: parent.verticalCenter
            width: 26; height: 15; radius: 7.5
            color: voices.checked ? Ink.violet : Ink.field
            border.width: 1
            border.color: voices.activeFocus ? Ink.lilac : Ink.edge
            opacity: voices.enabled ? 1 : 0.5
            Rectangle {
                x: voices.checked ? parent.width - width - 2 : 2
                anchors.verticalCenter: parent.verticalCenter
                width: 11; height: 11; radius: 5.5
                color: Ink.primary
            }
        }
        contentItem: Text {
            leftPadding: 32
            text: voices.text
            color: voices.enabled ? Ink.primary : Ink.muted
            font.pixelSize: 11
            elide: Text.ElideNone
            verticalAlignment: Text.AlignVCenter
        }
    }

    IconButton {
        id: peopleButton
        objectName: "participantsButton"
        implicitWidth: 26
        implicitHeight: 25
        iconSource: "icons/people.svg"
        name: "Participants"
        tip: "Manage conversation participants"
        plateOpacity: 0.07
        onClicked: roster.visible ? roster.close() : roster.open()

        Popup {
            id: roster
            objectName: "rosterPopup"
            y: peopleButton.height + 6
            x: peopleButton.width - width
            width: 338
            padding: 15
            focus: true
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            background: Rectangle { radius: 12; color: Ink.panel; border.width: 1; border.color: Ink.edge }
            onAboutToShow: control.participants.resetRoster()
            contentItem: ParticipantRoster {
                participants: control.participants
                savedVoices: control.savedVoices
                onSavedVoicesRequested: savedVoicesDialog.open()
            }
        }
    }

    SavedVoicesView {
        id: savedVoicesDialog
        voices: control.savedVoices
    }
}
