import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// One transcript card: time, speaker and languages; the spoken text; the
// translation. Only the latest card reveals new words and carries the cat.
Rectangle {
    id: card

    // Model roles of the transcript.
    required property string time
    required property string labels
    required property string spoken
    required property bool spokenPlaceholder
    required property string translation
    required property bool translationPlaceholder
    required property bool highlighted
    required property bool tracksSource
    required property bool tracksTranslation
    required property string speakerName
    required property color speakerColor
    required property bool hasSpeaker
    required property string speakerValue
    required property string lineId
    required property bool latest
    required property int index
    property TranscriptModel transcript: null
    property bool showsSpeakers: false
    property ParticipantsModel participants: null
    property bool reduceMotion: false

    implicitHeight: content.implicitHeight + 20
    radius: 11
    color: Ink.card
    // The list gives its current card the keyboard.
    focus: ListView.isCurrentItem
    Accessible.role: Accessible.ListItem
    Accessible.name: card.spoken + ". " + card.translation
    Accessible.focusable: true
    Accessible.focused: activeFocus

    function copyCaption() { if (card.transcript) card.transcript.copyCaption(card.index) }
    function copyTranslation() { if (card.transcript) card.transcript.copyTranslation(card.index) }
    function openCopyMenu() { copyMenu.popup(card, 14, 20) }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))
                || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            openCopyMenu()
            event.accepted = true
        } else if (event.matches(StandardKey.Copy)) {
            copyCaption()
            event.accepted = true
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: card.openCopyMenu()
    }
    DeskMenu {
        id: copyMenu
        objectName: "cardCopyMenu"
        MenuEntry {
            objectName: "copyCaptionItem"
            text: "Copy caption"
            shortcutText: "Ctrl+C"
            enabled: !card.spokenPlaceholder
            onTriggered: card.copyCaption()
        }
        MenuEntry {
            objectName: "copyTranslationItem"
            text: "Copy translation"
            enabled: !card.translationPlaceholder
            onTriggered: card.copyTranslation()
        }
    }
    FocusRing { shown: card.activeFocus; cornerRadius: 11 }

    Rectangle {
        width: 1.5
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        color: Ink.lilac
    }

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 10
        spacing: 4

        RowLayout {
            spacing: 8
            Text {
                text: card.time
                color: Ink.muted
                font.pixelSize: 10
                font.family: "monospace"
            }
            CaptionSpeakerMenu {
                visible: card.showsSpeakers && card.participants !== null
                participants: card.participants
                lineId: card.lineId
                hasSpeaker: card.hasSpeaker
                speakerName: card.speakerName
                speakerColor: card.speakerColor
                speakerValue: card.speakerValue
            }
            Item { Layout.fillWidth: true }
            Text {
                text: card.labels
                color: Ink.muted
                font.pixelSize: 10
            }
        }

        TrackedCaptionText {
            Layout.fillWidth: true
            visible: !card.spokenPlaceholder
            text: card.spoken
            fontSize: 13
            color: Ink.primary
            animatesAppends: card.latest
            tracksLatestWord: card.tracksSource
            reduceMotion: card.reduceMotion
            Accessible.role: Accessible.StaticText
            Accessible.name: card.spoken
        }
        Text {
            visible: card.spokenPlaceholder
            text: card.spoken
            color: Ink.muted
            font.pixelSize: 12
            font.italic: true
        }

        TrackedCaptionText {
            Layout.fillWidth: true
            visible: !card.translationPlaceholder
            text: card.translation
            fontSize: 16
            font.weight: Font.Medium
            color: card.highlighted ? Ink.lilac : Ink.muted
            animatesAppends: card.latest
            tracksLatestWord: card.tracksTranslation
            reduceMotion: card.reduceMotion
            Accessible.role: Accessible.StaticText
            Accessible.name: card.translation
        }
        Text {
            visible: card.translationPlaceholder
            text: card.translation
            color: Ink.muted
            font.pixelSize: 12
            font.italic: true
        }
    }
}
