// The participants roster, the cards' speaker menus and the saved voices
// dialogs as people use them: real QML over a controller with scripted
// engines, driven by the keyboard where a person would use it.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickItem>
#include <QTest>

#include "../voices/Vectors.h"
#include "PanelFixture.h"
#include "voices/SavedVoices.h"

namespace ondine {
namespace {

using testing::PanelFixture;
using testing::processFor;
using testing::processUntil;

QString accessibleText(QQuickItem* item, QAccessible::Text which) {
    // Reads one accessible text (name, description and so on) of an item through Qt's
    // accessibility layer. A null item, or one without an interface, gives an empty string, so
    // callers can pass focused() unchecked.
    QAccessibleInterface* accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? accessible->text(which) : QString();
}

// Every helper reads model, window or mainWindow, so each test calls open() first, which creates
// all three.
class ParticipantsGuiTest : public PanelFixture {
protected:
    void open() {
        // Qt's offscreen platform gives every new window the focus, which the
        // floating panel never takes on a real desktop.
        defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
        // Both preferences are set before make(), as the fixture requires for anything scripted in
        // defaults.
        defaults.setBool(PreferenceKeys::identifyVoices, true);
        make();
        ASSERT_NE(openMainWindow(), nullptr);
        mainWindow->requestActivate();
        processFor(50);
    }
    ParticipantsModel& people() { return *window->participants(); }
    SavedVoicesModel& voices() { return *window->savedVoices(); }

    QQuickItem* focused() const { return mainWindow->activeFocusItem(); }
    // Every visible control named `name` for a screen reader, in the window and its popups.
    std::vector<QQuickItem*> named(const QString& name) const {
        // Unlike the main window walk, this starts at the content item's parent when there is one,
        // so controls in popups are found too. It matches by accessible name and accepts any
        // QQuickControl or text input, skipping invisible subtrees.
        std::vector<QQuickItem*> found;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (!item->isVisible()) return;
            const bool control = item->inherits("QQuickControl") || item->inherits("QQuickTextInput");
            if (control && accessibleText(item, QAccessible::Name) == name) found.push_back(item);
            for (QQuickItem* child : item->childItems()) visit(child);
        };
        visit(mainWindow->contentItem()->parentItem() ? mainWindow->contentItem()->parentItem()
                                                       : mainWindow->contentItem());
        return found;
    }
    QQuickItem* one(const QString& name) const {
        // Returns the control only when exactly one visible control carries the name. Zero or
        // several give null, so a non-null check also proves the name is unique.
        const auto found = named(name);
        return found.size() == 1 ? found[0] : nullptr;
    }
    // An item of the window or its popups by its objectName.
    QQuickItem* item(const char* objectName) const {
        QQuickItem* found = nullptr;
        // Searches from the same root as named(), but invisible items are searched too. Once a
        // match is found every later visit returns at once, so the first match in tree order wins.
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (found) return;
            if (item->objectName() == QLatin1String(objectName)) found = item;
            for (QQuickItem* child : item->childItems()) visit(child);
        };
        visit(mainWindow->contentItem()->parentItem() ? mainWindow->contentItem()->parentItem() : mainWindow->contentItem());
        return found;
    }
    // Presses Tab until the control read aloud as `name` has the focus.
    bool tabTo(const QString& name) {
        for (int i = 0; i < 80; ++i) {
            // Matches on what a screen reader reads rather than on QML properties, so names like
            // "Rename Bo" can be reached.
            if (accessibleText(focused(), QAccessible::Name) == name) return true;
            QTest::keyClick(mainWindow, Qt::Key_Tab);
            processFor(5);
        }
        return false;
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(mainWindow, key, modifiers);
        processFor(30);
    }
    void type(const std::string& text) {
        // One key click per character, then a single 30 ms pause for the whole string.
        for (char key : text) QTest::keyClick(mainWindow, key);
        processFor(30);
    }
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        // Clicks the item's centre, mapped to scene coordinates, which for items of a QQuickWindow
        // are the window coordinates QTest expects.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(mainWindow, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        processFor(60);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        // Participants come in ledger order, so the comparisons below also check the order in
        // which they were added.
        for (const auto& p : model->ledger().participants()) result.push_back(p.name);
        return result;
    }
    // Final captions, one per clip, and their line ids.
    std::vector<Uuid> captions(int count, std::uint64_t firstClip = 1) {
        // Sends count final captions for consecutive clips starting at firstClip; count 3 from
        // clip 1 gives "Frase número 1" to "Frase número 3". It returns the ids of every ledger
        // line, not only the new ones.
        for (int i = 0; i < count; ++i) caption(firstClip + i, "Frase número " + std::to_string(firstClip + i));
        processFor(50);
        std::vector<Uuid> ids;
        for (const CaptionLine& line : model->ledger().lines()) ids.push_back(line.id);
        return ids;
    }
    // Evidence for a caption heard from detected speaker `cluster`.
    void hear(const Uuid& line, int cluster, std::size_t voiceAxis, double seconds = 4.0) {
        // Both steps run inside one editLedger call, so the detected-speaker assignment and the
        // voice evidence reach the same ledger together.
        model->editLedger([&](CaptionLedger& ledger) {
            ledger.assignDetectedSpeaker(cluster, line);
            model->savedVoices().receive(testing::evidenceOf(testing::axis(voiceAxis), cluster, seconds), line, ledger);
        });
    }
};

