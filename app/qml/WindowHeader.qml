import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ondine

// The window's header: the icon, the name and version, "Models" and the gear menu.
RowLayout {
    id: header

    required property MainWindowModel window
    signal modelsRequested(Item button)
    signal appearanceRequested(Item button)

    spacing: 10

    Image {
        Layout.preferredWidth: 28; Layout.preferredHeight: 28
        sourceSize.width: 56; sourceSize.height: 56
        source: Resources.folder + "icons/ondine.svg"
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
        id: models
        text: "Models"
        enabled: header.window.modelsEnabled
        onClicked: header.modelsRequested(models)
    }
    DeskButton {
        id: gear
        iconSource: "icons/gear.svg"
        tip: "Settings"
        Accessible.name: "Settings"
        // The menu opens below the gear, its trailing edge on the gear's,
        // so it stays inside the window.
        onClicked: gearMenu.popup(gear, gear.width - gearMenu.width, gear.height + 4)
        DeskMenu {
            id: gearMenu
            objectName: "settingsMenu"
            MenuEntry {
                text: "Try sample"
                enabled: header.window.trySampleMenuEnabled
                onTriggered: header.window.trySample()
            }
            MenuEntry {
                text: "Appearance…"
                onTriggered: header.appearanceRequested(gear)
            }
        }
    }
}
