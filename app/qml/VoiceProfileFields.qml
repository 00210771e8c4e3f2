import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// A saved voice's name and colour, as both sheets edit them.
ColumnLayout {
    id: fields

    required property SavedVoicesModel voices
    property alias nameField: name

    spacing: 8

    TextField {
        id: name
        objectName: "voiceNameField"
        Layout.fillWidth: true
        placeholderText: "Voice name"
        text: fields.voices.name
        color: Ink.primary
        placeholderTextColor: Ink.muted
        font.pixelSize: 12
        Accessible.name: "Voice name"
        background: Rectangle {
            radius: 6; color: Ink.field
            border.width: 1; border.color: name.activeFocus ? Ink.lilac : Ink.edge
        }
        onTextEdited: fields.voices.name = text
        // Return saves, as the sheet's default button does.
        onAccepted: fields.voices.save()
    }
    RowLayout {
        spacing: 8
        Label { text: "Color"; color: Ink.muted; font.pixelSize: 12 }
        ComboBox {
            id: color
            objectName: "voiceColorPicker"
            Layout.preferredWidth: 140
            model: fields.voices.colorNames
            currentIndex: fields.voices.colorIndex
            focusPolicy: Qt.StrongFocus
            Accessible.name: "Color"
            Accessible.description: currentText
            onActivated: (index) => fields.voices.colorIndex = index
        }
    }
}
