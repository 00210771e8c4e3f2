#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "TemporaryFolder.h"

namespace {

// What this program flushes to disk and renames, in order, while a test
// records it: fsync and rename defined here stand in front of the C
// library's for the whole program, note the call and make the system call.
struct FileSystemJournal {
    std::mutex lock;
    bool recording = false;
    std::vector<std::string> entries;

    void note(std::string entry) {
        const std::lock_guard guard(lock);
        if (recording) entries.push_back(std::move(entry));
    }
};

FileSystemJournal& journal() {
    static FileSystemJournal instance;
    return instance;
}

}  // namespace

extern "C" int fsync(int descriptor) {
    struct stat status {};
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
    if (::fstat(descriptor, &status) == 0) {
        journal().note((S_ISDIR(status.st_mode) ? "flush folder " : "flush file ") + path.string());
    }
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

extern "C" int rename(const char* from, const char* to) {
    journal().note(std::string("rename ") + from + " to " + to);
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace ondine {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t entriesIn(const fs::path& folder) {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    return entries;
}

mode_t permissionsOf(const fs::path& path) { return static_cast<mode_t>(fs::status(path).permissions()) & 0777; }

mode_t creationMask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST(AtomicFileTest, AWriteReplacesTheWholeFileAndLeavesNothingElse) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "transcript.txt";
    std::ofstream(path) << "an older and much longer text than the new one";

    const std::string contents = std::string("Hola 👋\n") + std::string(100000, 'x') + std::string("\0end", 4);
    EXPECT_EQ(writeFileAtomically(path, contents), std::nullopt);
    EXPECT_EQ(readText(path), contents);
    EXPECT_EQ(writeFileAtomically(path, ""), std::nullopt);
    EXPECT_EQ(readText(path), "");

    EXPECT_EQ(entriesIn(folder.path()), 1u);  // no temporary file left behind
    // Readable by others like any new document, not only by its owner.
    EXPECT_EQ(permissionsOf(path), 0666 & ~creationMask());

    // A file the user made private stays private when it is replaced.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(writeFileAtomically(path, "secret"), std::nullopt);
    EXPECT_EQ(permissionsOf(path), 0600u);

    // A file that must be private is, whatever it was before.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(writeFileAtomically(path, "voices", 0600), std::nullopt);
    EXPECT_EQ(permissionsOf(path), 0600u);
}

TEST(AtomicFileTest, TheContentsAreOnDiskBeforeTheyTakeTheNameAndTheNameAfterwards) {
    TemporaryFolder folder;
    const fs::path path = fs::canonical(folder.path()) / "settings.json";
    {
        const std::lock_guard guard(journal().lock);
        journal().recording = true;
    }
    const auto failure = writeFileAtomically(path, "{}\n");
    std::vector<std::string> entries;
    {
        const std::lock_guard guard(journal().lock);
        journal().recording = false;
        entries = std::move(journal().entries);
    }
    ASSERT_EQ(failure, std::nullopt);

    // The temporary file is flushed, renamed over the target, and the
    // folder that holds the rename is flushed last.
    ASSERT_EQ(entries.size(), 3u) << ::testing::PrintToString(entries);
    const std::string temporary = entries[0].substr(std::string("flush file ").size());
    EXPECT_EQ(entries[0], "flush file " + temporary);
    EXPECT_EQ(fs::path(temporary).parent_path(), path.parent_path());
    EXPECT_EQ(entries[1], "rename " + temporary + " to " + path.string());
    EXPECT_EQ(entries[2], "flush folder " + path.parent_path().string());
}

TEST(AtomicFileTest, AWriterThatIsNotCommittedLeavesTheOldFileAlone) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "ggml-base.bin";
    std::ofstream(path) << "the installed model";
    {
        AtomicFileWriter writer(path);
        writer.write("half of a download");
        EXPECT_TRUE(fs::exists(writer.temporaryPath()));
    }
    EXPECT_EQ(readText(path), "the installed model");
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

TEST(AtomicFileTest, AWriteIntoAMissingFolderFailsWithASentence) {
    TemporaryFolder folder;
    const fs::path path = folder.path() / "missing" / "summary.txt";
    const auto failure = writeFileAtomically(path, "text");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "No such file or directory: " + path.string() + ".");
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace ondine
