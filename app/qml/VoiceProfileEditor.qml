import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// Renaming or recolouring a saved voice.
ColumnLayout {
    id: sheet

    required property SavedVoicesModel voices

    spacing: 10

    Text {
        text: "Edit saved voice"
        color: Ink.primary
        font.pixelSize: 14
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    VoiceProfileFields {
        id: fields
        Layout.fillWidth: true
        voices: sheet.voices
        Component.onCompleted: fields.nameField.forceActiveFocus()
    }
    Text {
        Layout.fillWidth: true
        visible: text.length > 0
        text: sheet.voices.issue
        color: "orange"
        font.pixelSize: 11
        wrapMode: Text.WordWrap
    }
    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        DeskButton {
            text: "Cancel"
            onClicked: sheet.voices.closeSheet()
        }
        DeskButton {
            objectName: "saveEditButton"
            text: "Save"
            prominent: true
            onClicked: sheet.voices.save()
        }
    }
}
