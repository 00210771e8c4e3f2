/*
 * Checks render, proposedFileName and saveTranscript for the four transcript formats. A table of
 * RenderCase rows drives one parameterized test that compares exact output and requires every line
 * feed to follow a carriage return. The rows cover timestamps, speaker labels, which drafts and
 * blank lines each format drops, whitespace folding and clamped times. The save fixture works in a
 * fresh temporary directory. It checks that a save replaces the old file whole, refuses empty
 * renderings without touching the target, reports system errors and leaves no temporary file
 * behind.
 */
#include "ledger/TranscriptFormat.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace ondine {
namespace {

// A participant with a fresh id and the given name; the cluster is fixed at 1.
ConversationParticipant speaker(std::string name) {
    ConversationParticipant participant;
    participant.id = Uuid::random();
    participant.name = std::move(name);
    participant.cluster = 1;
    return participant;
}

// A finished line with a finished translation unless the test says otherwise.
CaptionLine line(std::int64_t start, std::int64_t end, std::string original, std::string translated,
                 std::optional<ConversationParticipant> who = std::nullopt, bool isFinal = true,
                 bool translationFinal = true) {
    CaptionLine l;
    l.id = Uuid::random();
    l.original = std::move(original);
    l.translated = std::move(translated);
    // These labels are the "Spanish:" and "English:" prefixes in bilingual text.
    l.spokenLabel = "Spanish";
    l.targetLabel = "English";
    l.isFinal = isFinal;
    l.translationFinal = translationFinal;
    l.startMilliseconds = start;
    l.endMilliseconds = end;
    l.speaker = std::move(who);
    return l;
}

// One table row: the format, the input lines, whether speakers are included, and the exact
// expected text.
struct RenderCase {
    std::string name;
    TranscriptFormat format;
    std::vector<CaptionLine> lines;
    bool includeSpeakers;
    std::string expected;
};

// Shared so expected texts can spell out "Speaker 1".
const auto kSpeaker = speaker("Speaker 1");
// An initializer list of all four formats, for loops that must cover every format.
const auto kAll = {TranscriptFormat::plainText, TranscriptFormat::srt, TranscriptFormat::bilingualText,
                   TranscriptFormat::bilingualSRT};

std::vector<RenderCase> renderCases() {
    using F = TranscriptFormat;
    // The same greeting at the given times, with or without the shared speaker.
    const auto morning = [](std::int64_t start, std::int64_t end, bool withSpeaker = true) {
        return line(start, end, "Buenos días", "Good morning", withSpeaker ? std::optional(kSpeaker) : std::nullopt);
    };
    // Neither text is finished. Bilingual text keeps it, while plain text and SRT drop it.
    const auto draft = line(2'000, 3'000, "Hola a", "Hello t", std::nullopt, false, false);
    // Finished, but the translation is only whitespace, so plain text and SRT drop it. In
    // CueNumbersCountKeptLinesOnly this and the draft are skipped, and the two kept lines are
    // numbered 1 and 2.
    const auto blankTranslation = line(1'500, 1'800, "Eh", " \t\n ", std::nullopt, true, true);
    // Timestamps: plain text uses [hh:mm:ss], bilingual text [hh:mm:ss.mmm] and SRT hh:mm:ss,mmm.
    // For example, 3'725'042 ms is 1 h, 2 min, 5 s, 42 ms. A negative start becomes 0, an end at
    // or before the start becomes start + 1 ms, and hours keep counting past 24 (360'000'000 ms
    // gives 100:00:00).
    return {
        {"PlainTextWithSpeaker", F::plainText, {morning(65'000, 66'000)}, true,
         "[00:01:05] Speaker 1: Good morning\r\n"},
        {"PlainTextWithoutSpeaker", F::plainText, {morning(65'000, 66'000, false)}, true,
         "[00:01:05] Good morning\r\n"},
        {"PlainTextSpeakersOffHidesNames", F::plainText, {morning(65'000, 66'000), morning(70'000, 71'000)}, false,
         "[00:01:05] Good morning\r\n[00:01:10] Good morning\r\n"},
        {"BilingualTextBlock", F::bilingualText, {morning(65'250, 66'000)}, true,
         "[00:01:05.250] Speaker 1\r\nSpanish: Buenos días\r\nEnglish: Good morning\r\n"},
        {"BilingualTextBlocksAreSeparatedByAnEmptyLine", F::bilingualText,
         {morning(0, 900, false), line(1'000, 2'000, "", "Hi there"), line(3'000, 4'000, "Adiós", "")}, true,
         "[00:00:00.000]\r\nSpanish: Buenos días\r\nEnglish: Good morning\r\n\r\n"
         "[00:00:01.000]\r\nEnglish: Hi there\r\n\r\n"
         "[00:00:03.000]\r\nSpanish: Adiós\r\n"},
        {"SrtCue", F::srt, {morning(1'000, 3'500)}, true,
         "1\r\n00:00:01,000 --> 00:00:03,500\r\nSpeaker 1: Good morning\r\n\r\n"},
        {"BilingualSrtCues", F::bilingualSRT,
         {morning(1'000, 3'500, false), line(4'000, 5'200, "¿Qué tal?", "How are you?")}, true,
         "1\r\n00:00:01,000 --> 00:00:03,500\r\nBuenos días\r\nGood morning\r\n\r\n"
         "2\r\n00:00:04,000 --> 00:00:05,200\r\n¿Qué tal?\r\nHow are you?\r\n\r\n"},
        {"BilingualSrtNamesTheSpeakerOnTheFirstTextLineOnly", F::bilingualSRT, {morning(1'000, 3'500)}, true,
         "1\r\n00:00:01,000 --> 00:00:03,500\r\nSpeaker 1: Buenos días\r\nGood morning\r\n\r\n"},
        {"CueNumbersCountKeptLinesOnly", F::srt,
         {morning(1'000, 2'000, false), blankTranslation, draft, morning(4'000, 5'000, false)}, true,
         "1\r\n00:00:01,000 --> 00:00:02,000\r\nGood morning\r\n\r\n"
         "2\r\n00:00:04,000 --> 00:00:05,000\r\nGood morning\r\n\r\n"},
        {"PlainTextLeavesOutDraftsAndEmptyTranslations", F::plainText,
         {blankTranslation, draft, line(6'000, 7'000, "Sí", "Yes", std::nullopt, true, false),
          morning(8'000, 9'000, false)},
         true, "[00:00:08] Good morning\r\n"},
        {"BilingualTextKeepsDrafts", F::bilingualText, {draft}, true,
         "[00:00:02.000]\r\nSpanish: Hola a\r\nEnglish: Hello t\r\n"},
        {"OnlyADraftRendersNothingAsPlainText", F::plainText, {draft}, true, ""},
        {"OnlyADraftRendersNothingAsSrt", F::srt, {draft}, true, ""},
        {"LineWithoutAnyTextIsSkipped", F::bilingualSRT, {line(0, 1, " ", "\n"), morning(10, 20, false)}, false,
         "1\r\n00:00:00,010 --> 00:00:00,020\r\nBuenos días\r\nGood morning\r\n\r\n"},
        {"TextsBecomeOneLine", F::bilingualText,
         {line(0, 1, "  Hello \n\n world  ", "a  b\r\n\tc\u2028d\u00A0")}, false,
         "[00:00:00.000]\r\nSpanish: Hello world\r\nEnglish: a  b c d\r\n"},
        {"NegativeStartIsClamped", F::srt, {line(-500, -200, "Ya", "Now")}, false,
         "1\r\n00:00:00,000 --> 00:00:00,001\r\nNow\r\n\r\n"},
        {"EndAtOrBeforeStartLastsOneMillisecond", F::bilingualSRT,
         {line(2'000, 2'000, "A", "B"), line(3'000, 2'500, "C", "D")}, false,
         "1\r\n00:00:02,000 --> 00:00:02,001\r\nA\r\nB\r\n\r\n"
         "2\r\n00:00:03,000 --> 00:00:03,001\r\nC\r\nD\r\n\r\n"},
        {"HoursMinutesSecondsInSrt", F::srt, {line(3'725'042, 3'725'043, "x", "y")}, false,
         "1\r\n01:02:05,042 --> 01:02:05,043\r\ny\r\n\r\n"},
        {"HoursMinutesSecondsInBilingualText", F::bilingualText, {line(3'725'042, 3'725'043, "x", "y")}, false,
         "[01:02:05.042]\r\nSpanish: x\r\nEnglish: y\r\n"},
        {"HoursMinutesSecondsInPlainText", F::plainText, {line(3'725'042, 3'725'043, "x", "y")}, false,
         "[01:02:05] y\r\n"},
        {"HoursAreNotWrapped", F::plainText, {line(360'000'000, 360'000'001, "x", "y")}, false,
         "[100:00:00] y\r\n"},
        {"SpeakerNameIsWrittenAsStored", F::bilingualText,
         {line(0, 1, "x", "y", speaker(" Ana "))}, true,
         "[00:00:00.000]  Ana \r\nSpanish: x\r\nEnglish: y\r\n"},
    };
}

class RenderTest : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, WritesTheExactFileText) {
    const RenderCase& c = GetParam();
    const std::string text = render(c.format, c.lines, c.includeSpeakers);
    EXPECT_EQ(text, c.expected);
    // Every '\n' must follow '\r'. The i > 0 test comes first, so a leading '\n' fails instead of
    // reading before the text.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderTest, testing::ValuesIn(renderCases()),
                         [](const auto& testCase) { return testCase.param.name; });

