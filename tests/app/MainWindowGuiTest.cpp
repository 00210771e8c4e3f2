// The main window as people use it: real QML over a controller with
// scripted engines, driven by the keyboard.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include "CaptionSharing.h"
#include "PanelFixture.h"

namespace ondine {
namespace {

using testing::PanelFixture;
using testing::processFor;
using testing::processUntil;

class MainWindowGuiTest : public PanelFixture {
protected:
    // Returns the item holding keyboard focus in the main window, or null when nothing has it;
    // nameOf and the focus checks below accept that null and read it as an empty name.
    QQuickItem* focused() const { return mainWindow->activeFocusItem(); }
    // Labels an item by the first non-empty of its title, text and tip properties, so fields,
    // labelled buttons and icon-only buttons can all be compared by one string. A null item, or
    // one with none of the three set, gives an empty string, because an invalid QVariant converts
    // to an empty QString.
    static QString nameOf(QQuickItem* item) {
        if (!item) return {};
        const QVariant name = item->property("title");  // the fields
        if (name.isValid() && !name.toString().isEmpty()) return name.toString();
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty()) return text.toString();
        return item->property("tip").toString();
    }
    // Presses Tab until the control named `name` has the focus.
    bool tabTo(const QString& name) {
        // The name is checked before each press, so a control that already has the focus needs no
        // Tab. The 80 presses bound the walk so that a name no control carries fails the test
        // instead of cycling forever, and the 5 ms pause lets the focus change reach QML before
        // the next check.
        for (int i = 0; i < 80; ++i) {
            if (nameOf(focused()) == name) return true;
            QTest::keyClick(mainWindow, Qt::Key_Tab);
            processFor(5);
        }
        return false;
    }
    // Every key is followed by 30 ms of event processing so that QML handlers and bindings have
    // run before the test reads any state.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(mainWindow, key, modifiers);
        processFor(30);
    }
    // Every visible control of the window (not of its popups).
    void forEachControl(const std::function<void(QQuickItem*)>& visit) {
        // Walks in item-tree order. An invisible item cuts off its whole subtree. A matching
        // control's children are still walked, so nested controls are visited as well. Only
        // buttons, combo boxes, sliders and text fields count, recognised by their Qt Quick
        // Controls class names.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible()) return;
            const bool control = item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") ||
                                 item->inherits("QQuickSlider") || item->inherits("QQuickTextField");
            if (control) visit(item);
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        // Starting at the content item keeps the walk to the window's own layout, which is what
        // the geometry and naming checks are meant to cover.
        walk(mainWindow->contentItem());
    }
    // What a screen reader reads for an item.
    static QString accessibleName(QQuickItem* item) {
        // Asks Qt's accessibility layer for the item's interface. When there is none the name is
        // empty, which the accessible-name test counts as unnamed.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }
    // Searches every QObject descendant, not only visual items, so popups and dialogs declared in
    // QML are found by objectName. It returns the first match in findChildren order, or null.
    QObject* popupItem(const char* name) const {
        for (QObject* object : mainWindow->findChildren<QObject*>()) {
            if (object->objectName() == QLatin1String(name)) return object;
        }
        return nullptr;
    }
    // Whether a popup of that name (any of them: each card has its menu) is open.
    bool opened(const char* name) const {
        // Unlike popupItem, this keeps scanning past a closed match, so it holds as soon as any
        // one of several same-named popups reports opened.
        for (QObject* object : mainWindow->findChildren<QObject*>()) {
            if (object->objectName() == QLatin1String(name) && object->property("opened").toBool()) return true;
        }
        return false;
    }
    // A run with two finished, translated captions, stopped.
    void conversation() {
        // Clips 1 and 2 each get a final caption followed by its English. Toggling capture then
        // stops the run and the helper waits for idle, so the transcript holds two complete lines
        // and nothing is running.
        startRun();
        caption(1, "Hola a todos.");
        english(1, "Hola a todos.", "Hello everyone.");
        caption(2, "¿Empezamos?");
        english(2, "¿Empezamos?", "Shall we start?");
        model->toggleCapture();
        ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::idle; }));
    }
};

