import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Ondine

// The summary sheet for one snapshot of the conversation.
Dialog {
    id: sheet

    property SummaryModel summary: null
    signal done()

    modal: true
    visible: summary !== null
    width: 470
    height: 400
    padding: 22
    closePolicy: Popup.CloseOnEscape
    focus: true
    Overlay.modal: Rectangle { color: Ink.dim }
    onClosed: sheet.done()
    // "Done" is the default action: it has the focus when the sheet opens,
    // so Return closes it.
    onOpened: doneButton.forceActiveFocus()
    background: Rectangle { radius: 14; color: Ink.panel; border.width: 1; border.color: Ink.edge }

    header: RowLayout {
        spacing: 8
        Text {
            Layout.leftMargin: 22
            Layout.topMargin: 18
            text: "Session summary"
            color: Ink.primary
            font.pixelSize: 17
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { Layout.fillWidth: true }
        DeskButton {
            id: doneButton
            objectName: "summaryDone"
            Layout.rightMargin: 22
            Layout.topMargin: 18
            prominent: true
            text: "Done"
            onClicked: sheet.close()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Rectangle { Layout.fillWidth: true; height: 1; color: Ink.edge }

        BusyIndicator {
            Layout.alignment: Qt.AlignCenter
            Layout.fillHeight: true
            visible: sheet.summary !== null && !sheet.summary.ready
            running: visible
        }
        Text {
            Layout.alignment: Qt.AlignCenter
            Layout.fillHeight: true
            visible: sheet.summary !== null && sheet.summary.ready && sheet.summary.empty
            text: "Completed captions will appear in your summary."
            color: Ink.muted
            verticalAlignment: Text.AlignVCenter
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: sheet.summary !== null && sheet.summary.ready && !sheet.summary.empty
            clip: true
            ColumnLayout {
                width: sheet.availableWidth - 16
                spacing: 20
                Repeater {
                    model: sheet.summary ? sheet.summary.groups : []
                    ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 10
                        Text {
                            text: modelData.title
                            color: Ink.primary
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                        Repeater {
                            model: modelData.lines
                            RowLayout {
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 10
                                Text {
                                    Layout.alignment: Qt.AlignTop
                                    text: "•"
                                    color: Ink.muted
                                    Accessible.ignored: true
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 3
                                    TextEdit {
                                        Layout.fillWidth: true
                                        text: modelData.reading
                                        color: Ink.primary
                                        font.pixelSize: 13
                                        readOnly: true
                                        selectByMouse: true
                                        wrapMode: Text.Wrap
                                    }
                                    TextEdit {
                                        Layout.fillWidth: true
                                        visible: modelData.other.length > 0
                                        text: modelData.other
                                        color: Ink.muted
                                        font.pixelSize: 12
                                        readOnly: true
                                        selectByMouse: true
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        RowLayout {
            visible: sheet.summary !== null && sheet.summary.ready && !sheet.summary.empty
            Layout.alignment: Qt.AlignRight
            spacing: 8
            DeskButton {
                text: sheet.summary && sheet.summary.copied ? "Copied" : "Copy"
                Accessible.name: "Copy summary"
                onClicked: sheet.summary.copy()
            }
            DeskButton {
                text: "Save…"
                Accessible.name: "Save summary"
                onClicked: saveDialog.open()
            }
        }
    }

    FileDialog {
        id: saveDialog
        title: "Save summary"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Text (*.txt)"]
        selectedFile: currentFolder + "/Ondine Summary.txt"
        onAccepted: sheet.summary.save(selectedFile)
    }

    ConfirmationDialog {
        id: saveAlert
        objectName: "summarySaveAlert"
        title: "Couldn’t save the summary"
        message: sheet.summary ? sheet.summary.saveError : ""
        onDismissed: if (sheet.summary) sheet.summary.dismissSaveError()
    }
    Connections {
        target: sheet.summary
        function onSaveErrorChanged() { if (sheet.summary && sheet.summary.saveError.length > 0) saveAlert.open() }
    }
}