TEST_F(ParticipantsGuiTest, KeyboardAloneAddsRenamesAndRemovesParticipants) {
    open();
    ASSERT_TRUE(tabTo("Participants"));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return find<QObject>("rosterPopup")->property("visible").toBool(); }));
    // The name field has the focus; Return adds, and a refused name stays typed.
    EXPECT_EQ(accessibleText(focused(), QAccessible::Name), QStringLiteral("Participant name"));
    type("Ana");
    press(Qt::Key_Return);
    type("Bo");
    press(Qt::Key_Return);
    type("ANA");
    // "ANA" differs from "Ana" only in case and is refused. It stays proposed in the field and
    // canAdd turns false.
    press(Qt::Key_Return);
    EXPECT_EQ(names(), (std::vector<std::string>{"Ana", "Bo"}));
    EXPECT_EQ(people().proposed(), QStringLiteral("ANA"));
    EXPECT_FALSE(people().canAdd());
    // Ctrl+A selects the refused text, so the next typing replaces it.
    press(Qt::Key_A, Qt::ControlModifier);
    type("Cy");
    press(Qt::Key_Return);
    EXPECT_EQ(names(), (std::vector<std::string>{"Ana", "Bo", "Cy"}));
    EXPECT_EQ(people().proposed(), QString());
    EXPECT_EQ(people().listHeight(), 96);

    // Rename Bo: the field starts with the name; Escape would cancel, Return saves.
    ASSERT_TRUE(tabTo("Rename Bo"));
    press(Qt::Key_Space);
    EXPECT_EQ(accessibleText(focused(), QAccessible::Name), QStringLiteral("Participant name"));
    press(Qt::Key_A, Qt::ControlModifier);
    type("Bob");
    processFor(200);
    windowScreenshot(QStringLiteral("participants-roster-renaming"));
    press(Qt::Key_Return);
    EXPECT_EQ(names(), (std::vector<std::string>{"Ana", "Bob", "Cy"}));
    EXPECT_EQ(people().editing(), QString());

    // Remove Cy: the confirmation asks first; Cancel keeps, confirming removes.
    ASSERT_TRUE(tabTo("Remove Cy"));
    press(Qt::Key_Space);
    // Remove only marks the removal pending and asks first, with Cancel focused, so Space on it
    // keeps all three names.
    ASSERT_TRUE(people().removalPending());
    EXPECT_EQ(find<QObject>("removalDialog")->property("title").toString(), QStringLiteral("Remove Cy?"));
    EXPECT_EQ(accessibleText(focused(), QAccessible::Name), QStringLiteral("Cancel"));
    press(Qt::Key_Space);
    EXPECT_FALSE(people().removalPending());
    EXPECT_EQ(names().size(), 3u);
    ASSERT_TRUE(tabTo("Remove Cy"));
    press(Qt::Key_Space);
    // Shift+Tab from Cancel reaches the confirming button, so removing takes a deliberate move
    // away from the default.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(accessibleText(focused(), QAccessible::Name), QStringLiteral("Remove participant"));
    press(Qt::Key_Space);
    EXPECT_EQ(names(), (std::vector<std::string>{"Ana", "Bob"}));
    EXPECT_FALSE(find<QObject>("removalDialog")->property("visible").toBool());
    // Escape closes the roster.
    ASSERT_TRUE(tabTo("Participant name"));
    // With the focus in the roster's name field, Escape closes the whole roster popup.
    press(Qt::Key_Escape);
    EXPECT_FALSE(find<QObject>("rosterPopup")->property("visible").toBool());
}

