/*
 * Runs the ondine-cli models command as a child process with XDG_DATA_HOME set to a temporary
 * folder, so its models live in Ondine/Models there. The tests check the listing and which models
 * count as installed, and the sentences and exit status 1 of failed imports. They also check the
 * one-percentage-per-line output, Ctrl-C cancellation with status 130, and usage mistakes with
 * status 2. Files of a model's exact catalogue size are made sparse, so they cost no disk space.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "model-store/ModelStoreFixture.h"
#include "whisper-segmenter/CliProcess.h"

namespace ondine {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::CliProcess;
using testing::partialFiles;
using testing::TemporaryFolder;

// ondine-cli models with its data folder in a temporary XDG_DATA_HOME.
class ModelsCommandTest : public ::testing::Test {
protected:
    TemporaryFolder data;
    const std::filesystem::path models = data.path() / "Ondine" / "Models";

    CliProcess::Result run(const std::vector<std::string>& arguments) {
        return CliProcess::run(arguments, {{"XDG_DATA_HOME", data.path().string()}});
    }
    // A file of `size` zero bytes that takes no room on disk.
    std::filesystem::path sparseFile(const std::string& name, std::uintmax_t size) {
        const auto path = data.path() / name;
        std::ofstream(path).close();
        std::filesystem::resize_file(path, size);
        return path;
    }
};

TEST_F(ModelsCommandTest, ListsTheModelsAndWhichAreInstalled) {
    auto result = run({"models"});
    ASSERT_EQ(result.status, 0) << result.err;
    // One line per model, four in all, each ending "not installed" in a fresh data folder.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4);
    EXPECT_THAT(result.out, HasSubstr("Whisper Large v3 Q5"));
    std::string line;
    for (std::istringstream listed(result.out); std::getline(listed, line);) EXPECT_TRUE(line.ends_with("not installed"));

    // Installed means the right size under the final name.
    std::filesystem::create_directories(models);
    // A sparse file of small's exact catalogue size under its final name counts as installed, with
    // no digest check.
    std::filesystem::rename(sparseFile("small", 487601967), models / "ggml-small.bin");
    result = run({"models"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> states;
    while (std::getline(lines, line)) states.push_back(line.substr(0, line.find(' ')) + (line.ends_with("not installed") ? " no" : " yes"));
    EXPECT_EQ(states, (std::vector<std::string>{"base no", "small yes", "large-v3-q5_0 no", "large-v3 no"}));
}

TEST_F(ModelsCommandTest, ImportFailuresPrintTheSentenceAndExitWithOne) {
    struct Case {
        std::string model;
        std::uintmax_t size;
        std::string message;
    };
    const std::vector<Case> cases{
        {"large-v3", 3095033482,
         "This file has the wrong size for Whisper Large v3. Select the complete multilingual ggml-large-v3.bin file.\n"},
        // The right size, all zeros: read, copied and hashed in full, then refused.
        {"base", 147951465, "The SHA-256 check failed for ggml-base.bin. Download or import an original copy.\n"},
    };
    for (const auto& c : cases) {
        // The same candidate path is reused; opening it truncates it before it is resized for each
        // case.
        const auto result = run({"models", "import", c.model, sparseFile("candidate.bin", c.size).string()});
        EXPECT_EQ(result.status, 1) << c.model;
        EXPECT_EQ(result.err, c.message);
        EXPECT_FALSE(std::filesystem::exists(models / ("ggml-" + c.model + ".bin")));
        // The models folder may not exist when the size check refuses first, so partial files are
        // checked only if it does.
        if (std::filesystem::exists(models)) {
            EXPECT_THAT(partialFiles(models), IsEmpty());
        }
    }
    // Progress goes to standard output, one percentage per line when it is not a terminal.
    const auto progress = run({"models", "import", "base", (data.path() / "candidate.bin").string()});
    std::istringstream lines(progress.out);
    std::vector<int> percents;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.ends_with("%")) << line;
        percents.push_back(std::stoi(line));
    }
    ASSERT_GE(percents.size(), 10u);
    EXPECT_EQ(percents.back(), 99);  // verified to the end, never reported as done
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // No percentage appears twice.
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
}

TEST_F(ModelsCommandTest, CtrlCCancelsAnImportCleanly) {
    CliProcess import({"models", "import", "large-v3", sparseFile("large.bin", 3095033483).string()},
                      {{"XDG_DATA_HOME", data.path().string()}});
    // Waits for the first percentage so the signal arrives while the import is running.
    ASSERT_EQ(import.readLine(), "0%");
    import.signal(SIGINT);
    const auto result = import.finish();
    // 130 is 128 plus SIGINT's number, 2, the usual status for an interrupted command.
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_EQ(result.err, "Cancelled; nothing was installed.\n");
    EXPECT_FALSE(std::filesystem::exists(models / "ggml-large-v3.bin"));
    EXPECT_THAT(partialFiles(models), IsEmpty());
}

TEST_F(ModelsCommandTest, UsageMistakesExitWithTwo) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"models", "download", "huge"}, {"models", "download"},
          {"models", "import", "base"}, {"models", "upgrade"},
          {"models", "import", "base", (data.path() / "missing.bin").string()}}) {
        const auto result = run(arguments);
        // An unknown model, missing arguments, an unknown subcommand and a missing source file all
        // count as usage mistakes.
        EXPECT_EQ(result.status, 2) << arguments.back();
        EXPECT_FALSE(result.err.empty());
    }
}

}  // namespace
}  // namespace ondine
