/*
 * Checks the view logic for participants, working against a real CaptionLedger. ParticipantRoster
 * holds the text being typed or renamed and the participant awaiting removal. Its checks ask the
 * ledger whether a name is acceptable, and it writes changes to the ledger only when they are
 * accepted. CaptionSpeakerMenu builds a caption line's speaker menu from the line and the ledger's
 * participants. Choosing a menu entry changes that line's speaker in the ledger. Helpers create
 * captions and reduce menu entries to kind-and-title pairs so whole menus compare in one
 * assertion.
 */
#include "ui/ParticipantViews.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/CaptionLedger.h"

namespace ondine {
namespace {

using Kind = CaptionSpeakerMenu::Entry::Kind;

// A ledger with participants added by hand, in order.
CaptionLedger withParticipants(std::initializer_list<const char*> names) {
    CaptionLedger ledger;
    for (const char* name : names) ledger.addParticipant(name);
    return ledger;
}

Uuid caption(CaptionLedger& ledger, const char* text) {
    const Uuid id = Uuid::random();
    // Each caption gets a fresh utterance ID, which the helper returns so later steps can look the
    // line up, assign it a speaker, or open its menu.
    ledger.receive(text, true, CaptionLanguage::spanish, CaptionLanguage::english, {.utteranceID = id});
    return id;
}

// Turns each menu entry into its kind and its title, with " ✓" appended when it is checked.
// Comparing these pairs tests order, kind, title and check mark together.
std::vector<std::pair<Kind, std::string>> shape(const std::vector<CaptionSpeakerMenu::Entry>& entries) {
    std::vector<std::pair<Kind, std::string>> result;
    for (const auto& entry : entries) result.emplace_back(entry.kind, entry.title + (entry.checked ? " ✓" : ""));
    return result;
}

TEST(ParticipantRosterTest, AddTakesOnlyANameTheLedgerAcceptsAndEmptiesTheFieldAfterwards) {
    CaptionLedger ledger = withParticipants({"Ana"});
    ParticipantRoster roster;
    struct Case {
        const char* typed;
        bool accepted;
    };
    // "ANA" and " ana " are refused because they match the existing "Ana" ignoring case and
    // surrounding spaces. Blank input is refused too. Only "Bo" is added, so the ledger ends up
    // with two participants.
    const Case cases[] = {{"", false}, {"   ", false}, {"ANA", false}, {" ana ", false}, {"Bo", true}};
    for (const Case& c : cases) {
        roster.proposed = c.typed;
        EXPECT_EQ(roster.canAdd(ledger), c.accepted) << c.typed;
        EXPECT_EQ(roster.add(ledger), c.accepted) << c.typed;
        // A refused name stays for the user to correct; an added one clears the field.
        EXPECT_EQ(roster.proposed, c.accepted ? "" : c.typed) << c.typed;
    }
    ASSERT_EQ(ledger.participants().size(), 2u);
    EXPECT_EQ(ledger.participants()[1].name, "Bo");
}

TEST(ParticipantRosterTest, RenamingAcceptsTheOwnNameInAnotherCaseButNotAnotherParticipants) {
    CaptionLedger ledger = withParticipants({"Ana", "Bo"});
    const ConversationParticipant ana = ledger.participants()[0];
    ParticipantRoster roster;
    roster.beginRename(ana);
    EXPECT_EQ(roster.replacement, "Ana");
    EXPECT_EQ(roster.editing, ana.id);

    // "bo" matches the other participant's name ignoring case, so the save is refused. The edit
    // stays open with Ana's name unchanged.
    roster.replacement = "bo";
    EXPECT_FALSE(roster.canSaveName(ledger));
    EXPECT_FALSE(roster.saveName(ledger));
    EXPECT_EQ(roster.editing, ana.id);  // still renaming
    EXPECT_EQ(ledger.participants()[0].name, "Ana");

    // A change of case to Ana's own name is accepted, and saving ends the edit.
    roster.replacement = "ANA";
    EXPECT_TRUE(roster.canSaveName(ledger));
    EXPECT_TRUE(roster.saveName(ledger));
    EXPECT_FALSE(roster.editing);
    EXPECT_EQ(ledger.participants()[0].name, "ANA");

    // Renaming another row leaves the first; cancelling leaves the name as it was.
    roster.beginRename(ledger.participants()[0]);
    // Starting a rename on a second row replaces the first edit. After cancelling, nothing can be
    // saved, and Bo keeps the old name.
    roster.beginRename(ledger.participants()[1]);
    EXPECT_EQ(roster.editing, ledger.participants()[1].id);
    roster.replacement = "Cy";
    roster.cancelRename();
    EXPECT_FALSE(roster.canSaveName(ledger));
    EXPECT_EQ(ledger.participants()[1].name, "Bo");
}

TEST(ParticipantRosterTest, RemovalAsksFirstAndTakesTheNameOffEveryCaption) {
    CaptionLedger ledger = withParticipants({"Ana"});
    const ConversationParticipant ana = ledger.participants()[0];
    const Uuid first = caption(ledger, "Hola");
    ledger.assignSpeaker(ana.id, first);
    ledger.archiveCurrent();
    const Uuid second = caption(ledger, "Adiós");
    ledger.assignSpeaker(ana.id, second);

    ParticipantRoster roster;
    EXPECT_EQ(roster.removalTitle(), "Remove participant?");
    // Before anything is asked, the title is generic; once a participant is pending, it names
    // them. Dismissing clears the pending participant without touching the ledger.
    roster.askRemoval(ana);
    EXPECT_EQ(roster.removalTitle(), "Remove Ana?");
    roster.dismissRemoval();
    EXPECT_FALSE(roster.removal);
    EXPECT_EQ(ledger.participants().size(), 1u);  // "Cancel" changes nothing

    roster.askRemoval(ana);
    // Confirming removes the participant and clears the speaker on both the archived caption and
    // the current one.
    roster.confirmRemoval(ledger);
    EXPECT_FALSE(roster.removal);
    EXPECT_TRUE(ledger.participants().empty());
    EXPECT_FALSE(ledger.caption(first)->speaker);
    EXPECT_FALSE(ledger.caption(second)->speaker);
}

TEST(ParticipantRosterTest, ListIsAbsentWithoutParticipantsAndStopsGrowingAtFive) {
    // Rows are 32 high: 1 row gives 32, 3 give 96, 4 give 128. From five rows on, the list stays
    // at 155, short of the 160 five full rows would need. With no participants there is no list.
    EXPECT_EQ(ParticipantRoster::listHeight(0), std::nullopt);
    EXPECT_EQ(ParticipantRoster::listHeight(1), 32);
    EXPECT_EQ(ParticipantRoster::listHeight(3), 96);
    EXPECT_EQ(ParticipantRoster::listHeight(4), 128);
    EXPECT_EQ(ParticipantRoster::listHeight(5), 155);
    EXPECT_EQ(ParticipantRoster::listHeight(12), 155);
}

TEST(ParticipantRosterTest, RowTextsNameTheParticipantAndFollowItsState) {
    ConversationParticipant ana{Uuid::random(), "Ana", std::nullopt, ParticipantColor::teal, true, false};
    EXPECT_EQ(ParticipantRoster::colorMenuName(ana), "Color for Ana");
    EXPECT_EQ(colorDisplayName(ana.displayColor), "Teal");
    EXPECT_EQ(ParticipantRoster::floatingName(ana), "Show Ana in floating captions");
    EXPECT_EQ(ParticipantRoster::floatingValue(ana), "On");
    EXPECT_EQ(ParticipantRoster::floatingTooltip(ana), "Hide this participant’s floating captions");
    // Turning off floating captions flips both the value and the tooltip, which always describes
    // the action a click would take.
    ana.showsInFloatingCaptions = false;
    EXPECT_EQ(ParticipantRoster::floatingValue(ana), "Off");
    EXPECT_EQ(ParticipantRoster::floatingTooltip(ana), "Show this participant’s floating captions");
    EXPECT_EQ(ParticipantRoster::renameName(ana), "Rename Ana");
    EXPECT_EQ(ParticipantRoster::removeName(ana), "Remove Ana");
    EXPECT_NE(ParticipantRoster::explanation(true), ParticipantRoster::explanation(false));
    EXPECT_NE(ParticipantsControl::voicesTooltip(true), ParticipantsControl::voicesTooltip(false));
}

// Four lines, one per speaker state: none, chosen by hand, detected as speaker 1, and matched to a
// saved voice. Detection and the saved voice add "Speaker 1" and "Dee" to the participant list.
TEST(CaptionSpeakerMenuTest, EntriesFollowTheLinesSpeaker) {
    // Ana added by hand, "Speaker 1" detected; one line each way plus a saved-voice match.
    CaptionLedger ledger = withParticipants({"Ana"});
    const Uuid unassigned = caption(ledger, "uno");
    ledger.archiveCurrent();
    const Uuid byHand = caption(ledger, "dos");
    ledger.assignSpeaker(ledger.participants()[0].id, byHand);
    ledger.archiveCurrent();
    const Uuid byCluster = caption(ledger, "tres");
    ledger.assignDetectedSpeaker(1, byCluster);
    ledger.archiveCurrent();
    const Uuid matched = caption(ledger, "cuatro");
    ledger.assignDetectedSpeaker(1, matched);
    const Uuid voice = Uuid::random();
    ledger.assignSavedVoice(voice, "Dee", ParticipantColor::rose, 1, matched);
    ASSERT_EQ(ledger.caption(matched)->matchedVoiceID, voice);

    using E = std::vector<std::pair<Kind, std::string>>;
    const auto menu = [&](const Uuid& line) {
        return shape(CaptionSpeakerMenu::entries(*ledger.caption(line), ledger.participants()));
    };
    // Every menu lists all participants in ledger order and checks the line's current speaker. The
    // separator and "Unassign speaker" appear only when the line has a speaker. "Wrong match"
    // appears only for a saved-voice match, and it comes before unassign.
    EXPECT_EQ(menu(unassigned), (E{{Kind::participant, "Ana"}, {Kind::participant, "Speaker 1"},
                                   {Kind::participant, "Dee"}}));
    EXPECT_EQ(menu(byHand), (E{{Kind::participant, "Ana ✓"}, {Kind::participant, "Speaker 1"},
                               {Kind::participant, "Dee"}, {Kind::separator, ""}, {Kind::unassign, "Unassign speaker"}}));
    EXPECT_EQ(menu(byCluster), (E{{Kind::participant, "Ana"}, {Kind::participant, "Speaker 1 ✓"},
                                  {Kind::participant, "Dee"}, {Kind::separator, ""},
                                  {Kind::unassign, "Unassign speaker"}}));
    EXPECT_EQ(menu(matched), (E{{Kind::participant, "Ana"}, {Kind::participant, "Speaker 1"},
                                {Kind::participant, "Dee ✓"}, {Kind::separator, ""}, {Kind::wrongMatch, "Wrong match"},
                                {Kind::unassign, "Unassign speaker"}}));
    // The accessible value is the speaker's name, or "Unassigned" when there is none.
    EXPECT_EQ(CaptionSpeakerMenu::accessibleValue(*ledger.caption(unassigned)), "Unassigned");
    EXPECT_EQ(CaptionSpeakerMenu::accessibleValue(*ledger.caption(matched)), "Dee");
}

TEST(CaptionSpeakerMenuTest, WithoutParticipantsOnlyPointsToTheRoster) {
    CaptionLedger ledger;
    const Uuid line = caption(ledger, "Hola");
    // With no participants the menu holds only a note, and choosing the note leaves the line's
    // speaker empty.
    const auto entries = CaptionSpeakerMenu::entries(*ledger.caption(line), ledger.participants());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, Kind::note);
    EXPECT_EQ(entries[0].title, "Add a name in Participants");
    CaptionSpeakerMenu::choose(entries[0], line, ledger);  // inert
    EXPECT_EQ(ledger.caption(line)->speaker, std::nullopt);
}

// Two lines are detected as speaker 1, and only the second is then matched to Dee, so every change
// can be checked against a line that must stay as it was.
TEST(CaptionSpeakerMenuTest, ChoosingAssignsRejectsOrUnassignsThatLineOnly) {
    CaptionLedger ledger;
    const Uuid other = caption(ledger, "uno");
    ledger.assignDetectedSpeaker(1, other);
    ledger.archiveCurrent();
    const Uuid line = caption(ledger, "dos");
    ledger.assignDetectedSpeaker(1, line);
    const Uuid voice = Uuid::random();
    ledger.assignSavedVoice(voice, "Dee", ParticipantColor::rose, 1, line);

    // When no entry of the kind exists, the test records a failure and returns a default entry, so
    // the remaining assertions still run.
    const auto entry = [&](Kind kind) {
        for (const auto& e : CaptionSpeakerMenu::entries(*ledger.caption(line), ledger.participants()))
            if (e.kind == kind) return e;
        ADD_FAILURE() << "no entry of kind " << static_cast<int>(kind);
        return CaptionSpeakerMenu::Entry{};
    };
    // Rejecting the match removes the voice ID and returns the line to its detected speaker.
    CaptionSpeakerMenu::choose(entry(Kind::wrongMatch), line, ledger);
    EXPECT_EQ(ledger.caption(line)->speaker->name, "Speaker 1");  // back to the cluster
    EXPECT_FALSE(ledger.caption(line)->matchedVoiceID);

    // Unassigning is recorded as a manual choice.
    CaptionSpeakerMenu::choose(entry(Kind::unassign), line, ledger);
    EXPECT_FALSE(ledger.caption(line)->speaker);
    EXPECT_TRUE(ledger.caption(line)->speakerSetManually);

    // The first participant entry is "Speaker 1". Assigning it changes only this line: the other
    // line stays detected, not manual.
    CaptionSpeakerMenu::choose(entry(Kind::participant), line, ledger);
    EXPECT_EQ(ledger.caption(line)->speaker->name, "Speaker 1");
    EXPECT_EQ(ledger.caption(other)->speaker->name, "Speaker 1");
    EXPECT_FALSE(ledger.caption(other)->speakerSetManually);
}

}  // namespace
}  // namespace ondine