TEST_F(MainWindowGuiTest, FirstLaunchWithoutAModelOffersToSetUpWhisper) {
    // Scripted services have to be set up before make(), which hands them to the controller. With
    // no installed model, the window opens on the Whisper setup body and Start is disabled.
    scripted->models->installed.clear();
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    EXPECT_EQ(window->body(), MainWindowModel::Body::SetUpWhisper);
    EXPECT_FALSE(window->startEnabled());
    windowScreenshot(QStringLiteral("window-first-launch"));
}

TEST_F(MainWindowGuiTest, ReadyToStart) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    EXPECT_EQ(window->body(), MainWindowModel::Body::ChooseLanguages);
    EXPECT_TRUE(window->startEnabled());
    windowScreenshot(QStringLiteral("window-ready"));
    // At its smallest the window still fits every control: each lies inside
    // the window, and no two of them overlap.
    mainWindow->resize(mainWindow->minimumSize());
    // Waits until the content item has really shrunk to the minimum width, so the geometry read
    // below belongs to the smallest window and not to the previous size.
    ASSERT_TRUE(processUntil([&] { return mainWindow->contentItem()->width() == mainWindow->minimumWidth(); }));
    // The layout has followed: the capture row spans the window within its margins.
    auto* row = find("captureControls");
    ASSERT_NE(row, nullptr);
    // 32 is the total horizontal margin. For example, a 600-wide content item must yield a
    // 568-wide capture row.
    ASSERT_TRUE(processUntil([&] { return row->width() == mainWindow->contentItem()->width() - 32; }));
    // Bounds are in content-item coordinates with their origin at the content item's top-left,
    // matching the mapped control boxes.
    const QRectF bounds(QPointF(0, 0), mainWindow->contentItem()->size());
    std::vector<std::pair<QString, QRectF>> controls;
    forEachControl([&](QQuickItem* item) {
        // Maps each control's own rectangle into content-item coordinates, so that boxes of
        // controls under different parents compare in one space.
        const QRectF box = item->mapRectToItem(mainWindow->contentItem(), QRectF(QPointF(0, 0), item->size()));
        EXPECT_TRUE(bounds.contains(box)) << nameOf(item).toStdString() << " lies outside the smallest window";
        // Each control is compared only with those seen before it, so every pair is checked once.
        // QRectF::intersects needs an overlap of non-zero area, so controls that merely touch at
        // an edge pass.
        for (const auto& [other, otherBox] : controls) {
            EXPECT_FALSE(box.intersects(otherBox)) << nameOf(item).toStdString() << " overlaps " << other.toStdString();
        }
        controls.emplace_back(nameOf(item), box);
    });
    // Guards against a walk that finds too few controls, which would let the containment and
    // overlap checks pass vacuously.
    EXPECT_GE(controls.size(), 12u);
    windowScreenshot(QStringLiteral("window-smallest"));
}

TEST_F(MainWindowGuiTest, KeyboardAloneChoosesLanguagesStartsStopsAndDiscards) {
    // Qt's offscreen platform gives every new window the focus, which the
    // floating panel never takes on a real desktop (see the window tests).
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    // Activating the window and processing for 50 ms gives it keyboard focus, so QTest key clicks
    // reach its focused items.
    mainWindow->requestActivate();
    processFor(50);

    // "From" → search "Ital" → Return picks Italian.
    ASSERT_TRUE(tabTo("From"));
    // Space opens the language picker on the From field. The letters that follow go to its search,
    // and choosing a language there also turns auto-detect off.
    press(Qt::Key_Space);
    for (char key : std::string("Ital")) QTest::keyClick(mainWindow, key);
    processFor(30);
    press(Qt::Key_Return);
    EXPECT_EQ(model->spoken().value(), CaptionLanguage::italian);
    EXPECT_FALSE(model->autoDetect().value());

    ASSERT_TRUE(tabTo("Start subtitles"));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::running; }));
    caption(1, "Buongiorno a tutti");

    // The drain waits, so the stop button offers to discard what is pending.
    scripted->whisper->draining.close();
    ASSERT_TRUE(tabTo("Stop"));
    press(Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return window->stopTitle() == QStringLiteral("Discard pending"); }));
    // The focus stays on the same button while its title changes, so the next Space triggers the
    // discard.
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Discard pending"));
    press(Qt::Key_Space);
    // The discard reaches the engine, where it is recorded as whisper.stop in the scripted log.
    EXPECT_THAT(*scripted->log, ::testing::Contains("whisper.stop"));
    // The scripted engine ends its drain once told; a real one does when stopped.
    scripted->whisper->draining.open();
    // Once the drain opens the run ends idle, and the discard leaves no notice behind.
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::idle; }));
    EXPECT_FALSE(model->notice().value());
}

