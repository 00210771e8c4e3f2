/*
 * Tests the "recognize" command by running it as a child process on a LibriVox recording and
 * checking its exit status, standard output and standard error. Each run gets an empty
 * XDG_DATA_HOME of its own, so only models that come without the user's data folder are found. A
 * successful run prints the final caption, and with --partials the partial captions first. Each
 * failing run prints nothing on standard output.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "LibriVox.h"
#include "platform/TemporaryFolder.h"
#include "whisper-segmenter/CliProcess.h"

namespace ondine {
namespace {

using testing::CliProcess;

// Splits the text at newlines; a trailing newline adds no empty last line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

class RecognizeCommand : public ::testing::Test {
protected:
    // Puts "recognize" in front of the given arguments.
    CliProcess::Result run(const std::vector<std::string>& arguments) {
        std::vector<std::string> words{"recognize"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // A data folder of its own: no models of the user's.
        return CliProcess::run(words, {{"XDG_DATA_HOME", data.path().string()}});
    }
    TemporaryFolder data;
    const std::string recording = librivox::recording(librivox::kRecordings[1]).string();
};

TEST_F(RecognizeCommand, printsTheFinalCaptionAndOnRequestThePartials) {
    const auto plain = run({recording});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(lines(plain.out).size(), 1u) << plain.out;
    // rfind with position 0 checks that the line starts with "he was not".
    EXPECT_EQ(lines(plain.out)[0].rfind("he was not", 0), 0u) << plain.out;

    const auto partials = run({"--partials", "--language", "en", recording});
    ASSERT_EQ(partials.status, 0) << partials.err;
    const auto printed = lines(partials.out);
    ASSERT_GE(printed.size(), 3u);
    // Every line except the last must start with "partial: ".
    for (std::size_t i = 0; i + 1 < printed.size(); ++i) EXPECT_EQ(printed[i].rfind("partial: ", 0), 0u) << printed[i];
    // The last line with --partials must match the single line printed without it.
    EXPECT_EQ(printed.back(), lines(plain.out)[0]);
}

TEST_F(RecognizeCommand, listsTheLanguagesWithAModel) {
    const auto listed = run({"--languages"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Each listed language is printed as a code, a name and a locale, separated by tabs.
    EXPECT_EQ(listed.out, "en\tEnglish\ten-US\n");
}

TEST_F(RecognizeCommand, failsWithOneSentence) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string error;  // the first line of standard error
    };
    // Exit status 1 means a known language that has no model; status 2 means bad input. An empty
    // error only requires that standard error is not empty.
    const std::vector<Case> cases = {
        {{"--language", "fr", recording},
         1,
         "On-device speech recognition is unavailable for French (France). Install its speech model, or choose "
         "another spoken language."},
        {{"--language", "xx", recording}, 2, "unknown language \"xx\"; use a caption language code such as en or es."},
        {{"/nonexistent/speech.wav"}, 2, ""},
        {{}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto result = run(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.out.empty()) << result.out;
        ASSERT_FALSE(result.err.empty());
        if (!c.error.empty()) {
            EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        }
    }
}

}  // namespace
}  // namespace ondine
