import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// The conversation: its header with the language pair and commands, and the
// transcript of bilingual cards, or what to do next while it is empty.
Rectangle {
    id: view

    required property MainWindowModel window
    required property AppearanceSettings appearance
    signal appearanceRequested(Item button)
    signal clearRequested()
    signal exportRequested(string format)
    signal importRequested()

    radius: 14
    color: Qt.rgba(0.075, 0.083, 0.124, 0.72)
    border.width: 1
    border.color: Ink.edge

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            Column {
                Text {
                    text: "Conversation"
                    color: Ink.primary
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "languagePair"
                    text: view.window.languagePair
                    color: Ink.lilac
                    font.pixelSize: 11
                }
            }
            Item { Layout.fillWidth: true }
            ParticipantsControl {
                participants: view.window.participants
                savedVoices: view.window.savedVoices
            }
            DeskButton {
                text: "Summary"
                enabled: view.window.summaryEnabled
                onClicked: view.window.openSummary()
            }
            DeskButton {
                id: saveButton
                iconSource: "icons/download.svg"
                tip: "Save transcript"
                enabled: view.window.saveEnabled
                onClicked: saveMenu.popup(saveButton, saveButton.width - saveMenu.width, saveButton.height + 4)
                DeskMenu {
                    id: saveMenu
                    MenuEntry { text: "Save as text…"; onTriggered: view.exportRequested("text") }
                    MenuEntry { text: "Save as subtitles (.srt)…"; onTriggered: view.exportRequested("srt") }
                    MenuSeparator {}
                    MenuEntry { text: "Save bilingual text…"; onTriggered: view.exportRequested("bilingualText") }
                    MenuEntry { text: "Save bilingual subtitles…"; onTriggered: view.exportRequested("bilingualSubtitles") }
                }
            }
            DeskButton {
                iconSource: "icons/trash.svg"
                tip: "Clear conversation"
                enabled: view.window.clearEnabled
                onClicked: view.clearRequested()
            }
            DeskButton {
                id: appearanceButton
                iconSource: "icons/palette.svg"
                tip: "Appearance"
                onClicked: view.appearanceRequested(appearanceButton)
            }
            DeskButton {
                iconSource: "icons/pip.svg"
                tip: "Floating captions"
                selected: view.window.floatingOn
                Accessible.description: view.window.floatingValue
                onClicked: view.window.toggleFloatingCaptions()
            }
        }

        // The body: the transcript, or what to do next.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: transcript
                objectName: "transcript"
                anchors.fill: parent
                visible: view.window.body === MainWindowModel.Transcript
                clip: true
                spacing: 8
                model: view.window.transcript
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: "Transcript"
                // The cards are reachable by keyboard: Tab into the list, the
                // arrows from card to card, the menu key for the copy menu.
                activeFocusOnTab: true
                keyNavigationEnabled: true
                highlightFollowsCurrentItem: false
                delegate: BilingualLine {
                    width: ListView.view.width - 12
                    transcript: view.window.transcript
                    showsSpeakers: view.window.identifyVoices
                    participants: view.window.participants
                    reduceMotion: view.appearance.reduceMotion
                }
                // The newest caption stays in view: whenever the transcript
                // grows, even after the reader scrolled up. Once the layout
                // has settled, not in the middle of it.
                onContentHeightChanged: toEnd.restart()
                onCountChanged: toEnd.restart()
                Component.onCompleted: positionViewAtEnd()
                Timer {
                    id: toEnd
                    interval: 0
                    onTriggered: transcript.positionViewAtEnd()
                }
            }

            Text {
                anchors.centerIn: parent
                visible: view.window.body === MainWindowModel.ChooseLanguages
                text: "Choose languages, then Start"
                color: Ink.muted
                font.pixelSize: 11
            }

            Column {
                anchors.centerIn: parent
                visible: view.window.body === MainWindowModel.WaitingForCaption
                spacing: 8
                ReadingCatMarker {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: view.appearance.showCat
                    width: 20; height: 20
                    reduceMotion: view.appearance.reduceMotion
                }
                Text {
                    text: view.window.emptyCaptionStatus
                    color: Ink.muted
                    font.pixelSize: 16
                    font.italic: true
                }
            }

            Rectangle {
                anchors.centerIn: parent
                visible: view.window.body === MainWindowModel.SetUpWhisper
                width: 300
                height: setUp.implicitHeight + 28
                radius: 11
                color: Ink.card
                border.width: 1
                border.color: Ink.edge
                ColumnLayout {
                    id: setUp
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 8
                    Text {
                        text: "Set up Whisper"
                        color: Ink.primary
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    ModelActions {
                        Layout.fillWidth: true
                        Layout.maximumWidth: 250
                        window: view.window
                        onImportRequested: view.importRequested()
                    }
                }
            }
        }
    }
}
