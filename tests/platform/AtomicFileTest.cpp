#include "platform/AtomicFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TemporaryFolder.h"

namespace ondine {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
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

    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind
    // Readable by others like any new document, not only by its owner.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(fs::status(path).permissions()) & 0777, 0666 & ~mask);

    // A file the user made private stays private when it is replaced.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(writeFileAtomically(path, "secret"), std::nullopt);
    EXPECT_EQ(static_cast<mode_t>(fs::status(path).permissions()) & 0777, 0600u);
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
