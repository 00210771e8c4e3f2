import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// The saved voices: matching on or off, the voices with their samples, and
// remembering a new one. Every change goes through the store.
Dialog {
    id: dialog

    required property SavedVoicesModel voices

    objectName: "savedVoicesDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    modal: true
    focus: true
    padding: 16
    closePolicy: Popup.CloseOnEscape
    background: Rectangle { radius: 12; color: Ink.panel; border.width: 1; border.color: Ink.edge }
    onAboutToShow: voices.open()
    onClosed: voices.closeSheet()

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Saved voices"
                color: Ink.primary
                font.pixelSize: 17
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            DeskButton {
                objectName: "savedVoicesDone"
                text: "Done"
                onClicked: dialog.close()
            }
        }

        SmallSwitch {
            objectName: "matchingSwitch"
            text: "Match saved voices"
            labelSize: 12
            checked: dialog.voices.matching
            onToggled: dialog.voices.setMatching(checked)
        }
        Text {
            Layout.fillWidth: true
            text: "With Voices on, clear speech can be labeled with a saved name in future conversations."
            color: Ink.muted
            font.pixelSize: 11
            wrapMode: Text.WordWrap
        }

        Text {
            visible: dialog.voices.count === 0
            text: "No saved voices"
            color: Ink.muted
            font.pixelSize: 12
        }
        ListView {
            id: list
            objectName: "voiceList"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 180)
            visible: dialog.voices.count > 0
            clip: true
            spacing: 6
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.voices.count
            ScrollBar.vertical: ScrollBar {}
            delegate: RowLayout {
                id: voiceRow
                required property int index
                readonly property var voice: dialog.voices.profiles[index] ?? ({})
                width: list.width - 12
                spacing: 8
                Rectangle { width: 10; height: 10; radius: 5; color: voiceRow.voice.color ?? Ink.lilac }
                Text {
                    Layout.fillWidth: true
                    text: voiceRow.voice.name ?? ""
                    color: Ink.primary
                    font.pixelSize: 12
                    elide: Text.ElideRight
                }
                DeskButton {
                    objectName: "addSampleButton"
                    text: "Add sample"
                    enabled: voiceRow.voice.addSampleEnabled ?? false
                    onClicked: dialog.voices.openAdd(voiceRow.voice.id)
                }
                IconButton {
                    objectName: "editVoiceButton"
                    iconSource: "icons/pencil.svg"
                    name: voiceRow.voice.editHelp ?? ""
                    tip: name
                    onClicked: dialog.voices.openEdit(voiceRow.voice.id)
                }
                IconButton {
                    objectName: "forgetVoiceButton"
                    iconSource: "icons/trash.svg"
                    name: voiceRow.voice.forgetHelp ?? ""
                    tip: name
                    onClicked: dialog.voices.askForget(voiceRow.voice.id)
                }
            }
        }

        Text {
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.voices.message
            color: "orange"
            font.pixelSize: 11
            wrapMode: Text.WordWrap
        }
        DeskButton {
            objectName: "rememberVoiceButton"
            text: "Remember a voice…"
            enabled: dialog.voices.rememberEnabled
            onClicked: dialog.voices.openCreate()
        }
    }

    // The sheet over the list: the sample selection or the editor.
    Dialog {
        id: sheet
        objectName: "voiceSheet"
        parent: dialog.parent
        anchors.centerIn: parent
        width: dialog.voices.editing ? 340 : 438
        modal: true
        focus: true
        padding: 16
        closePolicy: Popup.CloseOnEscape
        background: Rectangle { radius: 12; color: Ink.panel; border.width: 1; border.color: Ink.edge }
        onClosed: dialog.voices.closeSheet()
        contentItem: Loader {
            sourceComponent: dialog.voices.editing ? editor : dialog.voices.sheetOpen ? selection : null
        }
        Component { id: selection; VoiceSampleSelection { voices: dialog.voices } }
        Component { id: editor; VoiceProfileEditor { voices: dialog.voices } }
    }

    ConfirmationDialog {
        id: forget
        objectName: "forgetDialog"
        parent: dialog.parent
        title: dialog.voices.forgetTitle
        message: "This removes the saved voice signature from this computer."
        actionText: "Forget voice"
        actionObjectName: "confirmForgetButton"
        safeObjectName: "cancelForgetButton"
        onConfirmed: dialog.voices.confirmForget()
        onDismissed: dialog.voices.dismissForget()
    }

    // The sheet and the confirmation follow the model.
    Connections {
        target: dialog.voices
        function onChanged() {
            const sheetWanted = dialog.voices.sheetOpen
            if (sheetWanted && !sheet.visible) sheet.open()
            else if (!sheetWanted && sheet.visible) sheet.close()
            if (dialog.voices.forgetPending && !forget.visible) forget.open()
            else if (!dialog.voices.forgetPending && forget.visible) forget.close()
        }
    }
}
