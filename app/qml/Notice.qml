import QtQuick
import QtQuick.Layouts
import Ondine

// One notice of the controller, with an information symbol.
RowLayout {
    id: notice
    property string text: ""
    visible: text.length > 0
    spacing: 6
    Layout.fillWidth: true

    Image {
        Layout.preferredWidth: 12; Layout.preferredHeight: 12
        sourceSize.width: 24; sourceSize.height: 24
        source: Resources.folder + "icons/info.svg"
        Accessible.ignored: true
    }
    Text {
        Layout.fillWidth: true
        text: notice.text
        color: Ink.muted
        font.pixelSize: 11
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
