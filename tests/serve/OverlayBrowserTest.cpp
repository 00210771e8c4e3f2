// The overlay in a real browser: Chromium, headless, loads /overlay while
// ondine-cli replays a recorded run, and shows the last caption and its
// translation in two lanes. The texts are read through the browser
// (tests/serve/overlay_in_browser.py), and a screenshot is saved for a person
// to look at: <build>/screenshots/overlay-browser-english-spanish.png.

#include <gtest/gtest.h>

#include "ServedReplay.h"
#include "SpokenRecording.h"
#include "platform/TemporaryFolder.h"

namespace ondine {
namespace {

TEST(OverlayBrowserTest, ChromiumShowsBothLanesOfAReplayedRun) {
    TemporaryFolder folder;
    const auto recording = folder.path() / "talk.jsonl";
    testing::writeSpokenRecording(recording, folder.path() / "voices");
    const std::string build = std::getenv("ONDINE_BUILD_DIR");
    const std::string source = std::getenv("ONDINE_SOURCE_DIR");

    testing::CliRun replay({"replay", "--serve", "0", recording.string()}, folder.path());
    const auto port = replay.servedPort();
    ASSERT_TRUE(port) << replay.error();
    const auto screenshot = std::filesystem::path(build) / "screenshots" / "overlay-browser-english-spanish.png";
    std::filesystem::remove(screenshot);
    const std::string command = "/usr/bin/python3 '" + source + "/tests/serve/overlay_in_browser.py' --url "
                                "'http://localhost:" + std::to_string(*port) + "/overlay?size=48' --original '" +
                                testing::kLastOriginal + "' --translation '" + testing::kLastTranslation +
                                "' --screenshot '" + screenshot.string() + "' > '" +
                                (folder.path() / "browser.out").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string shown = testing::fileText(folder.path() / "browser.out");
    ASSERT_TRUE(WIFEXITED(status)) << shown;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "what the page showed: " << shown;
    EXPECT_GT(std::filesystem::file_size(screenshot), 1000u);
    EXPECT_TRUE(replay.waitForError("The replay has ended")) << replay.error();
    EXPECT_EQ(replay.finish(SIGINT), 0);
}

}  // namespace
}  // namespace ondine