TEST_F(ParticipantsGuiTest, AssigningFromACardsMenuChangesTheLineEverywhereAtOnce) {
    open();
    startRun();
    // More captions than the transcript compares on each change, so the
    // oldest card only follows a hand edit if the edit refreshes every card.
    const std::vector<Uuid> lines = captions(static_cast<int>(TranscriptModel::kComparedRows) + 6);
    people().setProposed(QStringLiteral("Ana"));
    people().add();
    people().setProposed(QStringLiteral("Bo"));
    people().add();
    processFor(200);

    // The newest card's menu, by keyboard: Down to "Ana", Return.
    QQuickItem* newest = nullptr;
    // Of all the "Assign speaker" controls, keeps the one whose lineId is the last line's id. Its
    // accessible description reads the line's speaker.
    for (QQuickItem* item : named(QStringLiteral("Assign speaker"))) {
        if (item->property("lineId").toString() == QString::fromStdString(lines.back().toString())) newest = item;
    }
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(accessibleText(newest, QAccessible::Description), QStringLiteral("Unassigned"));
    click(newest);
    QObject* menu = newest->findChild<QObject*>(QStringLiteral("speakerMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(processUntil([&] { return menu->property("opened").toBool(); }));
    processFor(200);
    windowScreenshot(QStringLiteral("caption-speaker-menu"));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_EQ(model->ledger().caption(lines.back())->speaker->name, "Ana");
    processFor(50);
    EXPECT_EQ(accessibleText(newest, QAccessible::Description), QStringLiteral("Ana"));

    // The oldest line, far outside the compared rows, through the same menu entries.
    TranscriptModel& transcript = *window->transcript();
    const QString oldest = QString::fromStdString(lines.front().toString());
    // Row 0 of the transcript model must be the oldest line before it is edited directly.
    ASSERT_EQ(transcript.data(transcript.index(0), TranscriptModel::LineIdRole).toString(), oldest);
    // participants()[1] is Bo, the second participant added.
    const QString bo = QString::fromStdString(model->ledger().participants()[1].id.toString());
    people().chooseSpeaker(oldest, QStringLiteral("participant"), bo);
    EXPECT_EQ(transcript.data(transcript.index(0), TranscriptModel::SpeakerNameRole).toString(), QStringLiteral("Bo"));
    // A stale entry (a participant removed since the menu opened) does nothing.
    people().chooseSpeaker(oldest, QStringLiteral("participant"), QString::fromStdString(Uuid::random().toString()));
    EXPECT_EQ(model->ledger().caption(lines.front())->speaker->name, "Bo");

    // Renaming in the roster shows on every card of that participant at once.
    people().beginRename(bo);
    people().setReplacement(QStringLiteral("Bob"));
    ASSERT_TRUE(people().saveName());
    EXPECT_EQ(transcript.data(transcript.index(0), TranscriptModel::SpeakerNameRole).toString(), QStringLiteral("Bob"));
}

TEST_F(ParticipantsGuiTest, ForgettingAVoiceAsksFirstAndCancelKeepsIt) {
    open();
    startRun();
    const std::vector<Uuid> lines = captions(2);
    hear(lines[0], 1, 0);
    hear(lines[1], 1, 0);
    SavedVoices& store = model->savedVoices();
    // The two lines heard from cluster 1 are saved as one profile named Dee.
    store.remember({lines[0], lines[1]}, "Dee", ParticipantColor::rose, std::nullopt);
    ASSERT_EQ(store.profiles().value().size(), 1u);

    click(find("participantsButton"));
    click(find("savedVoicesButton"));
    // Accepts a dialog that is already open, or else waits for it to open.
    ASSERT_TRUE(find<QObject>("savedVoicesDialog")->property("opened").toBool() ||
                processUntil([&] { return find<QObject>("savedVoicesDialog")->property("opened").toBool(); }));
    QQuickItem* forget = one(QStringLiteral("Forget Dee"));
    ASSERT_NE(forget, nullptr);
    processFor(200);
    windowScreenshot(QStringLiteral("saved-voices"));
    // Forget only marks the profile pending. Cancel clears that and keeps it; the second attempt
    // confirms, empties the store and hides the dialog.
    click(forget);
    ASSERT_TRUE(voices().forgetPending());
    EXPECT_EQ(find<QObject>("forgetDialog")->property("title").toString(), QStringLiteral("Forget Dee?"));
    click(find("cancelForgetButton"));
    EXPECT_FALSE(voices().forgetPending());
    EXPECT_EQ(store.profiles().value().size(), 1u);

    click(one(QStringLiteral("Forget Dee")));
    click(find("confirmForgetButton"));
    EXPECT_TRUE(store.profiles().value().empty());
    EXPECT_FALSE(find<QObject>("forgetDialog")->property("visible").toBool());
}

TEST_F(ParticipantsGuiTest, TheSampleSelectionKeepsToOneClusterAndSavesANamedVoice) {
    open();
    startRun();
    const std::vector<Uuid> lines = captions(3);
    hear(lines[0], 1, 0);
    hear(lines[1], 2, 1, 3.5);
    hear(lines[2], 2, 1, 3.0);

    click(find("participantsButton"));
    click(find("savedVoicesButton"));
    click(find("rememberVoiceButton"));
    ASSERT_EQ(voices().sheet(), QStringLiteral("create"));
    EXPECT_FALSE(voices().canSave());
    QQuickItem* first = item("candidate0");
    QQuickItem* second = item("candidate1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    click(second);  // cluster 2
    // Choosing a cluster 2 sample disables the cluster 1 candidate. Adding candidate2 gives 3.5 +
    // 3.0 = 6.5 seconds.
    EXPECT_FALSE(first->isEnabled());
    click(item("candidate2"));
    EXPECT_EQ(voices().secondsText(), QStringLiteral("6.5 seconds selected"));
    EXPECT_FALSE(voices().canSave());  // no name yet
    click(item("voiceNameField"));
    type("Dee");
    EXPECT_TRUE(voices().canSave());
    processFor(200);
    windowScreenshot(QStringLiteral("voice-sample-selection"));
    // Return in the name field saves, and the sheet becomes an empty string, meaning closed.
    press(Qt::Key_Return);
    EXPECT_EQ(voices().sheet(), QString());
    ASSERT_EQ(model->savedVoices().profiles().value().size(), 1u);
    EXPECT_EQ(model->savedVoices().profiles().value()[0].name, "Dee");
    processFor(50);
    EXPECT_NE(one(QStringLiteral("Forget Dee")), nullptr);
}

TEST_F(ParticipantsGuiTest, ControlsAreReadAloudWithTheirNamesAndValues) {
    open();
    startRun();
    const std::vector<Uuid> lines = captions(1);
    people().setProposed(QStringLiteral("Ana"));
    people().add();
    const QString ana = QString::fromStdString(model->ledger().participants()[0].id.toString());
    // Toggling Ana's floating flag is what makes her switch read Off below.
    people().toggleFloating(ana);
    click(find("participantsButton"));
    processFor(100);

    struct Case {
        const char* name;
        // An empty value skips the description check; *c.value tests its first character.
        const char* value;  // empty: not checked
    };
    const Case cases[] = {
        {"Voices", ""},
        {"Participants", ""},
        {"Color for Ana", "Violet"},
        {"Show Ana in floating captions", "Off"},
        {"Rename Ana", ""},
        {"Remove Ana", ""},
        {"Participant name", ""},
        {"Assign speaker", "Unassigned"},
    };
    for (const Case& c : cases) {
        QQuickItem* item = one(QString::fromUtf8(c.name));
        ASSERT_NE(item, nullptr) << c.name;
        if (*c.value) {
            EXPECT_EQ(accessibleText(item, QAccessible::Description), QString::fromUtf8(c.value)) << c.name;
        }
    }
    // The switch is locked during a run; the roster stays usable.
    EXPECT_FALSE(one(QStringLiteral("Voices"))->isEnabled());
    EXPECT_TRUE(one(QStringLiteral("Rename Ana"))->isEnabled());

    // The saved voices dialog and its editor.
    hear(lines[0], 1, 0, 6.5);
    model->savedVoices().remember({lines[0]}, "Dee", ParticipantColor::teal, std::nullopt);
    click(find("savedVoicesButton"));
    const Case dialogCases[] = {
        {"Done", ""},         {"Match saved voices", ""}, {"Add sample", ""},
        {"Edit Dee", ""},     {"Forget Dee", ""},         {"Remember a voice…", ""},
    };
    for (const Case& c : dialogCases) EXPECT_NE(one(QString::fromUtf8(c.name)), nullptr) << c.name;
    click(one(QStringLiteral("Edit Dee")));
    EXPECT_NE(one(QStringLiteral("Voice name")), nullptr);
    QQuickItem* color = one(QStringLiteral("Color"));
    ASSERT_NE(color, nullptr);
    // The color control's description reads the profile's color name, Teal.
    EXPECT_EQ(accessibleText(color, QAccessible::Description), QStringLiteral("Teal"));
    EXPECT_EQ(people().voicesTooltip(),
              QStringLiteral("Show manually assigned speaker names. Set before starting."));  // no speaker model here
}

}  // namespace
}  // namespace ondine
