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

    SmallSwitch {
        id: voices
        objectName: "voicesSwitch"
        text: "Voices"
        checked: control.participants.voicesEnabled
        enabled: control.participants.canToggleVoices
        Layout.minimumWidth: implicitWidth
        ToolTip.visible: hovered
        ToolTip.delay: Ink.toolTipDelay
        ToolTip.text: control.participants.voicesTooltip
        onToggled: control.participants.setVoicesEnabled(checked)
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
