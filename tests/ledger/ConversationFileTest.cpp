/*
 * Checks ConversationFile, the JSON form of a saved conversation. It confirms that toJson/fromJson
 * and write/read round-trip every field. Output must use a fixed key order, two-space indentation
 * and explicit null or empty values for unset fields. A minimal document reads with defaults.
 * Every rejected document, missing file or malformed JSON must throw ConversationFileError with
 * one sentence naming the problem. Bad documents are made by spoiling a parsed copy of one valid
 * minimal document, so each differs from a readable file by a single change.
 */
#include "ledger/ConversationFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

namespace ondine {
namespace {

using Json = nlohmann::json;

// A fresh random id per call means two participants built here never compare equal, even with the
// same name.
ConversationParticipant participant(std::string name, std::optional<int> cluster, ParticipantColor color) {
    ConversationParticipant p;
    p.id = Uuid::random();
    p.name = std::move(name);
    p.cluster = cluster;
    p.displayColor = color;
    return p;
}

// Two participants and lines that use every field, including the rarely set ones.
ConversationFile richConversation() {
    ConversationFile file;
    auto lucia = participant("Lucía", 1, ParticipantColor::teal);
    lucia.manuallyNamed = true;
    // This participant has no cluster and is hidden from floating captions, so both unusual
    // participant values are exercised.
    auto saved = participant("Tomás", std::nullopt, ParticipantColor::rose);
    saved.showsInFloatingCaptions = false;
    file.participants = {lucia, saved};

    CaptionLine first;
    first.id = Uuid::random();
    first.original = "¿Empezamos con el presupuesto?";
    first.translated = "Shall we start with the budget?";
    first.spokenLabel = "Spanish";
    first.targetLabel = "English";
    first.isFinal = true;
    first.translationFinal = true;
    // A negative start and an end above what 32 bits can hold must come back unchanged, so times
    // survive as signed values wider than 32 bits.
    first.startMilliseconds = -20;
    first.endMilliseconds = 2'340;
    first.speaker = saved;
    first.speakerSetManually = true;
    first.matchedVoiceID = saved.id;
    first.anonymousSpeaker = lucia;
    first.dismissedVoices = {Uuid::random(), Uuid::random()};

    CaptionLine second;
    second.id = Uuid::random();
    // Quotes, a newline and non-ASCII text must be escaped on write and restored on read.
    second.original = "Vale, mira \"esto\"\n— 中文 ✓";
    second.spokenLabel = "Spanish";
    second.targetLabel = "English";
    second.translationIssue = "On-device translation returned an empty translation.";
    second.startMilliseconds = 2'500;
    second.endMilliseconds = 9'000'000'000;
    second.previousPreview = "Okay, look";
    file.lines = {first, second};
    return file;
}

TEST(ConversationFileTest, WritingThenReadingGivesEqualRecords) {
    const ConversationFile original = richConversation();
    // Equality covers every field, so a field dropped in either direction fails here.
    EXPECT_EQ(ConversationFile::fromJson(original.toJson()), original);

    std::string folder = (std::filesystem::temp_directory_path() / "ondine-conversation-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX inside the buffer, which is why the string's mutable
    // data is passed; afterwards folder holds the created path.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const auto path = std::filesystem::path(folder) / "talk.json";
    EXPECT_EQ(original.write(path), std::nullopt);
    EXPECT_EQ(ConversationFile::read(path), original);
    std::filesystem::remove_all(folder);
}

TEST(ConversationFileTest, WritesTheDocumentedKeysInOrder) {
    ConversationFile file;
    auto ana = participant("Ana", 2, ParticipantColor::amber);
    ana.id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    file.participants = {ana};
    CaptionLine line;
    line.id = *Uuid::parse("00000000-0000-4000-8000-000000000002");
    line.original = "Hola";
    line.translated = "Hello";
    line.spokenLabel = "Spanish";
    line.targetLabel = "English";
    line.isFinal = true;
    line.translationFinal = true;
    line.startMilliseconds = 0;
    line.endMilliseconds = 800;
    line.speaker = ana;
    file.lines = {line};

    // Indented as an element of the participants array, with keys in the order they must be
    // written.
    const std::string expectedParticipant = R"({
      "id": "00000000-0000-4000-8000-000000000001",
      "name": "Ana",
      "cluster": 2,
      "displayColor": "amber",
      "showsInFloatingCaptions": true,
      "manuallyNamed": false
    })";
    std::string speaker = expectedParticipant;
    // The speaker object sits one level deeper inside a line, so two spaces go after every
    // newline. Its keys move from six to eight spaces, and its closing brace from four to six.
    // Searching from at + 1 skips the newline just handled.
    for (std::size_t at = speaker.find('\n'); at != std::string::npos; at = speaker.find('\n', at + 1))
        speaker.insert(at + 1, "  ");
    // Unset fields are still written, as null, an empty list or an empty string, and the text ends
    // with a newline after the closing brace.
    EXPECT_EQ(file.toJson(), R"({
  "format": "ondine-conversation",
  "version": 1,
  "participants": [
    )" + expectedParticipant + R"(
  ],
  "lines": [
    {
      "id": "00000000-0000-4000-8000-000000000002",
      "original": "Hola",
      "translated": "Hello",
      "spokenLabel": "Spanish",
      "targetLabel": "English",
      "sourceMatchesTarget": false,
      "isFinal": true,
      "translationFinal": true,
      "translationIssue": null,
      "startMilliseconds": 0,
      "endMilliseconds": 800,
      "speaker": )" + speaker + R"(,
      "speakerSetManually": false,
      "matchedVoiceID": null,
      "anonymousSpeaker": null,
      "dismissedVoices": [],
      "previousPreview": ""
    }
  ]
}
)");
}

