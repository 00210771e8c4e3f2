/*
 * Tests LfsPointer::parse, which reads the SHA-256 digest and byte size from the text of a Git LFS
 * pointer file and throws LfsPointerError for anything else. A valid pointer may order its keys
 * freely after the version line and may carry unknown keys. Each invalid text must be refused with
 * a single sentence that starts with a common prefix and says what is wrong.
 */
#include "platform/LfsPointer.h"

#include <gtest/gtest.h>

#include <string>

namespace ondine {
namespace {

// A 64-character lower-case hexadecimal digest, the only digest form the tests accept.
const std::string kDigest = "5dcb1a2ad1cb0b4e2bd13cc9b6ac3e7bd1b4d6b0c3e0a5e7cb5a2f2a2c1b0d9e";

TEST(LfsPointerTest, ReadsTheDigestAndSizeOfAHostsPointer) {
    const std::string text = "version https://git-lfs.github.com/spec/v1\noid sha256:" + kDigest +
                             "\nsize 49390215\n";
    // The digest comes back without its sha256: prefix, and the size as an integer.
    EXPECT_EQ(LfsPointer::parse(text), (LfsPointer{kDigest, 49390215}));
    // Keys after the version may come in any order, and unknown ones are ignored.
    const std::string reordered = "version https://git-lfs.github.com/spec/v1\nsize 7\next-0-foo sha256:ab\noid sha256:" +
                                  kDigest + "\n";
    EXPECT_EQ(LfsPointer::parse(reordered), (LfsPointer{kDigest, 7}));
}

TEST(LfsPointerTest, RefusesWhatIsNotAPointerInOneSentence) {
    const std::string version = "version https://git-lfs.github.com/spec/v1\n";
    const std::string oid = "oid sha256:" + kDigest + "\n";
    // Each case pairs a text with a fragment its error message must contain. The cases range from
    // wholly wrong content, through a bad version line or digest, to a bad size and excess length.
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"empty", "", "is empty"},
        {"the model itself", std::string("GGML\x01\x02 binary"), "does not end its last line"},
        {"an HTML page", "<!doctype html>\n<html>\n", "does not begin with the Git LFS version line"},
        {"another version", "version https://example.org/v2\n" + oid + "size 1\n", "does not begin with"},
        {"no digest", version + "size 1\n", "has no SHA-256"},
        {"a short digest", version + "oid sha256:abc\nsize 1\n", "has no valid SHA-256"},
        {"an upper-case digest", version + "oid sha256:" + std::string(64, 'A') + "\nsize 1\n", "has no valid SHA-256"},
        {"another hash", version + "oid sha1:" + kDigest + "\nsize 1\n", "has no valid SHA-256"},
        {"no size", version + oid, "has no size"},
        {"a negative size", version + oid + "size -4\n", "has no valid size"},
        {"a size with words", version + oid + "size 12 bytes\n", "has no valid size"},
        {"a size past 64 bits", version + oid + "size 99999999999999999999\n", "has no valid size"},
        {"too long", version + oid + "size 1\n" + std::string(1100, 'x') + " y\n", "is too long"},
    };
    // The binary text fails because it has no final newline. 99999999999999999999 is larger than
    // 18446744073709551615, the most an unsigned 64-bit integer holds, so it must be refused.
    for (const auto& c : cases) {
        try {
            LfsPointer::parse(c.text);
            ADD_FAILURE() << c.name << " parsed";
        } catch (const LfsPointerError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
            // rfind(prefix, 0) returns 0 only when the message starts with the prefix.
            EXPECT_EQ(message.rfind("The model host's pointer file ", 0), 0u) << message;
            EXPECT_EQ(message.back(), '.') << message;
        }
    }
}

}  // namespace
}  // namespace ondine
