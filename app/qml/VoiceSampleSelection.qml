import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// Choosing this conversation's captions of one speaker to remember as a new
// voice, or to add to a saved one.
ColumnLayout {
    id: sheet

    required property SavedVoicesModel voices
    readonly property bool creating: voices.creating

    spacing: 10

    Text {
        text: sheet.voices.heading
        color: Ink.primary
        font.pixelSize: 14
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        Layout.fillWidth: true
        text: "Choose at least six seconds of clear speech from one person. Saving stores a numerical voice signature on this computer."
        color: Ink.muted
        font.pixelSize: 11
        wrapMode: Text.WordWrap
    }
    VoiceProfileFields {
        id: fields
        Layout.fillWidth: true
        visible: sheet.creating
        voices: sheet.voices
    }

    Text {
        Layout.fillWidth: true
        visible: sheet.voices.candidates.length === 0
        text: "Turn on Voices before a conversation. Completed captions with consistent speech appear here."
        color: Ink.muted
        font.pixelSize: 12
        wrapMode: Text.WordWrap
    }
    ListView {
        id: list
        objectName: "candidateList"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 220)
        visible: sheet.voices.candidates.length > 0
        clip: true
        spacing: 4
        boundsBehavior: Flickable.StopAtBounds
        model: sheet.voices.candidates.length
        ScrollBar.vertical: ScrollBar {}
        delegate: CheckBox {
            id: candidate
            required property int index
            readonly property var entry: sheet.voices.candidates[index] ?? ({})
            objectName: "candidate" + index
            width: list.width - 12
            checked: entry.checked ?? false
            enabled: entry.enabled ?? false
            focusPolicy: Qt.StrongFocus
            text: entry.text ?? ""
            Accessible.name: text
            Accessible.description: entry.detail ?? ""
            onToggled: sheet.voices.setChecked(entry.id, checked)
            Keys.onReturnPressed: { toggle(); toggled() }
            contentItem: Column {
                leftPadding: candidate.indicator.width + 6
                spacing: 1
                opacity: candidate.enabled ? 1 : 0.45
                Text {
                    width: candidate.width - candidate.indicator.width - 8
                    text: candidate.text
                    color: Ink.primary
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
                Text {
                    text: candidate.entry.detail ?? ""
                    color: Ink.muted
                    font.pixelSize: 10
                }
            }
        }
    }

    Text {
        objectName: "secondsSelected"
        text: sheet.voices.secondsText
        color: Ink.muted
        font.pixelSize: 11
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
            objectName: "saveSelectionButton"
            text: sheet.voices.saveTitle
            prominent: true
            enabled: sheet.voices.canSave
            onClicked: sheet.voices.save()
        }
    }
}