// Holds only required keys. The lines have no id, speaker, voices or preview, and the participant
// has no cluster or flags. It is also the base every bad-file case spoils.
const char* kMinimalDocument = R"({
  "format": "ondine-conversation", "version": 1,
  "participants": [{"id": "00000000-0000-4000-8000-0000000000aa", "name": "Ana", "displayColor": "blue"}],
  "lines": [
    {"original": "Hola", "translated": "Hello", "spokenLabel": "Spanish", "targetLabel": "English",
     "sourceMatchesTarget": false, "isFinal": true, "translationFinal": true, "translationIssue": null,
     "startMilliseconds": 100, "endMilliseconds": 900},
    {"original": "Adiós", "translated": "", "spokenLabel": "Spanish", "targetLabel": "English",
     "sourceMatchesTarget": false, "isFinal": false, "translationFinal": false, "translationIssue": null,
     "startMilliseconds": 1000, "endMilliseconds": 1500}
  ]
})";

TEST(ConversationFileTest, ReadsOptionalFieldsWithTheirNaturalDefaults) {
    // A byte-order mark from an editor does not stop the file from being read.
    const ConversationFile file = ConversationFile::fromJson("\xEF\xBB\xBF" + std::string(kMinimalDocument));

    ASSERT_EQ(file.participants.size(), 1u);
    const ConversationParticipant& ana = file.participants[0];
    EXPECT_EQ(ana.cluster, std::nullopt);
    EXPECT_TRUE(ana.showsInFloatingCaptions);
    EXPECT_FALSE(ana.manuallyNamed);

    ASSERT_EQ(file.lines.size(), 2u);
    const CaptionLine& first = file.lines[0];
    EXPECT_FALSE(first.id.isNil());
    // Each line read without an id gets its own non-nil id.
    EXPECT_NE(first.id, file.lines[1].id) << "every line without an id gets a fresh one";
    EXPECT_EQ(first.original, "Hola");
    EXPECT_EQ(first.startMilliseconds, 100);
    EXPECT_EQ(first.endMilliseconds, 900);
    EXPECT_EQ(first.speaker, std::nullopt);
    EXPECT_FALSE(first.speakerSetManually);
    EXPECT_EQ(first.matchedVoiceID, std::nullopt);
    EXPECT_EQ(first.anonymousSpeaker, std::nullopt);
    EXPECT_TRUE(first.dismissedVoices.empty());
    EXPECT_EQ(first.previousPreview, "");
    EXPECT_FALSE(file.lines[1].isFinal);
}

TEST(ConversationFileTest, WritesMalformedUtf8AsReplacementCharactersInsteadOfFailing) {
    ConversationFile file = richConversation();
    // The text ends in a malformed byte sequence; writing substitutes U+FFFD instead of throwing,
    // and reading returns that character.
    file.lines[0].original = "caf\xC3";
    const ConversationFile reread = ConversationFile::fromJson(file.toJson());
    EXPECT_EQ(reread.lines[0].original, "caf\uFFFD");
}

// A case's name labels the generated test, spoil edits the parsed document in place, and problem
// is the phrase expected inside the error sentence.
struct BadFile {
    std::string name;
    std::function<void(Json&)> spoil;
    std::string problem;
};

