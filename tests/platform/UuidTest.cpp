/*
 * Checks Uuid: random identifiers carry the version-4 and standard-variant bits and do not repeat
 * over a thousand draws, and the text form parses either case, prints in upper case and
 * round-trips.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace ondine {
namespace {

TEST(UuidTest, RandomIdentifiersAreVersionFourAndDistinct) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid id = Uuid::random();
        // The high nibble of byte 6 is the version, which is 4 for a random identifier.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        // The top two bits of byte 8 are the variant, binary 10 (the value 2) for the standard
        // layout.
        EXPECT_EQ(id.bytes()[8] >> 6, 2);
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(UuidTest, TextFormRoundTripsAndRejectsMalformedText) {
    const auto id = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::parse(id->toString()), id);
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC+0C247A3E6E5F"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    EXPECT_TRUE(Uuid().isNil());
}

}  // namespace
}  // namespace ondine
