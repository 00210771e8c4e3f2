import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// The participants of this conversation: add, rename, recolour, hide from
// the floating captions and remove. The rules are the model's.
ColumnLayout {
    id: roster

    required property ParticipantsModel participants
    required property SavedVoicesModel savedVoices
    signal savedVoicesRequested()

    spacing: 12

    RowLayout {
        Layout.fillWidth: true
        Text {
            text: "Participants"
            color: Ink.primary
            font.pixelSize: 14
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { Layout.fillWidth: true }
        DeskButton {
            objectName: "savedVoicesButton"
            text: "Saved voices…"
            onClicked: roster.savedVoicesRequested()
        }
    }

    Text {
        Layout.fillWidth: true
        text: roster.participants.explanation
        color: Ink.muted
        font.pixelSize: 11
        wrapMode: Text.WordWrap
    }

    ListView {
        id: list
        objectName: "participantList"
        Layout.fillWidth: true
        Layout.preferredHeight: roster.participants.listHeight
        visible: roster.participants.count > 0
        clip: true
        spacing: 7
        boundsBehavior: Flickable.StopAtBounds
        // Rows are kept while the count stays, so a row being renamed keeps
        // its field and focus while the conversation changes.
        model: roster.participants.count
        ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
        Accessible.role: Accessible.List
        Accessible.name: "Participants"
        delegate: ParticipantRow {
            required property int index
            width: list.width - 12
            participants: roster.participants
            participant: roster.participants.participants[index] ?? ({})
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TextField {
            id: nameField
            objectName: "participantNameField"
            Layout.fillWidth: true
            placeholderText: "Participant name"
            text: roster.participants.proposed
            color: Ink.primary
            placeholderTextColor: Ink.muted
            font.pixelSize: 12
            focus: true
            Accessible.name: "Participant name"
            background: Rectangle {
                radius: 6; color: Ink.field
                border.width: 1; border.color: nameField.activeFocus ? Ink.lilac : Ink.edge
            }
            onTextEdited: roster.participants.proposed = text
            onAccepted: roster.participants.add()
        }
        DeskButton {
            objectName: "addParticipantButton"
            text: "Add"
            enabled: roster.participants.canAdd
            onClicked: { roster.participants.add(); nameField.forceActiveFocus() }
        }
    }

    ConfirmationDialog {
        id: removal
        objectName: "removalDialog"
        title: roster.participants.removalTitle
        message: "Their name will be removed from captions in this conversation."
        actionText: "Remove participant"
        actionObjectName: "confirmRemovalButton"
        safeObjectName: "cancelRemovalButton"
        onConfirmed: roster.participants.confirmRemoval()
        onDismissed: roster.participants.dismissRemoval()
    }
    // The confirmation follows the model's pending removal.
    Connections {
        target: roster.participants
        function onChanged() {
            if (roster.participants.removalPending && !removal.visible) removal.open()
            else if (!roster.participants.removalPending && removal.visible) removal.close()
        }
    }
}
