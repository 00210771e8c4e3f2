import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// One participant of the roster: its colour menu, name, floating captions
// switch, rename and remove buttons, or its name field while renaming.
Item {
    id: row

    required property ParticipantsModel participants
    required property var participant
    readonly property bool renaming: participants.editing.length > 0 && participants.editing === participant.id

    implicitHeight: 25

    RowLayout {
        anchors.fill: parent
        spacing: 8
        visible: row.renaming

        TextField {
            id: renameField
            objectName: "renameField"
            Layout.fillWidth: true
            Layout.preferredHeight: 25
            placeholderText: "Participant name"
            text: row.participants.replacement
            color: Ink.primary
            placeholderTextColor: Ink.muted
            font.pixelSize: 12
            topPadding: 2; bottomPadding: 2
            Accessible.name: "Participant name"
            background: Rectangle {
                radius: 6; color: Ink.field
                border.width: 1; border.color: renameField.activeFocus ? Ink.lilac : Ink.edge
            }
            onTextEdited: row.participants.replacement = text
            onAccepted: if (row.participants.saveName()) renameButton.forceActiveFocus()
            Keys.onEscapePressed: (event) => { row.participants.cancelRename(); event.accepted = true }
        }
        IconButton {
            objectName: "saveNameButton"
            iconSource: "icons/checkmark.svg"
            name: "Save name"
            enabled: row.participants.canSaveName
            onClicked: if (row.participants.saveName()) renameButton.forceActiveFocus()
        }
        IconButton {
            objectName: "cancelRenameButton"
            iconSource: "icons/xmark.svg"
            name: "Cancel rename"
            onClicked: row.participants.cancelRename()
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 8
        visible: !row.renaming

        Button {
            id: colorButton
            objectName: "colorMenuButton"
            implicitWidth: 22; implicitHeight: 22
            padding: 0
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.name: row.participant.colorMenuName ?? ""
            Accessible.description: row.participant.colorName ?? ""
            ToolTip.visible: hovered
            ToolTip.delay: Ink.toolTipDelay
            ToolTip.text: "Change participant color"
            Keys.onReturnPressed: clicked()
            onClicked: colorMenu.popup(colorButton, 0, colorButton.height)
            contentItem: Item {
                Rectangle {
                    anchors.centerIn: parent
                    width: 13; height: 13; radius: 6.5
                    color: row.participant.color ?? Ink.lilac
                }
            }
            background: Rectangle {
                radius: 6
                color: colorButton.hovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent"
                border.width: colorButton.activeFocus ? 1 : 0
                border.color: Ink.lilac
            }
            Menu {
                id: colorMenu
                Repeater {
                    model: row.participants.colorNames
                    MenuItem {
                        required property int index
                        required property string modelData
                        text: modelData
                        checkable: true
                        checked: row.participant.colorIndex === index
                        onTriggered: row.participants.changeColor(row.participant.id, index)
                    }
                }
            }
        }

        Text {
            Layout.fillWidth: true
            text: row.participant.name ?? ""
            color: row.participant.color ?? Ink.primary
            font.pixelSize: 12
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        IconButton {
            objectName: "floatingButton"
            iconSource: row.participant.shows ? "icons/eye.svg" : "icons/eye-slash.svg"
            name: row.participant.floatingName ?? ""
            tip: row.participant.floatingTooltip ?? ""
            Accessible.description: row.participant.floatingValue ?? ""
            onClicked: row.participants.toggleFloating(row.participant.id)
        }
        IconButton {
            id: renameButton
            objectName: "renameButton"
            iconSource: "icons/pencil.svg"
            name: row.participant.renameName ?? ""
            onClicked: {
                row.participants.beginRename(row.participant.id)
                renameField.forceActiveFocus()
                renameField.selectAll()
            }
        }
        IconButton {
            objectName: "removeButton"
            iconSource: "icons/minus-circle.svg"
            name: row.participant.removeName ?? ""
            onClicked: row.participants.askRemoval(row.participant.id)
        }
    }
}
