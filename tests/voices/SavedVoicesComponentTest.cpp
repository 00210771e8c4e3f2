/*
 * Runs two writer processes that save voices into one folder at the same time, while this process
 * reads the file in a tight loop. Every reading must parse and must hold at least as many voices
 * as the largest reading so far. Once both writers exit cleanly, the file must hold every voice
 * from both writers, and the folder must contain only the data file and its lock.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/TemporaryFolder.h"
#include "voices/SavedVoicesFile.h"
#include "voices/VoiceProfileError.h"

extern char** environ;

namespace ondine {
namespace {

pid_t startWriter(const std::filesystem::path& folder, const std::string& prefix, int count) {
    // The helper program's path comes from the build as ONDINE_SAVED_VOICES_WRITER; it receives
    // the folder, a name prefix and the number of voices to save.
    std::vector<std::string> arguments{ONDINE_SAVED_VOICES_WRITER, folder.string(), prefix, std::to_string(count)};
    // argv points into the strings of `arguments`, which must stay alive until posix_spawn
    // returns; the list ends with the null pointer that exec requires.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A failed spawn returns -1, which the ASSERT_GT checks below catch.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// With WNOHANG, waitpid returns 0 while the child still runs and returns its pid once it has
// exited, filling `status` only then.
bool running(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == 0; }

TEST(SavedVoicesComponent, TwoProcessesSavingAtOnceLoseNothingAndReadersNeverSeeAHalfFile) {
    constexpr int kEach = 30;  // 60 voices in the end, within the limit of 64
    TemporaryFolder folder;
    const SavedVoicesFile file(folder.path() / "SavedVoices");

    const pid_t first = startWriter(file.directory(), "Ana", kEach);
    const pid_t second = startWriter(file.directory(), "Luis", kEach);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    // Read as fast as possible while both write: every reading is a whole,
    // valid file, and the list only ever grows.
    int firstStatus = 0, secondStatus = 0;
    bool firstRunning = true, secondRunning = true;
    std::size_t readings = 0, largest = 0;
    while (firstRunning || secondRunning) {
        try {
            const auto profiles = file.read();
            EXPECT_GE(profiles.size(), largest) << "a change was lost";
            largest = std::max(largest, profiles.size());
            ++readings;
        } catch (const VoiceProfileError& error) {
            ADD_FAILURE() << "a reader saw a broken file: " << error.errorDescription();
        }
        // Each child is polled only until it is reaped, so its exit status stays intact for the
        // checks after the loop.
        if (firstRunning) firstRunning = running(first, firstStatus);
        if (secondRunning) secondRunning = running(second, secondStatus);
    }
    ASSERT_TRUE(WIFEXITED(firstStatus) && WEXITSTATUS(firstStatus) == 0);
    ASSERT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
    EXPECT_GT(readings, 1u);

    std::set<std::string> names;
    for (const auto& profile : file.read()) names.insert(profile.name);
    std::set<std::string> expected;
    for (int i = 1; i <= kEach; ++i) {
        expected.insert("Ana " + std::to_string(i));
        expected.insert("Luis " + std::to_string(i));
    }
    EXPECT_EQ(names, expected);

    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(file.directory())) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"voices.json", ".lock"})) << "no temporary file is left behind";
}

}  // namespace
}  // namespace ondine
