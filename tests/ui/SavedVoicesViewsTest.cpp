/*
 * Tests for the saved-voices views: the list of remembered voices, the selection of captions to
 * sample a voice from, and the profile editor. The fixture feeds captions into a CaptionLedger and
 * matching speaker evidence into a SavedVoices store, so VoiceSampleSelection::candidates can pair
 * ledger rows with evidence. Pure checks, such as button limits, titles and the save rule, run on
 * values alone. Saving, renaming and forgetting go through the real store, and the tests read its
 * profiles back to see the effect.
 */
#include "ui/SavedVoicesViews.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../voices/Vectors.h"
#include "ledger/CaptionLedger.h"
#include "platform/InMemoryPreferences.h"
#include "platform/TemporaryFolder.h"
#include "voices/SavedVoices.h"
#include "voices/VoiceProfileError.h"

namespace ondine {
namespace {

using namespace ondine::testing;
using Candidate = VoiceSampleSelection::Candidate;

// Every reference is the same axis(0) vector, so only the count matters; addSampleEnabled is
// tested on it, with 11 references allowed and 12 refused.
SavedVoiceProfile voiceWith(std::size_t references, std::string name = "Ana") {
    return {Uuid::random(), std::move(name), ParticipantColor::amber, std::string(SpeakerEvidence::modelSignature),
            std::vector<Vector>(references, axis(0))};
}

// A store in a private folder, and a conversation whose captions it heard.
class SavedVoicesViewsTest : public ::testing::Test {
protected:
    // Each test starts its own session in the store before any evidence is received.
    void SetUp() override { store.beginSession(Uuid::random()); }

    // A final caption of detected speaker `cluster` with evidence of `seconds`.
    Uuid heard(const char* text, int cluster, double seconds, std::size_t voiceAxis) {
        // The caption and its evidence share this id, which is how a candidate later finds its
        // seconds of speech.
        const Uuid id = Uuid::random();
        ledger.receive(text, true, CaptionLanguage::spanish, CaptionLanguage::english, {.utteranceID = id});
        // Giving the caption a detected cluster is what lets a candidate be labelled "Speaker N"
        // and grouped by cluster.
        ledger.assignDetectedSpeaker(cluster, id);
        store.receive(evidenceOf(axis(voiceAxis), cluster, seconds), id, ledger);
        // Archiving closes the caption, so the next call to heard adds a separate ledger row; the
        // three-candidate test relies on this.
        ledger.archiveCurrent();
        return id;
    }
    std::vector<Candidate> candidates() const {
        // value() assumes the store can report its evidence; if it cannot, the helper fails rather
        // than returning an empty list.
        return VoiceSampleSelection::candidates(ledger.rows(), store.evidence().value());
    }

