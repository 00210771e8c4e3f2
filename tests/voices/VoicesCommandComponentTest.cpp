/*
 * Runs ondine-cli's voices command as a separate process, with XDG_DATA_HOME and XDG_CONFIG_HOME
 * both set to a temporary folder. The test writes the saved voices directly through a
 * SavedVoicesFile at Ondine/SavedVoices inside that folder. It then checks the listing's layout,
 * forgetting by name regardless of case, the error messages and exit statuses, and that a file
 * from another model is reported the same way by both subcommands.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/TemporaryFolder.h"
#include "voices/SavedVoicesFile.h"
#include "voices/SpeakerEvidence.h"
#include "voices/VoiceProfileError.h"
#include "whisper-segmenter/CliProcess.h"

namespace ondine {
namespace {

using testing::CliProcess;

// ondine-cli voices with its data and settings in a temporary folder.
class VoicesCommandTest : public ::testing::Test {
protected:
    CliProcess::Result run(const std::vector<std::string>& arguments) {
        return CliProcess::run(arguments, {{"XDG_DATA_HOME", home.path().string()}, {"XDG_CONFIG_HOME", home.path().string()}});
    }
    // Every sample is the same unit vector along axis 0, stamped with the expected model
    // signature. Only the name, color and count vary.
    static SavedVoiceProfile voice(std::string name, ParticipantColor color, std::size_t samples) {
        SpeakerEvidence::Vector reference(SpeakerEvidence::kDimension, 0.0f);
        reference[0] = 1.0f;
        return {Uuid::random(), std::move(name), color, std::string(SpeakerEvidence::modelSignature),
                std::vector(samples, reference)};
    }

    TemporaryFolder home;
    // This path must be where the command looks under XDG_DATA_HOME, or the test would write one
    // file and the command would read another.
    SavedVoicesFile file{home.path() / "Ondine" / "SavedVoices"};
};

TEST_F(VoicesCommandTest, ListsAndForgetsSavedVoices) {
    auto result = run({"voices"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "No saved voices.\n");

    file.update([](auto& voices) {
        voices = {voice("Front desk", ParticipantColor::teal, 3), voice("Ana", ParticipantColor::rose, 1)};
    });
    result = run({"voices"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Names are padded to 12 characters and colors to 8, followed by the count, with "sample"
    // singular for 1.
    EXPECT_EQ(result.out, "Front desk  teal    3 samples\nAna         rose    1 sample\n");

    // The match ignores case, and the reply quotes the stored spelling "Front desk".
    result = run({"voices", "forget", "FRONT DESK"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Forgot the saved voice \u201cFront desk\u201d.\n");
    ASSERT_EQ(file.read().size(), 1u);
    EXPECT_EQ(file.read()[0].name, "Ana");

    // The voice is already gone, so the name matches nothing. That gives status 1 and a message on
    // stderr.
    result = run({"voices", "forget", "Front desk"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "No saved voice is named \u201cFront desk\u201d.\n");

    result = run({"voices", "forget", "Ana"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(file.file())) << "the last voice deletes the file";

    // Forgetting without a name is a usage error with status 2.
    EXPECT_EQ(run({"voices", "forget"}).status, 2);
}

TEST_F(VoicesCommandTest, PrintsWhyTheFileCannotBeRead) {
    std::filesystem::create_directories(file.directory());
    // The signature is not the model's and the reference holds one value. Both listing and
    // forgetting must then fail with status 1, print the incompatible-file message, and write
    // nothing to stdout.
    std::ofstream(file.file()) << R"([{"id":")" << Uuid::random().toString()
                               << R"(","name":"Ana","color":"rose","signature":"another model","references":[[1]]}])";
    for (const auto& arguments : {std::vector<std::string>{"voices"}, std::vector<std::string>{"voices", "forget", "Ana"}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string(VoiceProfileError::incompatibleFile) + "\n");
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace ondine