TEST_F(MainWindowGuiTest, SharingCaptionsByKeyboardShowsTheOverlaysAddress) {
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    make();
    CaptionSharing sharing(*model, queue, defaults, 0);  // any free port
    // The sharing object is attached before openMainWindow, so the Appearance popup is built with
    // it.
    appearance.setSharing(&sharing);
    ASSERT_NE(openMainWindow(), nullptr);
    mainWindow->requestActivate();
    processFor(50);

    ASSERT_TRUE(tabTo("Appearance"));
    press(Qt::Key_Space);
    ASSERT_TRUE(tabTo("Share captions on this computer"));
    press(Qt::Key_Space);
    // Waits until sharing reports both enabled and a non-empty address, since both come through
    // event processing after the switch is pressed.
    ASSERT_TRUE(processUntil([&] { return sharing.enabled() && !sharing.address().isEmpty(); }));
    EXPECT_TRUE(sharing.problem().isEmpty());
    auto* address = find("sharingAddress");
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(address->isVisible());
    // The visible label shows exactly the address the sharing object reports, which is a localhost
    // URL.
    EXPECT_EQ(address->property("text").toString(), sharing.address());
    EXPECT_TRUE(sharing.address().startsWith(QStringLiteral("http://localhost:")));
    windowScreenshot(QStringLiteral("window-appearance-sharing"));

    // The window goes before the setting it shows.
    delete mainWindow;
    // Clearing the pointer makes the fixture destructor's delete a no-op, so the window is not
    // deleted twice.
    mainWindow = nullptr;
}

TEST_F(MainWindowGuiTest, ARunLocksTheCaptureSettingsButNotTheLanguages) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    // While a run is going, Start and the capture settings, mode and models are disabled, but the
    // language choice and Stop stay usable.
    startRun();
    EXPECT_FALSE(window->settingsEnabled());  // Audio, engine, model, Discord only
    EXPECT_FALSE(window->modeEnabled());
    EXPECT_FALSE(window->modelsEnabled());
    EXPECT_TRUE(window->languagesEnabled());
    EXPECT_TRUE(window->stopEnabled());
    EXPECT_FALSE(window->startEnabled());
}

TEST_F(MainWindowGuiTest, ClosingTheWindowDuringARunStopsItWithoutFinishingThePhrases) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    startRun();
    // A caption with isFinal false leaves an unfinished phrase pending. Closing the window must
    // stop the engine (whisper.stop) without asking it to finish that phrase (no whisper.finish).
    caption(1, "Hola", false);
    mainWindow->close();
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::idle; }));
    EXPECT_THAT(*scripted->log, ::testing::Not(::testing::Contains("whisper.finish")));
    EXPECT_THAT(*scripted->log, ::testing::Contains("whisper.stop"));
}

TEST_F(MainWindowGuiTest, ANewCaptionScrollsTheTranscriptToTheBottomEvenAfterScrollingUp) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    startRun();
    // Twenty long captions, each translated, are enough for the transcript to scroll; the check
    // that the view is not at its end after scrolling up depends on that.
    for (std::uint64_t clip = 1; clip <= 20; ++clip) {
        const std::string text = "Frase número " + std::to_string(clip) + " de una conversación bastante larga.";
        caption(clip, text);
        english(clip, text, "Sentence number " + std::to_string(clip) + " of a rather long conversation.");
    }
    settle();
    auto* list = find("transcript");
    ASSERT_NE(list, nullptr);
    const auto atEnd = [&] {
        // atYEnd is the Flickable property that is true when the view shows its last content.
        return list->property("atYEnd").toBool();
    };
    EXPECT_TRUE(processUntil(atEnd));
    windowScreenshot(QStringLiteral("window-running-20-lines"));

    // Setting contentY to 0 scrolls to the top the way a user scrolling up would. One more caption
    // must then bring the view back to its end.
    list->setProperty("contentY", 0);
    processFor(50);
    ASSERT_FALSE(atEnd());
    caption(21, "Y una más.");
    EXPECT_TRUE(processUntil(atEnd));
}

