/*
 * Exercises how CaptionLedger manages conversation participants: tidying names and refusing
 * duplicates, picking display colours, turning detected speaker clusters into numbered
 * participants, matching lines to saved voices, and revoking or removing those links. Each test
 * drives a ledger through receive and the assignment calls, then reads the outcome back through
 * participants(), caption(), removedClusters() and removedSavedVoices(). In these tests, a speaker
 * the user chose by hand is left alone by detected-speaker and saved-voice assignment. A
 * saved-voice match keeps the displaced cluster participant as the line's anonymousSpeaker, so
 * rejecting or revoking the match can put it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger/CaptionLedger.h"

namespace ondine {
namespace {

// Lines in these tests are spoken in Spanish and subtitled in English; between cases only the
// source label varies, not the language pair.
constexpr CaptionLanguage kSpanish = CaptionLanguage::spanish;
constexpr CaptionLanguage kEnglish = CaptionLanguage::english;

class CaptionLedgerParticipantsTest : public ::testing::Test {
protected:
    // A line of its own utterance, archived once the next one arrives.
    Uuid line(std::string_view text, bool isFinal = true, std::optional<std::string> label = std::nullopt) {
        // A fresh random utterance id on each call makes the ledger treat the call as a new
        // utterance, so the previous current line moves into the history. The id is returned so a
        // test can find the line later through caption().
        const Uuid id = Uuid::random();
        ledger.receive(text, isFinal, kSpanish, kEnglish, {.sourceLabel = std::move(label), .utteranceID = id});
        return id;
    }
    // Looks up by exact, case-sensitive name and throws when nothing matches, so a missing
    // participant fails the test with a message instead of reading a default object.
    const ConversationParticipant& participant(std::string_view name) const {
        for (const auto& p : ledger.participants())
            if (p.name == name) return p;
        throw std::runtime_error("no participant named " + std::string(name));
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& p : ledger.participants()) all.push_back(p.name);
        return all;
    }
    // Assumes the id names an existing line, because caption()'s result is dereferenced unchecked;
    // returns nullopt when the line has no speaker.
    std::optional<std::string> speakerOf(const Uuid& id) const {
        const auto speaker = ledger.caption(id)->speaker;
        return speaker ? std::optional(speaker->name) : std::nullopt;
    }

    // The clock reads zero throughout, since no test in this fixture checks line timing.
    CaptionLedger ledger{[] { return 0.0; }};
};

TEST_F(CaptionLedgerParticipantsTest, NamesAreTidiedAndUniqueIgnoringCase) {
    // The leading and trailing blanks, the newline and tab between the words and the trailing
    // no-break space all go, leaving one space between the two words.
    ledger.addParticipant("  Front \n\t Desk\u00A0 ");
    EXPECT_EQ(names(), std::vector<std::string>{"Front Desk"});
    const Uuid desk = participant("Front Desk").id;

    // Both calls are expected to be ignored: the first repeats an existing name in other letters,
    // and the second tidies to nothing.
    ledger.addParticipant("front desk");
    ledger.addParticipant(" \n\u2028 \t");
    EXPECT_EQ(names(), std::vector<std::string>{"Front Desk"});

    // except names a participant that is left out of the duplicate check, so a rename can keep
    // that participant's own name in different capitals.
    struct Case {
        const char* name;
        std::optional<Uuid> except;
        bool accepted;
    };
    const Case cases[] = {
        {"FRONT DESK", std::nullopt, false},
        {"FRONT\r\nDESK", std::nullopt, false},
        {"FRONT DESK", desk, true},  // renaming to itself in other letters
        {"Front  Desk", std::nullopt, true},  // inner spaces are kept
        {"Ana\u2029Lucía", std::nullopt, true},
        {"\u3000", std::nullopt, false},
    };
    // Line breaks tidy to a space before the duplicate check, so "FRONT\r\nDESK" clashes with
    // "Front Desk"; an ideographic space on its own tidies to an empty name.
    for (const auto& c : cases) EXPECT_EQ(ledger.acceptsParticipantName(c.name, c.except), c.accepted) << c.name;

    // The same tidying applies on rename, and the rename is expected to mark the participant as
    // named by hand.
    ledger.renameParticipant(desk, "FRONT\nDESK");
    EXPECT_EQ(names(), std::vector<std::string>{"FRONT DESK"});
    EXPECT_TRUE(participant("FRONT DESK").manuallyNamed);
}

TEST_F(CaptionLedgerParticipantsTest, NewParticipantsTakeTheFirstFreeColour) {
    ledger.addParticipant("A");
    ledger.addParticipant("B");
    ledger.addParticipant("C");
    // A, B and C took palette slots 0, 1 and 2. The check on H below shows slot 1 is blue, so B
    // began as blue. Recolouring B green frees blue, and D, taking the first unused colour in
    // palette order, gets it.
    ledger.changeParticipantColor(participant("B").id, ParticipantColor::green);
    ledger.addParticipant("D");
    EXPECT_EQ(participant("D").displayColor, ParticipantColor::blue);  // violet, green and teal are taken

    for (const char* name : {"E", "F"}) ledger.addParticipant(name);
    std::vector<ParticipantColor> colours;
    for (const auto& p : ledger.participants()) colours.push_back(p.displayColor);
    EXPECT_EQ(colours, (std::vector<ParticipantColor>{ParticipantColor::violet, ParticipantColor::green,
                                                      ParticipantColor::teal, ParticipantColor::blue,
                                                      ParticipantColor::amber, ParticipantColor::rose}));

    // All six in use: the colour at (number of participants mod 6).
    ledger.addParticipant("G");
    // Six participants exist before G is added, so G gets the colour at index 6 mod 6 = 0, which
    // is violet, even though A already uses it.
    EXPECT_EQ(participant("G").displayColor, ParticipantColor::violet);
    ledger.addParticipant("H");
    // With seven participants before it, H gets index 7 mod 6 = 1, which is blue.
    EXPECT_EQ(participant("H").displayColor, ParticipantColor::blue);
}

TEST_F(CaptionLedgerParticipantsTest, DetectedSpeakersBecomeNumberedParticipants) {
    // Added by hand in lower case, so the automatic name "Speaker 2" for cluster 2 clashes with
    // it, ignoring case, and the ledger moves on to "Speaker 3".
    ledger.addParticipant("speaker 2");
    const Uuid first = line("Hola");
    ledger.assignDetectedSpeaker(2, first);
    EXPECT_EQ(speakerOf(first), "Speaker 3");
    EXPECT_EQ(participant("Speaker 3").cluster, 2);
    // Blue, because this is the second participant and violet in slot 0 is taken.
    EXPECT_EQ(participant("Speaker 3").displayColor, ParticipantColor::blue);

    const Uuid second = line("¿Qué tal?");
    // The same cluster reuses its existing participant instead of creating another, so the count
    // stays at two.
    ledger.assignDetectedSpeaker(2, second);
    EXPECT_EQ(ledger.caption(second)->speaker, participant("Speaker 3"));
    EXPECT_EQ(ledger.participants().size(), 2u);

    // Another cluster replaces an automatic speaker.
    ledger.assignDetectedSpeaker(1, second);
    EXPECT_EQ(speakerOf(second), "Speaker 1");

    // Cluster numbers of zero or below are expected to be ignored, leaving the line's speaker as
    // it was.
    for (int ignored : {0, -1}) {
        ledger.assignDetectedSpeaker(ignored, first);
        EXPECT_EQ(speakerOf(first), "Speaker 3");
    }
    // The three are the hand-added "speaker 2" and the participants made for clusters 2 and 1.
    EXPECT_EQ(ledger.participants().size(), 3u);

    ledger.assignDetectedSpeaker(4, Uuid::random());  // no such line: nobody is created
    EXPECT_EQ(ledger.participants().size(), 3u);
}

TEST_F(CaptionLedgerParticipantsTest, AutomaticAssignmentLeavesLinesTheUserChoseAlone) {
    ledger.addParticipant("Ana");
    const Uuid chosen = line("Hola");
    // A manual assignment is expected to set speakerSetManually, which is what makes the
    // detected-speaker call that follows leave the line alone.
    ledger.assignSpeaker(participant("Ana").id, chosen);
    ledger.assignDetectedSpeaker(1, chosen);
    EXPECT_EQ(speakerOf(chosen), "Ana");
    EXPECT_TRUE(ledger.caption(chosen)->speakerSetManually);

    // Choosing nobody by hand is a choice too.
    const Uuid cleared = line("Adiós");
    ledger.assignDetectedSpeaker(1, cleared);
    // Clearing with nullopt replaces the detected speaker and still counts as a manual choice, so
    // the later detected speaker is refused.
    ledger.assignSpeaker(std::nullopt, cleared);
    ledger.assignDetectedSpeaker(1, cleared);
    EXPECT_EQ(speakerOf(cleared), std::nullopt);

    // A participant that does not exist changes nothing.
    ledger.assignSpeaker(Uuid::random(), chosen);
    EXPECT_EQ(speakerOf(chosen), "Ana");
}

TEST_F(CaptionLedgerParticipantsTest, ARemovedDetectedSpeakerIsNeverAssignedAgain) {
    const Uuid first = line("Hola");
    ledger.assignDetectedSpeaker(1, first);
    const Uuid later = line("Adiós");
    ledger.assignDetectedSpeaker(1, later);

    // Removing a cluster's participant unsets it on every line that held it and records the
    // cluster in removedClusters. That is why the later detection of cluster 1 neither sets a
    // speaker nor recreates the participant.
    ledger.removeParticipant(participant("Speaker 1").id);
    EXPECT_TRUE(ledger.participants().empty());
    EXPECT_EQ(ledger.removedClusters(), std::set<int>{1});
    EXPECT_EQ(speakerOf(first), std::nullopt);
    EXPECT_EQ(speakerOf(later), std::nullopt);

    ledger.assignDetectedSpeaker(1, later);
    EXPECT_EQ(speakerOf(later), std::nullopt);
    EXPECT_TRUE(ledger.participants().empty());
}

TEST_F(CaptionLedgerParticipantsTest, ChangesToAParticipantReachEveryLineThatHoldsIt) {
    const Uuid matched = line("Hola");
    ledger.assignDetectedSpeaker(1, matched);
    const Uuid voice = Uuid::random();
    // The saved voice takes over the line's speaker, and the cluster participant moves to
    // anonymousSpeaker. The line named plain, heard afterwards, keeps the cluster participant as
    // its speaker.
    ledger.assignSavedVoice(voice, "Marta", ParticipantColor::rose, 1, matched);
    const Uuid plain = line("Adiós");
    ledger.assignDetectedSpeaker(1, plain);

    const Uuid cluster = participant("Speaker 1").id;
    // These edits go by the cluster participant's id. They are expected to reach both the plain
    // line's speaker and the matched line's anonymousSpeaker, while the matched line keeps showing
    // Marta with her own floating visibility.
    ledger.renameParticipant(cluster, "Luis");
    ledger.changeParticipantColor(cluster, ParticipantColor::amber);
    ledger.setFloatingVisibility(cluster, false);

    const ConversationParticipant& luis = participant("Luis");
    EXPECT_EQ(luis.displayColor, ParticipantColor::amber);
    EXPECT_FALSE(luis.showsInFloatingCaptions);
    EXPECT_EQ(ledger.caption(plain)->speaker, luis);
    EXPECT_FALSE(ledger.caption(plain)->showsInFloatingCaptions());
    EXPECT_EQ(ledger.caption(matched)->anonymousSpeaker, luis);  // remembered under the saved voice
    EXPECT_EQ(speakerOf(matched), "Marta");
    EXPECT_TRUE(ledger.caption(matched)->showsInFloatingCaptions());

    // A saved voice's name comes from the saved voices store as it stands.
    ledger.updateSavedVoice(voice, "luis", ParticipantColor::teal);
    // The test expects "luis" to be accepted beside "Luis", a name that differs only in case,
    // because the saved voice's name is taken as given.
    EXPECT_EQ(ledger.caption(matched)->speaker, participant("luis"));
    EXPECT_EQ(participant("luis").displayColor, ParticipantColor::teal);

    // A name that another participant has is refused; so is an unknown id.
    ledger.renameParticipant(cluster, "LUIS ");
    ledger.renameParticipant(Uuid::random(), "Pedro");
    // Names come back in creation order: the cluster participant was made before the saved-voice
    // one.
    EXPECT_EQ(names(), (std::vector<std::string>{"Luis", "luis"}));
}

TEST_F(CaptionLedgerParticipantsTest, ASavedVoiceNamesAFinalLineUntilTheUserRejectsIt) {
    const Uuid id = line("Hola");
    ledger.assignDetectedSpeaker(1, id);
    // A copy taken before the match, so the line's fields can be compared with it afterwards.
    const ConversationParticipant cluster = participant("Speaker 1");
    const Uuid voice = Uuid::random();

    ledger.assignSavedVoice(voice, "Marta", ParticipantColor::rose, 1, id);
    CaptionLine matched = *ledger.caption(id);
    EXPECT_EQ(matched.speaker->name, "Marta");
    // The saved-voice participant takes the voice's id and the colour passed in, and it has no
    // cluster.
    EXPECT_EQ(matched.speaker->id, voice);
    EXPECT_EQ(matched.speaker->displayColor, ParticipantColor::rose);
    EXPECT_FALSE(matched.speaker->cluster);
    EXPECT_EQ(matched.anonymousSpeaker, cluster);
    EXPECT_EQ(matched.matchedVoiceID, voice);

    // Rejecting puts the cluster participant back as speaker, clears the match and remembers the
    // voice in dismissedVoices.
    ledger.rejectSavedVoice(id);
    CaptionLine rejected = *ledger.caption(id);
    EXPECT_EQ(rejected.speaker, cluster);
    EXPECT_FALSE(rejected.anonymousSpeaker);
    EXPECT_FALSE(rejected.matchedVoiceID);
    EXPECT_EQ(rejected.dismissedVoices, std::set<Uuid>{voice});

    // Any rejection blocks further matches on the line, even by another voice.
    ledger.assignSavedVoice(Uuid::random(), "Pilar", ParticipantColor::green, 1, id);
    EXPECT_EQ(ledger.caption(id)->speaker, cluster);
}

TEST_F(CaptionLedgerParticipantsTest, SavedVoicesMatchOnlyLinesFitForThem) {
    struct Case {
        const char* what;
        bool isFinal;
        const char* label;
        int heardInCluster;
        bool speakerNamedByHand;
        bool matched;
    };
    // Each case runs on its own ledger, so participants and matches from one case cannot affect
    // the next. A match adds the saved-voice participant beside the cluster one, which gives two
    // participants instead of one. The last two cases show that the "Unknown" label check ignores
    // case.
    const Case cases[] = {
        {"a final line", true, "Spanish", 1, false, true},
        {"a partial line", false, "Spanish", 1, false, false},
        {"another cluster", true, "Spanish", 2, false, false},
        {"a speaker named by hand", true, "Spanish", 1, true, false},
        {"an unknown language", true, "Unknown", 1, false, false},
        {"an unknown language in capitals", true, "UNKNOWN", 1, false, false},
    };
    for (const auto& c : cases) {
        CaptionLedger fresh([] { return 0.0; });
        const Uuid id = Uuid::random();
        fresh.receive("Hola", c.isFinal, kSpanish, kEnglish,
                      {.sourceLabel = std::string(c.label), .utteranceID = id});
        fresh.assignDetectedSpeaker(1, id);
        // Renaming the cluster participant marks it as named by hand, and that mark is expected to
        // block the match.
        if (c.speakerNamedByHand) fresh.renameParticipant(fresh.participants()[0].id, "Luis");
        fresh.assignSavedVoice(Uuid::random(), "Marta", ParticipantColor::rose, c.heardInCluster, id);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fresh.caption(id)->matchedVoiceID.has_value(), c.matched);
        EXPECT_EQ(fresh.participants().size(), c.matched ? 2u : 1u);
    }

    // A line without a cluster speaker, or whose speaker the user chose, is never matched.
    ledger.addParticipant("Ana");
    const Uuid byHand = line("Hola");
    ledger.assignSpeaker(participant("Ana").id, byHand);
    const Uuid nobody = line("Adiós");
    for (const Uuid& id : {byHand, nobody}) {
        ledger.assignSavedVoice(Uuid::random(), "Marta", ParticipantColor::rose, 1, id);
        EXPECT_FALSE(ledger.caption(id)->matchedVoiceID);
    }

    // A new saved-voice participant must not take a name already in use.
    const Uuid clash = line("Buenas");
    ledger.assignDetectedSpeaker(1, clash);
    // "ana" clashes with "Ana" when case is ignored, so no participant is created and the line
    // keeps its cluster speaker.
    ledger.assignSavedVoice(Uuid::random(), "ana", ParticipantColor::rose, 1, clash);
    EXPECT_EQ(speakerOf(clash), "Speaker 1");
}

TEST_F(CaptionLedgerParticipantsTest, ADetectedSpeakerDoesNotOverrideASavedVoiceMatch) {
    const Uuid id = line("Hola");
    ledger.assignDetectedSpeaker(1, id);
    ledger.assignSavedVoice(Uuid::random(), "Marta", ParticipantColor::rose, 1, id);
    // The match holds, and no participant is created for cluster 2.
    ledger.assignDetectedSpeaker(2, id);
    EXPECT_EQ(speakerOf(id), "Marta");
    EXPECT_EQ(ledger.participants().size(), 2u);
}

TEST_F(CaptionLedgerParticipantsTest, RevokingSavedVoicesRestoresTheClusterSpeakers) {
    const Uuid marta = Uuid::random();
    const Uuid pilar = Uuid::random();
    std::vector<Uuid> lines;
    for (const auto& [cluster, voice] : {std::pair{1, marta}, std::pair{2, pilar}, std::pair{1, marta}}) {
        lines.push_back(line("Frase " + std::to_string(lines.size())));
        ledger.assignDetectedSpeaker(cluster, lines.back());
        ledger.assignSavedVoice(voice, voice == marta ? "Marta" : "Pilar", ParticipantColor::rose, cluster,
                                lines.back());
    }
    ASSERT_EQ(names(), (std::vector<std::string>{"Speaker 1", "Marta", "Speaker 2", "Pilar"}));

    ledger.revokeSavedVoices(pilar);
    EXPECT_EQ(speakerOf(lines[1]), "Speaker 2");
    EXPECT_EQ(speakerOf(lines[0]), "Marta");
    EXPECT_EQ(names(), (std::vector<std::string>{"Speaker 1", "Marta", "Speaker 2"}));

    // A saved voice the user also chose by hand for a line stays a participant.
    const Uuid chosen = line("Elegida");
    ledger.assignSpeaker(marta, chosen);
    // nullopt revokes every saved voice. Marta's participant stays because a line was given to her
    // by hand, and that line keeps her as its speaker.
    ledger.revokeSavedVoices(std::nullopt);
    EXPECT_EQ(speakerOf(lines[0]), "Speaker 1");
    EXPECT_EQ(speakerOf(lines[2]), "Speaker 1");
    EXPECT_FALSE(ledger.caption(lines[2])->anonymousSpeaker);
    EXPECT_EQ(speakerOf(chosen), "Marta");
    EXPECT_EQ(names(), (std::vector<std::string>{"Speaker 1", "Marta", "Speaker 2"}));
    EXPECT_TRUE(ledger.removedSavedVoices().empty());  // revoked voices may match again
}

TEST_F(CaptionLedgerParticipantsTest, RemovingASavedVoiceParticipantRevokesItsMatchesForGood) {
    const Uuid voice = Uuid::random();
    const Uuid id = line("Hola");
    ledger.assignDetectedSpeaker(1, id);
    ledger.assignSavedVoice(voice, "Marta", ParticipantColor::rose, 1, id);

    // Unlike revoking, removing the participant records the voice in removedSavedVoices, so the
    // same voice is refused on a later line.
    ledger.removeParticipant(voice);
    EXPECT_EQ(speakerOf(id), "Speaker 1");
    EXPECT_EQ(ledger.removedSavedVoices(), std::set<Uuid>{voice});
    EXPECT_EQ(names(), std::vector<std::string>{"Speaker 1"});

    const Uuid later = line("Adiós");
    ledger.assignDetectedSpeaker(1, later);
    ledger.assignSavedVoice(voice, "Marta", ParticipantColor::rose, 1, later);
    EXPECT_EQ(speakerOf(later), "Speaker 1");

    // A participant added by hand simply leaves its lines.
    ledger.addParticipant("Ana");
    ledger.assignSpeaker(participant("Ana").id, later);
    // Removing a participant that was added by hand records nothing in either removed set.
    ledger.removeParticipant(participant("Ana").id);
    EXPECT_EQ(speakerOf(later), std::nullopt);
    EXPECT_EQ(ledger.removedSavedVoices(), std::set<Uuid>{voice});
    EXPECT_TRUE(ledger.removedClusters().empty());
}

}  // namespace
}  // namespace ondine
