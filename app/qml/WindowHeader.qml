import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// The window's header: the icon, the name and version, "Models" and the gear menu.
RowLayout {
    id: header

    required property MainWindowModel window
    signal modelsRequested()
    signal appearanceRequested()

    spacing: 10

    Image {
        Layout.preferredWidth: 28; Layout.preferredHeight: 28
        sourceSize: Qt.size(56, 56)
        source: ondineResources + "icons/ondine.svg"
        Accessible.ignored: true
    }
    Text {
        text: "Ondine"
        color: Ink.primary
        font.pixelSize: 19
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Text {
        text: "v" + header.window.version
        color: Ink.muted
        font.pixelSize: 10
        Layout.alignment: Qt.AlignBottom
        Layout.bottomMargin: 4
        Accessible.role: Accessible.StaticText
        Accessible.name: "Version " + header.window.version
    }
    Item { Layout.fillWidth: true }
    DeskButton {
        text: "Models"
        enabled: header.window.modelsEnabled
        onClicked: header.modelsRequested()
    }
    DeskButton {
        id: gear
        iconSource: "icons/gear.svg"
        tip: "Settings"
        Accessible.name: "Settings"
        onClicked: gearMenu.popup(gear, 0, gear.height)
        Menu {
            id: gearMenu
            MenuItem {
                text: "Try sample"
                enabled: header.window.trySampleMenuEnabled
                onTriggered: header.window.trySample()
            }
            MenuItem {
                text: "Appearance…"
                onTriggered: header.appearanceRequested()
            }
        }
    }
}