TEST_F(MainWindowGuiTest, StoppingShowsThePhrasesBeingFinished) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    startRun();
    caption(1, "Hola a todos");
    english(1, "Hola a todos", "Hello everyone");
    // With the drain held, the toggle leaves the run in stopping. progress(2) reports two phrases
    // still being finished, and the status text shows that count.
    scripted->whisper->draining.close();
    model->toggleCapture();
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::stopping; }));
    scripted->whisper->progress(2);
    processFor(100);
    EXPECT_EQ(window->statusText(), QStringLiteral("Finishing 2 phrases…"));
    windowScreenshot(QStringLiteral("window-stopping"));
}

TEST_F(MainWindowGuiTest, ThePickerFiltersByTitleOrCode) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    window->picker()->open(QStringLiteral("From"), false);
    // Rows are scanned by TitleRole because the result is checked by title, not by position. A
    // query of "xx" matches no language and leaves the picker empty.
    window->picker()->setQuery(QStringLiteral("de"));
    EXPECT_FALSE(window->picker()->empty());
    bool german = false;
    for (int row = 0; row < window->picker()->rowCount(); ++row) {
        german |= window->picker()->data(window->picker()->index(row), LanguagePickerModel::TitleRole).toString() ==
                  QStringLiteral("German");
    }
    EXPECT_TRUE(german);
    window->picker()->setQuery(QStringLiteral("xx"));
    EXPECT_TRUE(window->picker()->empty());
}

TEST_F(MainWindowGuiTest, TheSummarySheetShowsTheConversationsHighlights) {
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    startRun();
    const std::vector<std::pair<std::string, std::string>> phrases{
        {"Hoy revisamos el presupuesto del jardín comunitario.", "Today we review the community garden budget."},
        {"Tenemos que pedir las semillas antes del viernes.", "We have to order the seeds before Friday."},
        {"¿Quién puede encargarse del riego en agosto?", "Who can take care of the watering in August?"},
        {"El ayuntamiento aprobó la nueva parcela junto al río.", "The council approved the new plot by the river."}};
    std::uint64_t clip = 1;
    for (const auto& [original, english] : phrases) {
        caption(clip, original);
        // The structured binding named english hides the fixture method, so this-> is needed. The
        // post-increment gives clips 1 to 4.
        this->english(clip++, original, english);
    }
    model->toggleCapture();
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::idle; }));
    window->openSummary();
    ASSERT_NE(window->summary(), nullptr);
    // The summary model exists as soon as openSummary returns, but its content is ready only
    // later, hence the wait. copy sets copied, and closeSummary releases the model back to null.
    ASSERT_TRUE(processUntil([&] { return window->summary()->ready(); }));
    EXPECT_FALSE(window->summary()->empty());
    settle();
    windowScreenshot(QStringLiteral("window-summary"));
    window->summary()->copy();
    EXPECT_TRUE(window->summary()->copied());
    window->closeSummary();
    EXPECT_EQ(window->summary(), nullptr);
}

TEST_F(MainWindowGuiTest, ThePickerOpensOnItsFieldAndShowsTheSearch) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    mainWindow->requestActivate();
    ASSERT_TRUE(tabTo("To"));
    // Space on the To field opens the picker with its search focused, so the typed letters become
    // the query. Escape closes it afterwards.
    press(Qt::Key_Space);
    for (char key : std::string("an")) QTest::keyClick(mainWindow, key);
    processFor(100);
    EXPECT_EQ(window->picker()->query(), QStringLiteral("an"));
    EXPECT_FALSE(window->picker()->empty());
    windowScreenshot(QStringLiteral("window-language-picker"));
    press(Qt::Key_Escape);
}

