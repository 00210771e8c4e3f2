/*
 * Tests CapturableApplication::fromStreams, which turns the server's playback streams and clients
 * into one entry per program, and naturallyBefore, the ordering used for names.
 */
#include "capture/CapturableApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ondine {
namespace {

// Builds a stream with an index, an optional client index, 0 for the third field, and the given
// properties.
PulseSinkInputInfo stream(std::uint32_t index, PulseProperties properties, std::optional<std::uint32_t> client = {}) {
    return {index, client, 0, std::move(properties)};
}

TEST(CapturableApplicationTest, NamesEachPlayingProgramOnceAndLeavesOutOndineAndNamelessStreams) {
    // Streams 3 and 4 come from one binary with two pids and must yield a single entry with the
    // first pid. Stream 5 has pid 42, the pid passed below, and must be left out. Stream 6 carries
    // nothing that identifies a program.
    const std::vector<PulseSinkInputInfo> streams{
        stream(3, {{"application.process.binary", "firefox-esr"}, {"application.name", "Firefox"}, {"application.process.id", "300"}}),
        stream(4, {{"application.process.binary", "firefox-esr"}, {"application.name", "Firefox"}, {"application.process.id", "301"}}),
        stream(5, {{"application.process.binary", "ondine"}, {"application.name", "Ondine"}, {"application.process.id", "42"}}),
        stream(6, {{"media.name", "loopback"}}),
        // A Flatpak's application id wins over its binary's name.
        stream(7, {{"application.id", "com.discordapp.Discord"}, {"application.process.binary", "Discord"},
                   {"application.name", "Discord"}, {"application.process.id", "500"}}),
        // The stream lacks what its client says about itself.
        stream(8, {{"media.name", "Playback"}}, 2),
        // No name: the identifier stands in.
        stream(9, {{"application.process.binary", "mpv"}, {"application.process.id", "x"}}),
    };
    const std::vector<PulseClientInfo> clients{
        {2, {{"application.process.binary", "vlc"}, {"application.name", "VLC media player"}, {"application.process.id", "700"}}}};

    // 42 is the pid passed as this program's own, so stream 5 is dropped.
    const auto applications = CapturableApplication::fromStreams(streams, clients, 42);
    std::vector<std::tuple<std::string, std::string, pid_t>> seen;
    for (const auto& a : applications) seen.emplace_back(a.id, a.name, a.pid);
    // Sorted by name. A pid that does not parse, like "x", comes out as 0.
    EXPECT_THAT(seen, ::testing::ElementsAre(std::tuple("com.discordapp.Discord", "Discord", 500),
                                             std::tuple("firefox-esr", "Firefox", 300),
                                             std::tuple("mpv", "mpv", 0),
                                             std::tuple("vlc", "VLC media player", 700)));
}

TEST(CapturableApplicationTest, SortsNamesTheWayAFileManagerDoes) {
    // Each pair is in order, and never in the reverse. Digits compare as numbers, so 2 < 10, and
    // case does not matter. É sorts with E, before F.
    const std::vector<std::pair<std::string, std::string>> ordered{
        {"Player 2", "Player 10"}, {"player 3", "Player 4"}, {"Zoom 9", "zoom 10"}, {"Écoute", "Firefox"},
        {"a1b2", "a1b10"},
    };
    for (const auto& [first, second] : ordered) {
        EXPECT_TRUE(naturallyBefore(first, second)) << first << " < " << second;
        EXPECT_FALSE(naturallyBefore(second, first)) << second << " !< " << first;
    }
}

}  // namespace
}  // namespace ondine