    TemporaryFolder folder;
    InMemoryPreferences defaults;
    // The store writes into a temporary folder and keeps its settings in memory, so no test leaves
    // state behind for another.
    SavedVoices store{defaults, folder.path() / "voices"};
    CaptionLedger ledger;
};

TEST(SavedVoicesListTest, LimitsOfTheFileDisableTheirButtons) {
    // The cut-off for remembering another voice lies between 63 and 64 saved profiles: 63 still
    // enables the button, 64 does not.
    EXPECT_TRUE(SavedVoicesList::rememberEnabled(0));
    EXPECT_TRUE(SavedVoicesList::rememberEnabled(63));
    EXPECT_FALSE(SavedVoicesList::rememberEnabled(64));
    EXPECT_TRUE(SavedVoicesList::addSampleEnabled(voiceWith(11)));
    EXPECT_FALSE(SavedVoicesList::addSampleEnabled(voiceWith(12)));
}

TEST(SavedVoicesListTest, ForgetAsksWithTheNameAndShowsTheNoticeBeforeTheFileError) {
    SavedVoicesList list;
    list.askForget(voiceWith(1, "Ana"));
    EXPECT_EQ(list.forgetTitle(), "Forget Ana?");
    list.dismissForget();
    // Dismissing clears the pending removal, so the next askForget starts fresh.
    EXPECT_FALSE(list.removal);
    list.askForget(voiceWith(1, ""));
    EXPECT_EQ(list.forgetTitle(), "Forget this voice?");

    // A pending notice from a failed forget takes precedence over the file error passed in; with
    // neither, nothing is shown.
    EXPECT_EQ(list.message(std::nullopt), std::nullopt);
    EXPECT_EQ(list.message("unreadable"), "unreadable");
    list.notice = "could not forget";
    EXPECT_EQ(list.message("unreadable"), "could not forget");
}

TEST_F(SavedVoicesViewsTest, CandidatesAreTheCaptionsWithEvidenceNamedBySpeakerOrCluster) {
    // With no evidence yet there are no candidates, even though the session has begun.
    EXPECT_TRUE(candidates().empty());
    const Uuid first = heard("Hola", 2, 4.25, 0);
    // A caption with no evidence is left out, so only two of the three rows come back.
    ledger.receive("sin evidencia", true, CaptionLanguage::spanish, CaptionLanguage::english);
    ledger.archiveCurrent();
    const Uuid second = heard("Adiós", 1, 3.0, 1);
    ledger.renameParticipant(ledger.caption(second)->speaker->id, "Bea");
    // Once the participant is removed, the label falls back to the cluster number. 4.25 seconds
    // appears with one decimal as 4.2.
    ledger.assignSpeaker(std::nullopt, first);  // no participant: the cluster stands in

    const std::vector<Candidate> found = candidates();
    ASSERT_EQ(found.size(), 2u);
    // Candidates follow ledger order. Each one carries its caption id, its text, its label and its
    // cluster.
    EXPECT_EQ(found[0], (Candidate{first, "Hola", "Speaker 2 · 4.2 s", 2}));
    EXPECT_EQ(found[1], (Candidate{second, "Adiós", "Bea · 3.0 s", 1}));
}

TEST_F(SavedVoicesViewsTest, ASelectionStaysWithinOneCluster) {
    const Uuid a1 = heard("uno", 1, 4.0, 0);
    const Uuid b = heard("dos", 2, 4.0, 1);
    const Uuid a2 = heard("tres", 1, 4.0, 0);
    const std::vector<Candidate> all = candidates();
    ASSERT_EQ(all.size(), 3u);
    VoiceSampleSelection selection;
    for (const Candidate& c : all) EXPECT_TRUE(selection.selectable(c));

    // The first checked candidate fixes the cluster. Candidates from other clusters become
    // unselectable, and checking one is silently ignored.
    selection.setChecked(all[1], true);  // cluster 2
    EXPECT_FALSE(selection.selectable(all[0]));
    EXPECT_TRUE(selection.selectable(all[1]));
    EXPECT_FALSE(selection.selectable(all[2]));
    selection.setChecked(all[0], true);  // refused
    EXPECT_EQ(selection.selected, (std::set<Uuid>{b}));

    selection.setChecked(all[1], false);
    // Unchecking the last candidate frees the choice of cluster again.
    for (const Candidate& c : all) EXPECT_TRUE(selection.selectable(c));
    selection.setChecked(all[0], true);
    selection.setChecked(all[2], true);
    EXPECT_EQ(selection.selected, (std::set<Uuid>{a1, a2}));
    EXPECT_FALSE(selection.selectable(all[1]));
}

TEST_F(SavedVoicesViewsTest, SavingNeedsSixSecondsAndForANewVoiceAName) {
    struct Case {
        const char* name;
        double seconds;
        bool creating;
        bool enabled;
    };
    const Case cases[] = {
        {"Ana", 6.0, true, true},   {"Ana", 5.9, true, false}, {"", 8.0, true, false},
        {"  \n\t ", 8.0, true, false},
        // Adding to a voice ignores the (hidden) name field.
        {"", 6.0, false, true},     {"", 5.9, false, false},
    };
    for (const Case& c : cases) {
        // A selection built from an existing profile adds a sample to it; one built from nullopt
        // creates a new voice.
        VoiceSampleSelection selection(c.creating ? std::nullopt : std::optional(voiceWith(1)));
        selection.name = c.name;
        // The threshold is six seconds inclusive (5.9 fails, 6.0 passes). A name made only of
        // whitespace counts as no name.
        EXPECT_EQ(selection.canSave(c.seconds), c.enabled) << '"' << c.name << "\" " << c.seconds << " creating " << c.creating;
    }
    // secondsText rounds to one decimal, so 6.04 reads "6.0 seconds selected".
    EXPECT_EQ(VoiceSampleSelection::secondsText(6.04), "6.0 seconds selected");
    EXPECT_EQ(VoiceSampleSelection().saveTitle(), "Save voice");
    EXPECT_EQ(VoiceSampleSelection().heading(), "Remember a voice");
    EXPECT_EQ(VoiceSampleSelection(voiceWith(1, "Ana")).saveTitle(), "Save sample");
    EXPECT_EQ(VoiceSampleSelection(voiceWith(1, "Ana")).heading(), "Add a sample for Ana");
}

TEST_F(SavedVoicesViewsTest, SavesThroughTheStoreAndKeepsItsSentenceOnFailure) {
    const Uuid a1 = heard("uno", 1, 4.0, 0);
    const Uuid a2 = heard("dos", 1, 4.0, 0);
    VoiceSampleSelection selection;
    selection.name = "Ana";
    selection.color = ParticipantColor::green;
    selection.selected = {a1};
    // Four seconds from a single caption is too little, so the store refuses. Its error text
    // becomes the selection's issue.
    EXPECT_FALSE(selection.save(store));  // under six seconds: the store says why
    EXPECT_EQ(selection.issue, std::string(VoiceProfileError::tooLittleSpeech));

    selection.selected = {a1, a2};
    // Two captions of four seconds each make eight seconds, and this time the save succeeds.
    ASSERT_TRUE(selection.save(store)) << selection.issue.value_or("");
    // A successful save clears the earlier issue.
    EXPECT_FALSE(selection.issue);
    ASSERT_EQ(store.profiles().value().size(), 1u);
    EXPECT_EQ(store.profiles().value()[0].name, "Ana");
    EXPECT_EQ(store.profiles().value()[0].color, ParticipantColor::green);

    // The editor shows the store's refusal, then saves a good name.
    VoiceProfileEditor editor(store.profiles().value()[0]);
    EXPECT_EQ(editor.name, "Ana");
    editor.name = " ";
    // The editor does not trim or check the name itself. The store rejects a blank name, and its
    // badName text is kept as the issue.
    EXPECT_FALSE(editor.save(store, ledger));
    EXPECT_EQ(editor.issue, std::string(VoiceProfileError::badName));
    editor.name = "Ana María";
    editor.color = ParticipantColor::blue;
    EXPECT_TRUE(editor.save(store, ledger));
    EXPECT_EQ(store.profiles().value()[0].name, "Ana María");

    // Forgetting through the list removes it from the store.
    SavedVoicesList list;
    list.askForget(store.profiles().value()[0]);
    // Confirming deletes the profile through the store and clears both the pending removal and any
    // notice.
    list.confirmForget(store, ledger);
    EXPECT_TRUE(store.profiles().value().empty());
    EXPECT_FALSE(list.removal);
    EXPECT_FALSE(list.notice);
}

}  // namespace
}  // namespace ondine
