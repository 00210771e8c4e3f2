import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// A question or an alert over the dimmed window: a title, one sentence and
// its buttons. The safe button ("Cancel", or "OK" for an alert) has the focus
// when it opens, so Return never does harm by accident; Escape is the safe
// button too.
Dialog {
    id: dialog

    property string message: ""
    // The action ("Clear conversation"); none for an alert.
    property string actionText: ""
    property string safeText: actionText.length > 0 ? "Cancel" : "OK"
    // Names of the two buttons for tests and assistive technologies.
    property string actionObjectName: ""
    property string safeObjectName: ""
    property bool chosen: false
    signal confirmed()
    signal dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 380
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 18
    topPadding: 6
    Overlay.modal: Rectangle { color: Ink.dim }
    background: Rectangle { radius: 12; color: Ink.panel; border.width: 1; border.color: Ink.edge }

    header: Label {
        text: dialog.title
        color: Ink.primary
        font.pixelSize: 14
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
        padding: 18
        bottomPadding: 4
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    contentItem: Label {
        visible: dialog.message.length > 0
        text: dialog.message
        color: Ink.primary
        font.pixelSize: 12
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true; Layout.leftMargin: 18 }
        DeskButton {
            objectName: dialog.actionObjectName
            visible: dialog.actionText.length > 0
            text: dialog.actionText
            onClicked: {
                dialog.chosen = true
                dialog.close()
                dialog.confirmed()
            }
        }
        DeskButton {
            id: safeButton
            objectName: dialog.safeObjectName
            Layout.rightMargin: 18
            Layout.bottomMargin: 16
            text: dialog.safeText
            onClicked: dialog.close()
        }
    }
    onOpened: {
        chosen = false
        safeButton.forceActiveFocus()
    }
    onClosed: if (!chosen) dismissed()
}
