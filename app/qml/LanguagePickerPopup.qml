import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// A language picker: a search field and the matching languages.
Popup {
    id: popup

    required property LanguagePickerModel picker

    width: 280
    height: 360
    margins: 8
    padding: 10
    focus: true
    background: Rectangle { radius: 12; color: Ink.panel; border.width: 1; border.color: Ink.edge }
    onOpened: search.forceActiveFocus()

    Connections {
        target: popup.picker
        function onClosed() { popup.close() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6
        TextField {
            id: search
            objectName: "languageSearch"
            Layout.fillWidth: true
            placeholderText: "Search languages"
            text: popup.picker.query
            Accessible.name: "Search languages"
            onTextEdited: popup.picker.query = text
            Keys.onDownPressed: list.forceActiveFocus()
            Keys.onReturnPressed: if (list.count > 0) popup.picker.choose(0)
        }
        ListView {
            id: list
            objectName: "languageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: popup.picker
            currentIndex: popup.picker.selectedRow
            keyNavigationEnabled: true
            Accessible.role: Accessible.List
            Accessible.name: popup.picker.direction
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property string title
                required property bool selected
                required property int index
                width: list.width
                text: title
                highlighted: ListView.isCurrentItem
                Accessible.name: title
                Accessible.selected: selected
                contentItem: RowLayout {
                    Text {
                        Layout.fillWidth: true
                        text: row.title
                        color: row.selected ? Ink.lilac : Ink.primary
                        font.pixelSize: 12
                    }
                    Image {
                        visible: row.selected
                        width: 12; height: 12
                        sourceSize.width: 24; sourceSize.height: 24
                        source: Resources.folder + "icons/checkmark.svg"
                    }
                }
                background: Rectangle { color: row.highlighted || row.hovered ? Ink.field : "transparent"; radius: 6 }
                onClicked: popup.picker.choose(index)
                Keys.onReturnPressed: popup.picker.choose(index)
                Keys.onSpacePressed: popup.picker.choose(index)
            }
            Text {
                anchors.centerIn: parent
                visible: popup.picker.empty
                text: "No matching languages"
                color: Ink.muted
                font.pixelSize: 12
            }
        }
    }
}
