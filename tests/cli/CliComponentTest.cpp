/*
 * End-to-end tests of the command-line program at ONDINE_CLI_PATH. Each test writes conversation
 * JSON into a fresh temporary folder and runs the program as a child, with its standard output and
 * error sent to files. It then compares the exit status and both texts exactly. The statuses
 * checked are 0 for success and help, 1 when nothing completed can be rendered or the save fails,
 * and 2 for an unreadable conversation or bad usage. line() and conversation() build just the JSON
 * fields the commands read, and run() starts the program.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// status stays -1 when the program could not be started or did not exit normally.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string contents(const fs::path& path) {
    // Binary mode keeps the \r\n line ends that the expected texts contain; a missing file reads
    // as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A conversation as Ondine writes it, reduced to what the commands read.
std::string line(const std::string& original, const std::string& translated, int start, int end, bool final,
                 const std::string& speaker) {
    // Values are pasted in without escaping, so texts must hold no quote or backslash. speaker is
    // raw JSON, either an object or "null". final sets both isFinal and translationFinal, so a
    // non-final line is a draft.
    return R"({"original": ")" + original + R"(", "translated": ")" + translated +
           R"(", "spokenLabel": "Spanish", "targetLabel": "English", "sourceMatchesTarget": false, "isFinal": )" +
           (final ? "true" : "false") + R"(, "translationFinal": )" + (final ? "true" : "false") +
           R"(, "translationIssue": null, "startMilliseconds": )" + std::to_string(start) +
           R"(, "endMilliseconds": )" + std::to_string(end) + R"(, "speaker": )" + speaker + "}";
}

std::string conversation(const std::vector<std::string>& lines) {
    std::string text = R"({"format": "ondine-conversation", "version": 1, "participants": [], "lines": [)";
    // Lines are joined with ", "; an empty list gives "lines": [].
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? ", " : "") + lines[i];
    return text + "]}";
}

const std::string kAna =
    R"({"id": "5C1F2E0A-7B7E-4B8E-9A52-1D2C3B4A5F60", "name": "Ana", "cluster": 1, "displayColor": "teal"})";

class CliTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ondine-cli-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so the pattern becomes the folder's name; a
        // failure ends the test through the ASSERT.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // talk_ holds two completed lines, the first spoken by Ana, and one draft at 6000 ms;
        // draftOnly_ holds a single draft.
        talk_ = write("talk.json", conversation({line("¿Vienes mañana?", "Are you coming tomorrow?", 1000, 3500, true, kAna),
                                                 line("Voy a llevar 3 sillas.", "I'll bring 3 chairs.", 4000, 5200, true, "null"),
                                                 line("Y también", "And also", 6000, 6400, false, "null")}));
        draftOnly_ = write("draft.json", conversation({line("Hola a", "Hello t", 0, 900, false, "null")}));
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Overwrites any file of that name.
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs ondine-cli with `arguments`, capturing both output streams.
    Outcome run(const std::vector<std::string>& arguments) {
        const fs::path out = folder_ / "stdout";
        const fs::path err = folder_ / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // O_TRUNC empties both capture files, which every run reuses, so no output carries over
        // between runs.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The program's own path is its argv[0], followed by the arguments.
        std::vector<std::string> words{ONDINE_CLI_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        Outcome outcome;
        // posix_spawn uses the path as given, without a PATH search, and the child inherits this
        // process's environment.
        const int spawned = ::posix_spawn(&pid, ONDINE_CLI_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            // The failure is nonfatal; the returned Outcome keeps status -1 and empty texts, so
            // the test's own checks fail too.
            ADD_FAILURE() << "could not start " << ONDINE_CLI_PATH;
            return outcome;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A program killed by a signal counts as -1, which no expectation here accepts.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = contents(out);
        outcome.err = contents(err);
        return outcome;
    }

    fs::path folder_;
    fs::path talk_;
    fs::path draftOnly_;
};

// Only the two completed lines appear, numbered from 1 with CRLF line ends. The draft at 6000 ms
// is left out, and only Ana's line gets a speaker prefix.
const std::string kSrtWithSpeakers =
    "1\r\n00:00:01,000 --> 00:00:03,500\r\nAna: Are you coming tomorrow?\r\n\r\n"
    "2\r\n00:00:04,000 --> 00:00:05,200\r\nI'll bring 3 chairs.\r\n\r\n";

TEST_F(CliTest, TranscriptPrintsTheRenderingOrSavesIt) {
    const Outcome printed = run({"transcript", "--format", "srt", "--speakers", talk_.string()});
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, kSrtWithSpeakers);
    EXPECT_EQ(printed.err, "");

    const fs::path saved = folder_ / "talk.srt";
    write("talk.srt", "an older file");
    // Options come after the file here, and --format=srt is given in one word. -o replaces the
    // older file and leaves standard output empty.
    const Outcome toFile = run({"transcript", talk_.string(), "-o", saved.string(), "--format=srt", "--speakers"});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(contents(saved), kSrtWithSpeakers);

    // Bilingual text keeps the draft line too, with both language labels under each timestamp and
    // no blank line after the last block.
    const Outcome bilingual = run({"transcript", "--format", "bilingual-text", talk_.string()});
    EXPECT_EQ(bilingual.status, 0);
    EXPECT_EQ(bilingual.out,
              "[00:00:01.000]\r\nSpanish: ¿Vienes mañana?\r\nEnglish: Are you coming tomorrow?\r\n\r\n"
              "[00:00:04.000]\r\nSpanish: Voy a llevar 3 sillas.\r\nEnglish: I'll bring 3 chairs.\r\n\r\n"
              "[00:00:06.000]\r\nSpanish: Y también\r\nEnglish: And also\r\n");
}

TEST_F(CliTest, EmptyTranscriptIsRefusedAndNoFileIsCreated) {
    const std::string refusal =
        "A completed translation is needed for this format. Choose bilingual text to save the current draft.\n";
    const fs::path target = folder_ / "out.txt";
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"transcript", "--format", "text", draftOnly_.string(), "-o", target.string()},
             {"transcript", "--format", "srt", draftOnly_.string()}}) {
        // Both cases hold only a draft: text with -o and srt to standard output are refused with
        // status 1, and the -o file is never created.
        const Outcome refused = run(arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, refusal);
    }
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(CliTest, SummaryPrintsOrSavesItsPlainText) {
    // Completed lines are sorted into Action items and Questions, each with its original below;
    // the draft is left out.
    const std::string expected =
        "Action items\n• I'll bring 3 chairs.\n  Voy a llevar 3 sillas.\n\n"
        "Questions\n• Are you coming tomorrow?\n  ¿Vienes mañana?";
    const Outcome printed = run({"summary", talk_.string()});
    EXPECT_EQ(printed.status, 0) << printed.err;
    // Printed text ends with a newline that the saved file does not have.
    EXPECT_EQ(printed.out, expected + "\n");

    const fs::path saved = folder_ / "Ondine Summary.txt";
    const Outcome toFile = run({"summary", "--output", saved.string(), talk_.string()});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(contents(saved), expected);

    // A draft-only conversation has no summary: status 1 and no file.
    const Outcome empty = run({"summary", draftOnly_.string(), "-o", (folder_ / "none.txt").string()});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "Completed captions will appear in your summary.\n");
    EXPECT_FALSE(fs::exists(folder_ / "none.txt"));
}

TEST_F(CliTest, UnreadableConversationGivesItsSentenceAndStatusTwo) {
    // "original" is a number here, and the reader names the line and the field.
    const fs::path broken = write("broken.json", "{\"format\": \"ondine-conversation\", \"version\": 1, \"participants\": [],"
                                                 " \"lines\": [{\"original\": 4}]}");
    const fs::path missing = folder_ / "missing.json";
    // A missing file reports the system's error text; both cases end with status 2 and nothing on
    // standard output.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"transcript", "--format", "text", missing.string()},
         "Couldn’t read the conversation file " + missing.string() + ": No such file or directory.\n"},
        {{"summary", broken.string()},
         "Couldn’t read the conversation file " + broken.string() + ": line 1 has a \"original\" that is not a string.\n"},
    };
    for (const auto& [arguments, sentence] : cases) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, sentence);
    }
}

TEST_F(CliTest, FailedSaveIsReportedWithStatusOne) {
    const fs::path target = folder_ / "no-such-folder" / "t.srt";
    // Saving into a folder that does not exist gives status 1, and the sentence names the target.
    const Outcome outcome = run({"transcript", "--format", "srt", talk_.string(), "-o", target.string()});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Couldn’t save the transcript: No such file or directory: " + target.string() + ".\n");
}

TEST_F(CliTest, BadUsageShowsAUsageLineAndStatusTwo) {
    const std::string talk = talk_.string();
    // Each complaint comes first on standard error and is followed by the usage line; for the
    // empty command line, the complaint is that line itself.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "usage: ondine-cli COMMAND [OPTIONS] [ARGUMENTS]\n"},
        {{"frobnicate"}, "ondine-cli: unknown command \"frobnicate\".\n"},
        {{"transcript", talk}, "ondine-cli transcript: --format is required.\n"},
        {{"transcript", "--format", "pdf", talk}, "ondine-cli transcript: unknown format \"pdf\"; choose text, srt, "
                                                  "bilingual-text or bilingual-srt.\n"},
        {{"transcript", "--format", "srt"}, "ondine-cli transcript: missing the conversation file.\n"},
        {{"transcript", "--format", "srt", talk, talk}, "ondine-cli transcript: unexpected argument " + talk + ".\n"},
        {{"transcript", "--format", "srt", talk, "-o"}, "ondine-cli transcript: -o needs a value.\n"},
        {{"transcript", "--format", "srt", "--format", "text", talk},
         "ondine-cli transcript: --format is given more than once.\n"},
        {{"summary", "--speakers", talk}, "ondine-cli summary: unknown option --speakers.\n"},
    };
    for (const auto& [arguments, complaint] : cases) {
        const Outcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 2) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        // starts_with is used because the usage text after the complaint is not fixed here.
        EXPECT_TRUE(outcome.err.starts_with(complaint)) << outcome.err;
        EXPECT_NE(outcome.err.find("usage: ondine-cli"), std::string::npos) << outcome.err;
    }
}

TEST_F(CliTest, EveryCommandExplainsItself) {
    const Outcome overview = run({"--help"});
    EXPECT_EQ(overview.status, 0);
    for (const std::string command : {"transcript", "summary"}) {
        // The overview lists each command indented by two spaces and followed by a space.
        EXPECT_NE(overview.out.find("  " + command + " "), std::string::npos) << overview.out;
        // Both spellings of help give the command's own usage, on standard output with status 0.
        for (const auto& arguments : std::vector<std::vector<std::string>>{{command, "--help"}, {"help", command}}) {
            const Outcome help = run(arguments);
            EXPECT_EQ(help.status, 0);
            EXPECT_TRUE(help.out.starts_with("usage: ondine-cli " + command + " ")) << help.out;
            EXPECT_EQ(help.err, "");
        }
    }
}

// The README's first command.
TEST_F(CliTest, RendersTheExampleConversation) {
    // The example file lives in the source tree and is found through ONDINE_SOURCE_DIR in the
    // test's environment.
    const char* source = std::getenv("ONDINE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string example = (fs::path(source) / "examples" / "conversation.json").string();

    const Outcome transcript = run({"transcript", "--format", "bilingual-text", "--speakers", example});
    EXPECT_EQ(transcript.status, 0) << transcript.err;
    // With --speakers, the speaker's name follows the first timestamp on its line.
    EXPECT_TRUE(transcript.out.starts_with("[00:00:01.200] Lucía\r\nSpanish: ")) << transcript.out;

    const Outcome summary = run({"summary", example});
    EXPECT_EQ(summary.status, 0) << summary.err;
    // Only the presence of the section titles is checked; each title after the first is preceded
    // by a blank line.
    for (const char* title : {"Highlights\n", "\n\nAction items\n", "\n\nQuestions\n"})
        EXPECT_NE(summary.out.find(title), std::string::npos) << summary.out;
}

}  // namespace
