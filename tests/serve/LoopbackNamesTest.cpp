// Which Host and Origin values name this computer: the server's defence
// against pages elsewhere that point their own name at 127.0.0.1.

#include "serve/LoopbackNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondine {
namespace {

// One row of the table: the Host or Origin text, and whether it must count as this computer.
struct NameCase {
    std::string value;
    bool loopback;
};

TEST(LoopbackNamesTest, HostsNamingThisComputerAreTheOnlyOnesAccepted) {
    const std::vector<NameCase> cases = {
        {"localhost", true},           {"localhost:7373", true},   {"LocalHost:80", true},
        {"127.0.0.1", true},           {"127.0.0.1:7373", true},   {"127.1.2.3:9", true},
        {"[::1]", true},               {"[::1]:7373", true},       {"", false},
        {"evil.example", false},       {"evil.example:7373", false}, {"localhost.evil.example", false},
        {"127.0.0.1.evil.example", false}, {"128.0.0.1", false},   {"127.0.0", false},
        {"127.0.0.256", false},        {"0.0.0.0:7373", false},    {"[::2]:7373", false},
        {"[::1]x", false},             {"[::1", false},            {"localhost:", false},
        {"localhost:73a", false},      {"localhost:7373:1", false}, {"192.168.1.5:7373", false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(isLoopbackHost(c.value), c.loopback) << c.value;
}

TEST(LoopbackNamesTest, OriginsMustBeAWebPageOfThisComputer) {
    // An origin must use http or https, name a loopback host with an optional port, and have no
    // path. "null", file URLs, ws, a user part ("localhost@…") and an empty string are all
    // rejected.
    const std::vector<NameCase> cases = {
        {"http://localhost:7373", true},     {"https://127.0.0.1", true},   {"http://[::1]:8080", true},
        {"null", false},                     {"file://", false},             {"http://evil.example", false},
        {"http://localhost.evil.example", false}, {"http://localhost@evil.example", false},
        {"http://localhost:7373/path", false}, {"ws://localhost:7373", false}, {"", false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(isLoopbackOrigin(c.value), c.loopback) << c.value;
}

}  // namespace
}  // namespace ondine