// No lines means an empty string in every format, with speakers on or off.
TEST(TranscriptFormatTest, EmptyConversationRendersNothingInEveryFormat) {
    for (auto format : kAll) {
        EXPECT_EQ(render(format, {}, true), "");
        EXPECT_EQ(render(format, {}, false), "");
    }
}

TEST(TranscriptFormatTest, NamesItsFiles) {
    // Both text formats propose the same .txt name and both SRT formats the same .srt name.
    EXPECT_EQ(proposedFileName(TranscriptFormat::plainText), "Ondine transcript.txt");
    EXPECT_EQ(proposedFileName(TranscriptFormat::srt), "Ondine transcript.srt");
    EXPECT_EQ(proposedFileName(TranscriptFormat::bilingualText), "Ondine transcript.txt");
    EXPECT_EQ(proposedFileName(TranscriptFormat::bilingualSRT), "Ondine transcript.srt");
}

class SaveTranscriptTest : public testing::Test {
protected:
    // Each test gets its own directory; TearDown removes it after the test body, even when that
    // body failed.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ondine-transcript-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // the test goes on.
    static void put(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path folder_;
};

TEST_F(SaveTranscriptTest, WritesUtf8WithoutByteOrderMarkReplacingTheOldFile) {
    const auto target = folder_ / "Ondine transcript.srt";
    // The old content is longer than the new, so a leftover tail would show.
    put(target, "an older, longer transcript that must disappear entirely");
    const std::vector<CaptionLine> lines{line(1'000, 3'500, "Buenos días", "Good morning", kSpeaker)};

    EXPECT_EQ(saveTranscript(TranscriptFormat::srt, lines, true, target), std::nullopt);

    EXPECT_EQ(contents(target), "1\r\n00:00:01,000 --> 00:00:03,500\r\nSpeaker 1: Good morning\r\n\r\n");
    // Only the target remains, so any temporary file used while saving must be gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "no temporary file is left";
}

TEST_F(SaveTranscriptTest, RefusesAnEmptyRenderingWithoutTouchingTheTarget) {
    const std::vector<CaptionLine> onlyDraft{line(0, 10, "Hola", "", std::nullopt, false, false)};
    const auto fresh = folder_ / "new.txt";
    const auto existing = folder_ / "existing.txt";
    put(existing, "kept");

    // Plain text of only a draft yields kEmptyTranscriptMessage; SRT yields its own message
    // pointing to bilingual text.
    EXPECT_EQ(saveTranscript(TranscriptFormat::plainText, onlyDraft, false, fresh),
              std::string(kEmptyTranscriptMessage));
    EXPECT_EQ(saveTranscript(TranscriptFormat::srt, onlyDraft, false, existing),
              "A completed translation is needed for this format. Choose bilingual text to save the current draft.");

    // A refused save neither creates the fresh path nor changes the existing file.
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(contents(existing), "kept");
    // The bilingual formats save the draft.
    EXPECT_EQ(saveTranscript(TranscriptFormat::bilingualText, onlyDraft, false, fresh), std::nullopt);
    // The empty translation leaves out the English line, while the unfinished original is kept.
    EXPECT_EQ(contents(fresh), "[00:00:00.000]\r\nSpanish: Hola\r\n");
}

TEST_F(SaveTranscriptTest, ReportsAFailedWriteAndKeepsTheOldFile) {
    const std::vector<CaptionLine> lines{line(0, 10, "Sí", "Yes")};
    const auto missingFolder = folder_ / "missing" / "t.txt";
    const auto error = saveTranscript(TranscriptFormat::plainText, lines, false, missingFolder);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;

    // A file-size limit makes the write itself fail, for root too.
    const auto target = folder_ / "t.txt";
    put(target, "old");
    // Saves the file-size limit, ignores SIGXFSZ so exceeding the limit makes the write fail
    // instead of ending the process, then lowers the soft limit to 4 bytes. The rendered line is
    // longer than that.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    tiny.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto tooLarge = saveTranscript(TranscriptFormat::plainText, lines, false, target);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(tooLarge.has_value());
    EXPECT_NE(tooLarge->find("File too large"), std::string::npos) << *tooLarge;
    // The three-byte old content survives the failed write.
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1) << "no temporary file is left";
}

}  // namespace
}  // namespace ondine