std::vector<BadFile> badFiles() {
    auto line = [](Json& d, int i) -> Json& { return d["lines"][static_cast<std::size_t>(i)]; };
    // A fractional time and an out-of-range time share one message, and a quoted version is
    // treated like a missing one.
    return {
        {"NotAnObject", [](Json& d) { d = Json::array(); }, "it is not a JSON object"},
        {"NoFormat", [](Json& d) { d.erase("format"); },
         "it is not an Ondine conversation (its \"format\" is not \"ondine-conversation\")"},
        {"OtherFormat", [](Json& d) { d["format"] = "srt"; },
         "it is not an Ondine conversation (its \"format\" is not \"ondine-conversation\")"},
        {"NewerVersion", [](Json& d) { d["version"] = 2; },
         "it has version 2, and this Ondine reads version 1 only"},
        {"VersionAsText", [](Json& d) { d["version"] = "1"; }, "its \"version\" is missing or not a whole number"},
        {"NoParticipants", [](Json& d) { d.erase("participants"); },
         "its \"participants\" is missing or not a list"},
        {"LinesNotAList", [](Json& d) { d["lines"] = Json::object(); }, "its \"lines\" is missing or not a list"},
        {"LineNotAnObject", [](Json& d) { d["lines"].push_back(7); }, "line 3 is not a JSON object"},
        {"MissingText", [&](Json& d) { line(d, 1).erase("original"); }, "line 2 has no \"original\""},
        {"MissingIssue", [&](Json& d) { line(d, 0).erase("translationIssue"); },
         "line 1 has no \"translationIssue\""},
        {"TextAsNumber", [&](Json& d) { line(d, 0)["translated"] = 5; },
         "line 1 has a \"translated\" that is not a string"},
        {"FlagAsText", [&](Json& d) { line(d, 0)["isFinal"] = "yes"; },
         "line 1 has a \"isFinal\" that is not true or false"},
        {"FractionalTime", [&](Json& d) { line(d, 1)["startMilliseconds"] = 1.5; },
         "line 2 has a \"startMilliseconds\" that is not a whole number of milliseconds"},
        {"TimeBeyondRange", [&](Json& d) { line(d, 1)["endMilliseconds"] = 18'446'744'073'709'551'615ull; },
         "line 2 has a \"endMilliseconds\" that is not a whole number of milliseconds"},
        {"IssueAsNumber", [&](Json& d) { line(d, 0)["translationIssue"] = 3; },
         "line 1 has a \"translationIssue\" that is not a string or null"},
        {"BadLineId", [&](Json& d) { line(d, 0)["id"] = "line-one"; }, "line 1 has a \"id\" that is not a UUID"},
        {"SpeakerAsName", [&](Json& d) { line(d, 0)["speaker"] = "Ana"; },
         "line 1 has a \"speaker\" that is not a participant or null"},
        {"SpeakerWithUnknownColour",
         [&](Json& d) {
             line(d, 0)["speaker"] = d["participants"][0];
             line(d, 0)["speaker"]["displayColor"] = "purple";
         },
         "the \"speaker\" of line 1 has a \"displayColor\" that is not one of violet, blue, teal, amber, rose or green"},
        {"AnonymousSpeakerWithoutId",
         [&](Json& d) {
             // Likewise only the id is removed, so the message points inside the anonymous speaker
             // rather than at the line.
             line(d, 1)["anonymousSpeaker"] = d["participants"][0];
             line(d, 1)["anonymousSpeaker"].erase("id");
         },
         "the \"anonymousSpeaker\" of line 2 has no \"id\""},
        {"BadDismissedVoice", [&](Json& d) { line(d, 0)["dismissedVoices"] = Json::array({1}); },
         "line 1 has a \"dismissedVoices\" that is not a list of UUIDs"},
        {"BadMatchedVoice", [&](Json& d) { line(d, 0)["matchedVoiceID"] = false; },
         "line 1 has a \"matchedVoiceID\" that is not a UUID"},
        {"ParticipantWithoutName", [](Json& d) { d["participants"][0].erase("name"); },
         "participant 1 has no \"name\""},
        {"ClusterZero", [](Json& d) { d["participants"][0]["cluster"] = 0; },
         "participant 1 has a \"cluster\" that is not a cluster number of 1 or more, or null"},
    };
}

class BadConversationFileTest : public testing::TestWithParam<BadFile> {};

TEST_P(BadConversationFileTest, FailsWithOneSentenceNamingTheProblem) {
    // Parsed fresh for each case, so one spoiling cannot leak into another.
    Json document = Json::parse(kMinimalDocument);
    GetParam().spoil(document);
    try {
        // Anything other than ConversationFileError escapes the catch and fails the test.
        ConversationFile::fromJson(document.dump());
        FAIL() << "read a bad file";
    } catch (const ConversationFileError& error) {
        // Every message shares this prefix, with a typographic apostrophe, and ends with a full
        // stop.
        EXPECT_EQ(std::string(error.what()), "Couldn\u2019t read the conversation: " + GetParam().problem + ".");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadConversationFileTest, testing::ValuesIn(badFiles()),
                         [](const auto& testCase) { return testCase.param.name; });

TEST(ConversationFileTest, NamesTheFileAndWhereItStopsBeingJson) {
    std::string folder = (std::filesystem::temp_directory_path() / "ondine-conversation-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::filesystem::path broken = std::filesystem::path(folder) / "broken.json";
    std::ofstream(broken) << "{\n  \"format\": \"ondine-conversation\",\n  \"version\": 1,,\n}";
    const std::filesystem::path missing = std::filesystem::path(folder) / "missing.json";

    // File errors name the path; a missing file and a folder get the system's error text after the
    // colon.
    const std::vector<std::pair<std::filesystem::path, std::string>> cases{
        {broken, "Couldn\u2019t read the conversation file " + broken.string() +
                     ": it is not valid JSON (line 3, column 16)."},
        {missing, "Couldn\u2019t read the conversation file " + missing.string() + ": No such file or directory."},
        {folder, "Couldn\u2019t read the conversation file " + folder + ": Is a directory."},
    };
    for (const auto& [path, sentence] : cases) {
        try {
            // read must throw for all three, including a path that exists but is a folder.
            ConversationFile::read(path);
            ADD_FAILURE() << "read " << path;
        } catch (const ConversationFileError& error) {
            EXPECT_EQ(std::string(error.what()), sentence);
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ondine