TEST_F(MainWindowGuiTest, EveryControlHasAnAccessibleName) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    QStringList unnamed;
    int controls = 0;
    forEachControl([&](QQuickItem* item) {
        ++controls;
        // Collects the class names of unnamed controls so that the failure message lists them.
        if (accessibleName(item).trimmed().isEmpty()) unnamed << QString::fromUtf8(item->metaObject()->className());
    });
    // A lower bound on the control count keeps an empty or broken walk from passing the check.
    EXPECT_GE(controls, 12);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(u',').toStdString();
    // The icon-only buttons read their purpose, not nothing.
    forEachControl([&](QQuickItem* item) {
        // The button whose tip is Clear conversation has no text, so its accessible name has to
        // come from that tip.
        if (item->property("tip").toString() == QStringLiteral("Clear conversation")) {
            EXPECT_EQ(accessibleName(item), QStringLiteral("Clear conversation"));
        }
    });
}

TEST_F(MainWindowGuiTest, KeyboardAloneCopiesACaptionFromItsCard) {
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    mainWindow->requestActivate();
    conversation();
    settle();
    // Clearing the clipboard first means the comparisons below can only pass through copies made
    // in this test.
    QGuiApplication::clipboard()->clear();

    // Tab into the transcript, up to the first card, its menu, "Copy caption".
    auto* list = find("transcript");
    ASSERT_NE(list, nullptr);
    // Focus is checked before each press, so the loop stops as soon as the list itself has it,
    // after at most 80 presses.
    for (int i = 0; i < 80 && !list->hasActiveFocus(); ++i) press(Qt::Key_Tab);
    ASSERT_TRUE(list->hasActiveFocus());
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    // The card's menu has the keyboard (cards are not children of the window).
    ASSERT_TRUE(processUntil([&] { return focused() && focused()->parent() &&
                                          focused()->parent()->objectName() == QStringLiteral("cardCopyMenu"); }));
    // Down then Return picks the menu's copy-caption entry, which puts clip 1's original text on
    // the clipboard.
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hola a todos."));
    // Ctrl+C on a card copies its caption; its menu also copies the translation.
    press(Qt::Key_Down);
    // With the menu closed, Down moves to the next card, clip 2, and Ctrl+C copies its original
    // text. copyTranslation is then called on row 1, the same card, and gives its English.
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("¿Empezamos?"));
    window->transcript()->copyTranslation(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Shall we start?"));
}

TEST_F(MainWindowGuiTest, CtrlQQuitsAndEndsTheRunAtOnce) {
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    mainWindow->requestActivate();
    startRun();
    caption(1, "Hola", false);
    // Ctrl+Q with an unfinished phrase pending must hide the window and end the run without
    // whisper.finish.
    press(Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(processUntil([&] { return !mainWindow->isVisible(); }));
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::idle; }));
    EXPECT_THAT(*scripted->log, ::testing::Not(::testing::Contains("whisper.finish")));
}

TEST_F(MainWindowGuiTest, ShortcutsStartStopShowThePanelAndTheMenuNamesThem) {
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    mainWindow->requestActivate();
    processFor(50);
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::running; }));
    press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(processUntil([&] { return model->phase().value() == CapturePhase::idle; }))
        << "phase " << int(model->phase().value()) << ", focus " << (focused() ? focused()->metaObject()->className() : "none");
    const bool shown = model->showOverlay().value();
    // The shortcut flips the overlay setting whichever way it started, so the test compares with
    // the value read just before the press.
    press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model->showOverlay().value(), !shown);

    QStringList shortcuts;
    // Gathers every descendant object's non-empty shortcutText and joins them with '|', so each
    // key sequence only has to appear somewhere in the list.
    for (QObject* entry : mainWindow->findChildren<QObject*>()) {
        const QString text = entry->property("shortcutText").toString();
        if (!text.isEmpty()) shortcuts << text;
    }
    const std::string listed = shortcuts.join(u'|').toStdString();
    for (const char* key : {"Ctrl+Return", "Ctrl+Shift+R", "Ctrl+Shift+F", "Ctrl+Q"}) {
        EXPECT_THAT(listed, ::testing::HasSubstr(key));
    }
}

