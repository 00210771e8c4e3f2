/*
 * Tests SavedVoices, which keeps named speaker profiles in a voices.json file shared between
 * processes and collects speaker evidence for the captions of the current conversation. The
 * fixture creates captions in a CaptionLedger and feeds their evidence to the store through
 * heard(). It uses elsewhere() as a second SavedVoices on the same folder to play the part of
 * another process. The tests cover name rules, remembering and extending voices, file permissions,
 * refusing incompatible files, refreshing after outside changes, the matching switch and its
 * thresholds, the evidence buffer, and failed writes that leave everything as it was.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "Vectors.h"
#include "ledger/CaptionLedger.h"
#include "platform/InMemoryPreferences.h"
#include "platform/PreferenceKeys.h"
#include "platform/TemporaryFolder.h"
#include "voices/SavedVoices.h"
#include "voices/VoiceProfileError.h"

namespace ondine {
namespace {

using namespace ondine::testing;
namespace fs = std::filesystem;

// Builds a valid profile for writing files directly: a random id, amber, the current model
// signature and, by default, one reference.
SavedVoiceProfile voice(std::string name, std::vector<Vector> references = {axis(0)}) {
    return {Uuid::random(), std::move(name), ParticipantColor::amber, std::string(SpeakerEvidence::modelSignature),
            std::move(references)};
}

// Runs `action` and returns the sentence it threw, or nothing.
std::optional<std::string> thrown(const std::function<void()>& action) {
    // Only VoiceProfileError is caught, so any other exception still fails the test.
    try {
        action();
    } catch (const VoiceProfileError& error) {
        return error.errorDescription();
    }
    return std::nullopt;
}

class SavedVoicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts with a store and an open conversation, so received evidence has a
        // session to belong to.
        voices = std::make_unique<SavedVoices>(defaults, directory);
        voices->beginSession(Uuid::random());
    }
    // Another process's view of the same folder.
    std::unique_ptr<SavedVoices> elsewhere() { return std::make_unique<SavedVoices>(defaults, directory); }

    // A final caption heard from detected speaker `cluster`.
    Uuid caption(int cluster = 1, std::optional<std::string> label = std::nullopt, bool isFinal = true) {
        const Uuid id = Uuid::random();
        // The ledger must hold the caption and its detected speaker before the store receives
        // evidence for it; the evidence test expects evidence for an id the ledger lacks to be
        // ignored.
        ledger.receive("Hola", isFinal, CaptionLanguage::spanish, CaptionLanguage::english,
                       {.sourceLabel = std::move(label), .utteranceID = id});
        ledger.assignDetectedSpeaker(cluster, id);
        return id;
    }
    // A final caption whose evidence the store received.
    Uuid heard(const SpeakerEvidence& evidence) {
        // The caption's cluster is taken from the evidence, so the ledger and the evidence agree
        // on the speaker.
        const Uuid id = caption(evidence.cluster);
        voices->receive(evidence, id, ledger);
        return id;
    }
    std::optional<std::string> speakerOf(const Uuid& line) const {
        // The caption must exist in this ledger, because the result is dereferenced without a
        // check.
        const auto speaker = ledger.caption(line)->speaker;
        return speaker ? std::optional(speaker->name) : std::nullopt;
    }
    void writeFile(const std::string& text) {
        // Writes the file directly, without the store's lock, so any content can be planted,
        // including invalid content.
        fs::create_directories(directory);
        std::ofstream(directory / "voices.json", std::ios::binary) << text;
    }
    std::string fileText() const {
        std::ifstream in(directory / "voices.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TemporaryFolder folder;
    fs::path directory = folder.path() / "Ondine" / "SavedVoices";
    InMemoryPreferences defaults;
    CaptionLedger ledger{[] { return 0.0; }};
    std::unique_ptr<SavedVoices> voices;
};

TEST(SavedVoicesNames, AreTidiedAndLimitedToEightyCharacters) {
    // Runs of whitespace collapse to a single space, and both ends are trimmed.
    EXPECT_EQ(SavedVoices::checkedName("  Front   desk\n"), "Front desk");
    // Unicode separators such as U+2028 and U+3000 count as whitespace too.
    EXPECT_EQ(SavedVoices::checkedName("Ana\u2028Luc\u00eda\u3000"), "Ana Luc\u00eda");
    EXPECT_EQ(SavedVoices::checkedName(std::string(80, 'a')), std::string(80, 'a'));
    std::string accented;
    // Eighty pairs of e plus a combining acute take 240 bytes but make 80 characters, so the limit
    // counts characters, not bytes.
    for (int i = 0; i < 80; ++i) accented += "e\u0301";  // one character each
    EXPECT_EQ(SavedVoices::checkedName(accented), accented);
    // Refused names: 81 characters, including two 40-letter runs joined by a space, plus names
    // that are empty or contain only whitespace.
    for (const std::string& refused : {std::string(81, 'a'), std::string(40, 'a') + " " + std::string(40, 'b'),
                                      std::string(), std::string(" \n\t")}) {
        EXPECT_EQ(thrown([&] { SavedVoices::checkedName(refused); }), VoiceProfileError::badName) << refused;
    }
}

TEST_F(SavedVoicesTest, RemembersSelectedCaptionsAsAVoiceInAPrivateFile) {
    const Uuid first = heard(evidenceOf(axis(0), 1, 3.5));
    const Uuid second = heard(evidenceOf(tilted(0.9f), 1, 3.5));
    // With no existing voice id a new profile is made, and its name is tidied as checkedName does.
    const Uuid id = voices->remember({first, second}, "  Front   desk\n", ParticipantColor::teal, std::nullopt);

    ASSERT_EQ(voices->profiles().value().size(), 1u);
    const SavedVoiceProfile& saved = voices->profiles().value()[0];
    EXPECT_EQ(saved.id, id);
    EXPECT_EQ(saved.name, "Front desk");
    EXPECT_EQ(saved.color, ParticipantColor::teal);
    EXPECT_EQ(saved.signature, SpeakerEvidence::modelSignature);
    EXPECT_EQ(saved.references,
              std::vector<Vector>{*SpeakerEvidence::centroid(std::vector<Vector>{axis(0), axis(0), tilted(0.9f), tilted(0.9f)})})
        << "one reference: the centroid of every window of the selection";

    // A second store reading the same folder must see the same profiles.
    EXPECT_EQ(elsewhere()->profiles().value(), voices->profiles().value()) << "the file reads back as saved";
    const std::string text = fileText();
    EXPECT_EQ(text.front(), '[');
    EXPECT_EQ(text.find('\n'), std::string::npos) << "written without indentation";
    EXPECT_NE(text.find("\"color\":\"teal\""), std::string::npos);

    struct stat status {};
    // Both folders must be private to the owner (0700), and the lock and data file readable and
    // writable by the owner only (0600); masking with 0777 ignores the file-type bits.
    for (const auto& [path, mode] : {std::pair{directory.parent_path(), 0700u}, std::pair{directory, 0700u},
                                     std::pair{directory / ".lock", 0600u}, std::pair{directory / "voices.json", 0600u}}) {
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mode & 0777u, mode) << path;
    }
}

TEST_F(SavedVoicesTest, RefusesSelectionsThatAreNotClearlyOneVoice) {
    const Uuid a = heard(evidenceOf(axis(0), 1, 3.0));
    const Uuid b = heard(evidenceOf(axis(0), 1, 2.9));
    const Uuid third = heard(evidenceOf(axis(0), 1, 4.0));
    const Uuid otherCluster = heard(evidenceOf(axis(0), 2, 4.0));
    const Uuid unheard = caption();
    const Uuid otherVoice = heard(evidenceOf(tilted(0.6f), 1, 4.0));

    struct Case {
        std::set<Uuid> selected;
        std::string_view message;
    };
    // An empty selection, one with an unheard caption and one spanning two clusters are not one
    // voice. a and b total 3.0 + 2.9 = 5.9 s, which is too little, while a and third at 7.0 s are
    // accepted below. otherVoice is refused as inconsistent with a.
    const Case cases[] = {
        {{}, VoiceProfileError::notOneVoice},
        {{a, third, unheard}, VoiceProfileError::notOneVoice},
        {{a, third, otherCluster}, VoiceProfileError::notOneVoice},
        {{a, b}, VoiceProfileError::tooLittleSpeech},  // 5.9 s
        {{a, otherVoice}, VoiceProfileError::inconsistentSelection},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrown([&] { voices->remember(c.selected, "Ana", ParticipantColor::rose, std::nullopt); }), c.message);
    }
    // No refused selection may create the file.
    EXPECT_FALSE(fs::exists(directory / "voices.json"));

    const Uuid ana = voices->remember({a, third}, "Ana", ParticipantColor::rose, std::nullopt);
    const Uuid d = heard(evidenceOf(tilted(0.65f), 1, 7.0));
    // Adding to an existing voice with evidence too far from that voice is refused.
    EXPECT_EQ(thrown([&] { voices->remember({d}, "Ana", ParticipantColor::rose, ana); }),
              VoiceProfileError::doesNotMatchVoice);
}

TEST_F(SavedVoicesTest, AddsSamplesToAVoiceOncePerConversationUpToTwelve) {
    const Uuid first = heard(evidenceOf(axis(0), 1, 6.0));
    const Uuid ana = voices->remember({first}, "Ana", ParticipantColor::rose, std::nullopt);
    const Uuid more = heard(evidenceOf(tilted(0.95f), 1, 6.0));
    // Adding to a voice returns its existing id and ignores the name and colour passed in.
    EXPECT_EQ(voices->remember({more}, "ignored", ParticipantColor::blue, ana), ana);
    EXPECT_EQ(voices->profiles().value()[0].references.size(), 2u);
    EXPECT_EQ(voices->profiles().value()[0].name, "Ana") << "adding keeps the name and colour";
    EXPECT_EQ(voices->profiles().value()[0].color, ParticipantColor::rose);

    // The same caption cannot be added twice within one conversation.
    EXPECT_EQ(thrown([&] { voices->remember({more}, "Ana", ParticipantColor::rose, ana); }),
              VoiceProfileError::alreadyAdded);
    voices->beginSession(Uuid::random());
    // beginSession with a new id clears the collected evidence, so the caption's evidence must be
    // received again before it can be added; the add succeeds and makes three references.
    voices->receive(evidenceOf(tilted(0.95f), 1, 6.0), more, ledger);
    EXPECT_FALSE(thrown([&] { voices->remember({more}, "Ana", ParticipantColor::rose, ana); }))
        << "a new conversation may add it again";

    // Nine more adds bring the count from 3 to 12, the limit, so the thirteenth is refused.
    for (int i = 0; i < 9; ++i) voices->remember({heard(evidenceOf(axis(0), 1, 6.0))}, "Ana", ParticipantColor::rose, ana);
    EXPECT_EQ(voices->profiles().value()[0].references.size(), 12u);
    EXPECT_EQ(thrown([&] { voices->remember({heard(evidenceOf(axis(0), 1, 6.0))}, "Ana", ParticipantColor::rose, ana); }),
              VoiceProfileError::voiceFull);
}

TEST_F(SavedVoicesTest, ChecksNamesAndLimitsAgainstTheFileAsItIsNow) {
    const Uuid line = heard(evidenceOf(axis(0), 1, 6.0));
    const Uuid desk = voices->remember({line}, "Front desk", ParticipantColor::teal, std::nullopt);
    // The name clash check ignores letter case.
    EXPECT_EQ(thrown([&] { voices->remember({line}, "front DESK", ParticipantColor::teal, std::nullopt); }),
              VoiceProfileError::duplicateName);

    // Another process forgets the voice: adding to it now fails.
    elsewhere()->forget(desk, ledger);
    // remember() works from the file as it is now, so it no longer finds the id that the other
    // store forgot.
    EXPECT_EQ(thrown([&] { voices->remember({line}, "Front desk", ParticipantColor::teal, desk); }),
              VoiceProfileError::voiceGone);

    std::vector<SavedVoiceProfile> full;
    for (int i = 0; i < 64; ++i) full.push_back(voice("Voice " + std::to_string(i)));
    // A file planted with 64 voices makes a 65th voice impossible to add.
    writeFile(SavedVoicesFile::encode(full));
    EXPECT_EQ(thrown([&] { voices->remember({line}, "One more", ParticipantColor::teal, std::nullopt); }),
              VoiceProfileError::tooManyVoices);
}

TEST_F(SavedVoicesTest, EditsAndForgetsVoicesInTheFileAndTheConversation) {
    // Matching is off by default; the preference is set here, and refresh() makes the store pick
    // it up.
    defaults.setBool(PreferenceKeys::matchExplicitSavedVoices, true);
    voices->refresh(ledger);
    const Uuid line = heard(evidenceOf(axis(0), 1, 6.0));
    const Uuid desk = voices->remember({line}, "Front desk", ParticipantColor::teal, std::nullopt);
    const Uuid matched = heard(evidenceOf(axis(0), 1, 4.0));
    ASSERT_EQ(speakerOf(matched), "Front desk") << "matching names the new caption's speaker";
    const Uuid other = voices->remember({heard(evidenceOf(axis(1), 2, 6.0))}, "Ana", ParticipantColor::rose, std::nullopt);

    // Renaming also updates the caption already matched to this voice.
    voices->edit(desk, "FRONT  DESK", ParticipantColor::green, ledger);
    EXPECT_EQ(voices->profiles().value()[0].name, "FRONT DESK") << "its own name in other letters";
    EXPECT_EQ(speakerOf(matched), "FRONT DESK");
    EXPECT_EQ(thrown([&] { voices->edit(desk, "ana", ParticipantColor::green, ledger); }), VoiceProfileError::nameNotUnique);
    // An unknown id fails with the same message as a name clash.
    EXPECT_EQ(thrown([&] { voices->edit(Uuid::random(), "Bea", ParticipantColor::green, ledger); }),
              VoiceProfileError::nameNotUnique);

    voices->forget(desk, ledger);
    // Forgetting a voice returns its matched captions to the cluster's generic name.
    EXPECT_EQ(speakerOf(matched), "Speaker 1");
    voices->forget(desk, ledger);  // already gone: no error
    voices->forget(other, ledger);
    EXPECT_FALSE(fs::exists(directory / "voices.json")) << "the last voice deletes the file";
    const auto fresh = elsewhere();
    EXPECT_TRUE(fresh->profiles().value().empty());
    // A missing file is a normal empty state, not a file error.
    EXPECT_FALSE(fresh->fileError().value());
}

TEST_F(SavedVoicesTest, RefusesAFileThatIsNotForThisModel) {
    // Encodes two valid voices after applying `change` to the second one, so a single bad field
    // spoils an otherwise valid file.
    const auto encoded = [](std::function<void(SavedVoiceProfile&)> change) {
        std::vector<SavedVoiceProfile> profiles{voice("Ana"), voice("Luis")};
        change(profiles[1]);
        return SavedVoicesFile::encode(profiles);
    };
    const std::string notJson = "The saved voice file could not be read because it isn\u2019t valid JSON.";
    const std::string wrongShape = "The saved voice file could not be read because it isn\u2019t in the correct format.";
    std::vector<SavedVoiceProfile> tooMany;
    for (int i = 0; i < 65; ++i) tooMany.push_back(voice("Voice " + std::to_string(i)));
    const SavedVoiceProfile twin = voice("Twin");

    struct Case {
        const char* what;
        std::string text;
        std::string_view message;
    };
    // Broken limits or rules give fileTooLarge or incompatibleFile. Text that is not JSON, or JSON
    // with the wrong structure, gives the two sentences defined above. The first text is 1 +
    // 4,194,303 + 1 = 4,194,305 bytes, one byte past 4 × 1024 × 1024.
    const Case cases[] = {
        {"4 194 305 bytes", "[" + std::string(4'194'303, ' ') + "]", VoiceProfileError::fileTooLarge},
        {"13 references", encoded([](auto& p) { p.references.assign(13, axis(0)); }), VoiceProfileError::incompatibleFile},
        {"no references", encoded([](auto& p) { p.references.clear(); }), VoiceProfileError::incompatibleFile},
        {"an empty name", encoded([](auto& p) { p.name.clear(); }), VoiceProfileError::incompatibleFile},
        {"another model", encoded([](auto& p) { p.signature = "campp-16000hz-normalized-192-v1:0"; }),
         VoiceProfileError::incompatibleFile},
        {"a reference that is not a unit vector", encoded([](auto& p) { p.references[0][0] = 0.5f; }),
         VoiceProfileError::incompatibleFile},
        {"65 voices", SavedVoicesFile::encode(tooMany), VoiceProfileError::incompatibleFile},
        {"one id twice", SavedVoicesFile::encode({twin, twin}), VoiceProfileError::incompatibleFile},
        {"not JSON", "[{\"id\":", notJson},
        {"an object", "{}", wrongShape},
        {"an unknown colour", encoded([](auto&) {}).replace(encoded([](auto&) {}).find("amber"), 5, "mauve"), wrongShape},
        {"a missing key", "[{\"id\":\"" + Uuid::random().toString() + "\",\"name\":\"Ana\"}]", wrongShape},
    };
    for (const auto& c : cases) {
        writeFile(c.text);
        const auto store = elsewhere();
        // A store opened on the bad file reports the exact sentence and lists no voices.
        EXPECT_EQ(store->fileError().value(), std::optional(std::string(c.message))) << c.what;
        EXPECT_TRUE(store->profiles().value().empty()) << c.what;
        // Writing refuses to build on such a file too.
        const Uuid line = heard(evidenceOf(axis(0), 1, 6.0));
        // remember() reads the same bad file before writing, and throws the same sentence rather
        // than replacing the file.
        EXPECT_EQ(thrown([&] { voices->remember({line}, "Bea", ParticipantColor::blue, std::nullopt); }),
                  std::string(c.message))
            << c.what;
    }
    // A valid file written afterwards loads normally, so each failure came from its content.
    writeFile(encoded([](auto&) {}));
    EXPECT_EQ(elsewhere()->profiles().value().size(), 2u);
}

TEST_F(SavedVoicesTest, RefreshPicksUpChangesMadeElsewhereByTheFileStamp) {
    const Uuid ana = voices->remember({heard(evidenceOf(axis(0), 1, 6.0))}, "Ana", ParticipantColor::rose, std::nullopt);
    const Uuid luis = voices->remember({heard(evidenceOf(axis(1), 2, 6.0))}, "Luis", ParticipantColor::blue, std::nullopt);
    voices->setMatching(true, ledger);
    const Uuid anaLine = heard(evidenceOf(axis(0), 1, 4.0));
    const Uuid luisLine = heard(evidenceOf(axis(1), 2, 4.0));
    ASSERT_EQ(speakerOf(anaLine), "Ana");
    ASSERT_EQ(speakerOf(luisLine), "Luis");

    // Another process, with a conversation of its own, renames one voice and forgets the other.
    const auto other = elsewhere();
    CaptionLedger otherConversation;
    // The other store changes the file through its own ledger, and this ledger sees nothing until
    // refresh().
    other->edit(ana, "Ana María", ParticipantColor::green, otherConversation);
    other->forget(luis, otherConversation);
    ASSERT_EQ(speakerOf(anaLine), "Ana");
    voices->refresh(ledger);
    EXPECT_EQ(voices->profiles().value(), other->profiles().value());
    EXPECT_EQ(speakerOf(anaLine), "Ana María");
    // Luis is gone, so his caption falls back to the generic name of cluster 2.
    EXPECT_EQ(speakerOf(luisLine), "Speaker 2");

    // A change that keeps the stamp (same file, size and time) is not read.
    const std::string text = fileText();
    struct stat before {};
    ASSERT_EQ(::stat((directory / "voices.json").c_str(), &before), 0);
    std::string altered = text;
    // Replacing one byte keeps the file size the same.
    altered[altered.find("Ana Mar")] = 'X';
    {
        // Opening with in as well as out keeps the file from being truncated, so it is overwritten
        // in place at the same length.
        std::ofstream in_place(directory / "voices.json", std::ios::binary | std::ios::in);
        in_place << altered;
    }
    // Restoring the old access and modification times makes the stamp match what the store last
    // saw, so refresh() skips reading the file.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (directory / "voices.json").c_str(), times, 0), 0);
    voices->refresh(ledger);
    EXPECT_EQ(voices->profiles().value()[0].name, "Ana María");

    // A file that becomes unreadable empties the list and revokes every saved voice.
    writeFile("nonsense");
    voices->refresh(ledger);
    EXPECT_TRUE(voices->profiles().value().empty());
    EXPECT_TRUE(voices->fileError().value());
    EXPECT_EQ(speakerOf(anaLine), "Speaker 1");
}

TEST_F(SavedVoicesTest, MatchingFollowsTheSwitchAlsoWhenChangedElsewhere) {
    EXPECT_FALSE(voices->matching().value());
    voices->remember({heard(evidenceOf(axis(0), 1, 6.0))}, "Ana", ParticipantColor::rose, std::nullopt);
    const Uuid unmatched = heard(evidenceOf(axis(0), 1, 4.0));
    EXPECT_EQ(speakerOf(unmatched), "Speaker 1") << "matching is off by default";

    voices->setMatching(true, ledger);
    // setMatching also stores the switch in the shared preferences.
    EXPECT_EQ(defaults.getBool(PreferenceKeys::matchExplicitSavedVoices), true);
    const Uuid matched = heard(evidenceOf(axis(0), 1, 4.0));
    EXPECT_EQ(speakerOf(matched), "Ana");

    voices->setMatching(false, ledger);
    EXPECT_EQ(speakerOf(matched), "Speaker 1") << "turning matching off revokes saved voices";

    voices->setMatching(true, ledger);
    const Uuid again = heard(evidenceOf(axis(0), 1, 4.0));
    ASSERT_EQ(speakerOf(again), "Ana");
    defaults.setBool(PreferenceKeys::matchExplicitSavedVoices, false);  // another process
    // refresh() reads the preference again and revokes the matches made while matching was on.
    voices->refresh(ledger);
    EXPECT_FALSE(voices->matching().value());
    EXPECT_EQ(speakerOf(again), "Speaker 1");
}

TEST_F(SavedVoicesTest, MatchesOnlyAClearWinnerForEverySignature) {
    writeFile(SavedVoicesFile::encode({voice("Ana", {axis(0)}), voice("Luis", {axis(1)})}));
    const auto store = elsewhere();
    // Returns the name of the winning voice, or nothing when no voice wins.
    const auto winner = [&](const SpeakerEvidence& evidence) {
        const auto found = store->winner(evidence);
        return found ? std::optional(found->name) : std::nullopt;
    };
    SpeakerEvidence split = evidenceOf(axis(0), 1, 4.0);
    // Each of the two windows favours a different voice, 0.8 to 0.6.
    split.windows = {mix({{0, 0.8f}, {1, 0.6f}}), mix({{0, 0.6f}, {1, 0.8f}})};
    SpeakerEvidence confirmedElsewhere = evidenceOf(mix({{0, 0.8f}, {1, 0.6f}}), 1, 4.0);
    // The evidence's own window favours Ana, but its confirmation favours Luis.
    confirmedElsewhere.confirmations = {mix({{0, 0.6f}, {1, 0.8f}})};

    // 3.0 s passes and 2.9 s fails. A best score under 0.7 is refused, and so is a lead of 0.8 −
    // 0.69 = 0.11, which is under 0.12; a lead of 0.8 − 0.6 = 0.2 wins.
    EXPECT_EQ(winner(evidenceOf(axis(0), 1, 3.0)), "Ana");
    EXPECT_EQ(winner(evidenceOf(axis(1), 2, 3.0)), "Luis");
    EXPECT_EQ(winner(evidenceOf(axis(0), 1, 2.9)), std::nullopt) << "under three seconds";
    EXPECT_EQ(winner(evidenceOf(tilted(0.69f, 0, 2))), std::nullopt) << "best below 0.7";
    EXPECT_EQ(winner(evidenceOf(mix({{0, 0.8f}, {1, 0.69f}}))), std::nullopt) << "margin below 0.12";
    EXPECT_EQ(winner(evidenceOf(mix({{0, 0.8f}, {1, 0.6f}}))), "Ana") << "margin 0.2";
    EXPECT_EQ(winner(split), std::nullopt) << "two windows choose different voices";
    EXPECT_EQ(winner(confirmedElsewhere), std::nullopt) << "a confirmation chooses another voice";
    EXPECT_EQ(winner(evidenceOf(axis(0), 0)), std::nullopt) << "evidence that is not usable";

    writeFile(SavedVoicesFile::encode({voice("Ana", {axis(0)})}));
    const auto single = elsewhere();
    // With a single voice, 0.72 clears 0.7, and the label's margin of 1.72 equals 0.72 − (−1), as
    // if the absent runner-up scored −1.
    ASSERT_TRUE(single->winner(evidenceOf(tilted(0.72f, 0, 2))));
    EXPECT_EQ(single->winner(evidenceOf(tilted(0.72f, 0, 2)))->name, "Ana") << "one voice: margin 1.72";
}

TEST_F(SavedVoicesTest, CollectsEvidenceOfFinalCaptionsOfOneConversation) {
    const Uuid kept = heard(evidenceOf(axis(0), 1, 2.0));
    // Evidence from cluster 0 is not usable and is dropped.
    const Uuid ignoredUnusable = heard(evidenceOf(axis(0), 0, 2.0));
    const Uuid draft = caption(1, std::nullopt, false);
    // Evidence for a draft caption, for a caption labelled Unknown and for an id the ledger lacks
    // is all ignored.
    voices->receive(evidenceOf(axis(0)), draft, ledger);
    const Uuid unknown = caption(1, "Unknown");
    voices->receive(evidenceOf(axis(0)), unknown, ledger);
    voices->receive(evidenceOf(axis(0)), Uuid::random(), ledger);
    EXPECT_EQ(voices->evidence().value().size(), 1u);
    EXPECT_TRUE(voices->evidence().value().contains(kept));
    EXPECT_FALSE(voices->evidence().value().contains(ignoredUnusable));

    // Newer evidence for the same caption replaces its 2.0 s with 3.0 s, and the draft, which has
    // no evidence, adds 0.
    voices->receive(evidenceOf(axis(0), 1, 3.0), kept, ledger);
    EXPECT_DOUBLE_EQ(voices->acceptedSeconds({kept, draft}), 3.0) << "newer evidence replaces older, missing counts 0";

    std::vector<Uuid> lines{kept};
    // At most 256 entries are kept, so adding the 257th evicts the oldest one.
    for (int i = 1; i < 257; ++i) lines.push_back(heard(evidenceOf(axis(0), 1, 2.0)));
    EXPECT_EQ(voices->evidence().value().size(), 256u);
    EXPECT_FALSE(voices->evidence().value().contains(lines[0])) << "the 257th caption drops the first";
    EXPECT_TRUE(voices->evidence().value().contains(lines[1]));

    const Uuid conversation = Uuid::random();
    voices->beginSession(conversation);
    EXPECT_TRUE(voices->evidence().value().empty());
    heard(evidenceOf(axis(0)));
    // beginSession with the current conversation id does not clear the evidence.
    voices->beginSession(conversation);
    EXPECT_EQ(voices->evidence().value().size(), 1u) << "the same conversation again keeps its evidence";
}

TEST_F(SavedVoicesTest, AFailedWriteChangesNothing) {
    const Uuid line = heard(evidenceOf(axis(0), 1, 6.0));
    voices->remember({line}, "Ana", ParticipantColor::rose, std::nullopt);
    const auto before = voices->profiles().value();
    const std::string text = fileText();

    // Replacing .lock with a directory of the same name makes opening it for writing fail with
    // EISDIR, and that error's text ends the message.
    fs::create_directory(directory / ".lock.d");
    fs::remove(directory / ".lock");
    fs::rename(directory / ".lock.d", directory / ".lock");  // a lock that cannot be opened for writing
    const auto message = thrown([&] { voices->edit(before[0].id, "Bea", ParticipantColor::blue, ledger); });
    EXPECT_EQ(message, "The saved voices could not be locked for writing (Is a directory).");
    // Both the in-memory list and the file on disk stay exactly as before.
    EXPECT_EQ(voices->profiles().value(), before);
    EXPECT_EQ(fileText(), text);
}

}  // namespace
}  // namespace ondine
