/*
 * Checks Sha256 three ways: one-shot hex digests of fixed inputs, incremental update calls that
 * must match the one-shot digest for any chunking, and hashing a file by path. finishHex must
 * leave the hasher ready to start a new digest. hexOfFile must return nullopt, not throw, for a
 * missing path or a folder.
 */
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "TemporaryFolder.h"

namespace ondine {
namespace {

// The failure message prints the input's size, not its bytes, because one input is a million
// characters.
TEST(Sha256Test, KnownVectorsInLowerCaseHex) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sha256::hex(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256Test, ChunkedInputGivesTheOneShotDigestAndFinishingStartsOver) {
    // A fixed seed makes the random bytes the same on every run.
    std::mt19937 random(7);
    // 12305 bytes: 3 × 4096 + 17. Only chunk sizes 1 and the full length divide it evenly, so
    // every other size ends on a short chunk.
    std::string data(3 * 4096 + 17, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string expected = Sha256::hex(data);

    // SHA-256 consumes 64-byte blocks. Chunks of 63 and 64 therefore fall just short of and
    // exactly on a block edge, and data.size() feeds everything in one update.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4096}, data.size()}) {
        Sha256 hasher;
        for (std::size_t at = 0; at < data.size(); at += chunk)
            hasher.update(std::string_view(data).substr(at, chunk));
        EXPECT_EQ(hasher.finishHex(), expected) << "chunks of " << chunk;
        // The same hasher is ready for the next file.
        hasher.update("abc");
        // Matching the one-shot digest of "abc" shows no state from the 12305 bytes survived
        // finishHex.
        EXPECT_EQ(hasher.finishHex(), Sha256::hex("abc"));
    }
}

TEST(Sha256Test, HashesFilesAndReportsUnreadableOnes) {
    TemporaryFolder folder;
    const auto path = folder.path() / "model.bin";
    // 2097157 bytes.
    const std::string contents(2 * 1024 * 1024 + 5, 'm');  // more than one read chunk
    std::ofstream(path, std::ios::binary) << contents;

    EXPECT_EQ(Sha256::hexOfFile(path), Sha256::hex(contents));
    EXPECT_EQ(Sha256::hexOfFile(folder.path() / "missing.bin"), std::nullopt);
    EXPECT_EQ(Sha256::hexOfFile(folder.path()), std::nullopt);  // a folder is not a file
}

}  // namespace
}  // namespace ondine