TEST_F(MainWindowGuiTest, DialogsFocusTheirSafeButtonAndTheSummaryClosesWithReturn) {
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    mainWindow->requestActivate();
    conversation();

    // Return in "Clear this conversation?" keeps the conversation.
    ASSERT_TRUE(tabTo(QStringLiteral("Clear conversation")));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return opened("clearConfirmation"); }));
    // The confirmation opens with Cancel focused, so Return dismisses it and both lines stay.
    EXPECT_EQ(nameOf(focused()), QStringLiteral("Cancel"));
    press(Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return !opened("clearConfirmation"); }));
    EXPECT_EQ(model->ledger().lines().size(), 2u);

    // The summary sheet: "Done" is the default action.
    ASSERT_TRUE(tabTo(QStringLiteral("Summary")));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return window->summary() && window->summary()->ready(); }));
    settle();
    // Return on the summary sheet triggers Done, and the window then releases the summary model to
    // null.
    press(Qt::Key_Return);
    ASSERT_TRUE(processUntil([&] { return window->summary() == nullptr; }));
}

TEST_F(MainWindowGuiTest, SaveFailuresAreShownInTheWindow) {
    defaults.setBool(PreferenceKeys::showFloatingDuringCapture, false);
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    conversation();
    // The path names a file in a subfolder that is never created inside the fresh temporary
    // folder, so writing to it fails.
    const QUrl unwritable = QUrl::fromLocalFile(QString::fromStdString((folder.path() / "missing" / "t.txt").string()));

    window->exportTranscript(QStringLiteral("text"), unwritable);
    ASSERT_TRUE(processUntil([&] { return opened("exportAlert"); }));
    // The alert shows the window's export error verbatim. Dismissing it with Return clears the
    // error.
    EXPECT_EQ(popupItem("exportAlert")->property("message").toString(), window->exportError());
    EXPECT_FALSE(window->exportError().isEmpty());
    windowScreenshot(QStringLiteral("window-export-failed"));
    press(Qt::Key_Return);  // "OK"
    ASSERT_TRUE(processUntil([&] { return !opened("exportAlert"); }));
    EXPECT_TRUE(window->exportError().isEmpty());

    window->openSummary();
    ASSERT_TRUE(processUntil([&] { return window->summary() && window->summary()->ready(); }));
    // Saving the summary to the same path also fails, and opens a separate alert with a non-empty
    // message.
    window->summary()->save(unwritable);
    ASSERT_TRUE(processUntil([&] { return opened("summarySaveAlert"); }));
    EXPECT_FALSE(popupItem("summarySaveAlert")->property("message").toString().isEmpty());
}

TEST_F(MainWindowGuiTest, SlidersTakeHomeAndEnd) {
    make();
    ASSERT_NE(openMainWindow(), nullptr);
    mainWindow->requestActivate();
    ASSERT_TRUE(tabTo(QStringLiteral("Appearance")));
    press(Qt::Key_Space);
    ASSERT_TRUE(processUntil([&] { return popupItem("textScaleSlider") != nullptr; }));
    // The slider lives in the Appearance popup, so it is found among all descendant objects and
    // given focus directly.
    auto* slider = qobject_cast<QQuickItem*>(popupItem("textScaleSlider"));
    ASSERT_NE(slider, nullptr);
    slider->forceActiveFocus();
    press(Qt::Key_End);
    // End and Home give the scale's limits, 1.25 and 0.8. Right from 0.8 moves one step, to 0.85,
    // so a step is 0.05.
    EXPECT_DOUBLE_EQ(appearance.textScale(), 1.25);
    press(Qt::Key_Home);
    EXPECT_DOUBLE_EQ(appearance.textScale(), 0.8);
    press(Qt::Key_Right);
    EXPECT_DOUBLE_EQ(appearance.textScale(), 0.85);
}

}  // namespace
}  // namespace ondine
