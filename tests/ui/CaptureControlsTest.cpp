/*
 * Exercises CaptureControls, a plain set of public fields describing the capture window's state.
 * Tests fill those fields and read back derived values: which buttons are enabled, button titles,
 * tooltips, the audio field's text, the status line and the Discord-only toggle. Every test starts
 * from `ready()` and changes only the fields its rows vary. SCOPED_TRACE or streamed names say
 * which row failed.
 */
#include "ui/CaptureControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ondine {
namespace {

using Swap = CaptureControls::SwapAction;
using Return = CaptureControls::ReturnTarget;

// Used only to label failing rows; the return after the switch covers values outside the four
// enumerators so every path returns.
const char* name(CapturePhase phase) {
    switch (phase) {
    case CapturePhase::idle: return "idle";
    case CapturePhase::starting: return "starting";
    case CapturePhase::running: return "running";
    case CapturePhase::stopping: return "stopping";
    }
    return "?";
}

// Controls that could start right away: whisper with its model, system audio.
CaptureControls ready() {
    CaptureControls controls;
    controls.isModelReady = true;
    controls.whisperModelTitle = "Whisper Base";
    // modeText echoes this value while the engine is whisper, as the mode test below relies on.
    controls.performanceMode = "Balanced";
    return controls;
}

// --- Start and stop --------------------------------------------------------------

TEST(CaptureControlsTest, StartAndStopFollowThePhaseDiscardingAndSwitching) {
    struct Case {
        CapturePhase phase;
        bool canDiscard;
        bool switching;
        bool startEnabled;
        const char* stopTitle;
        bool stopEnabled;
        bool menuEnabled;  // the "Captions" menu's first item
        Return returnTarget;
        bool returnEnabled;
    };
    // Across these rows the Captions menu item and the return shortcut are enabled exactly when
    // start or stop is. They are off only in a graceful stop with nothing to discard and no switch
    // in progress. The shortcut targets start only while idle.
    const Case cases[] = {
        {CapturePhase::idle, false, false, true, "Stop", false, true, Return::start, true},
        {CapturePhase::starting, false, false, false, "Stop", true, true, Return::stop, true},
        {CapturePhase::running, false, false, false, "Stop", true, true, Return::stop, true},
        // A graceful stop with nothing that may be dropped can only be waited out.
        {CapturePhase::stopping, false, false, false, "Stopping…", false, false, Return::stop, false},
        {CapturePhase::stopping, true, false, false, "Discard pending", true, true, Return::stop, true},
        // A language switch passes through stopping; the button cancels it.
        {CapturePhase::stopping, false, true, false, "Stop", true, true, Return::stop, true},
        {CapturePhase::stopping, true, true, false, "Stop", true, true, Return::stop, true},
        // The switch's new run is starting; everything is as in any start.
        {CapturePhase::starting, false, true, false, "Stop", true, true, Return::stop, true},
    };
    for (const Case& c : cases) {
        CaptureControls controls = ready();
        controls.phase = c.phase;
        controls.canDiscard = c.canDiscard;
        controls.isSwitchingLanguages = c.switching;
        SCOPED_TRACE(std::string(name(c.phase)) + (c.canDiscard ? " canDiscard" : "") +
                     (c.switching ? " switching" : ""));
        EXPECT_EQ(controls.startEnabled(), c.startEnabled);
        EXPECT_EQ(controls.stopTitle(), c.stopTitle);
        EXPECT_EQ(controls.stopEnabled(), c.stopEnabled);
        EXPECT_EQ(controls.captionsMenuActionEnabled(), c.menuEnabled);
        EXPECT_EQ(controls.returnShortcutTarget(), c.returnTarget);
        EXPECT_EQ(controls.returnShortcutEnabled(), c.returnEnabled);
    }
}

TEST(CaptureControlsTest, StartNeedsAReadyModelNoTransferAndAChosenApplication) {
    struct Case {
        const char* name;
        RecognitionBackend engine;
        bool modelReady;
        bool downloading;
        AudioSource source;
        std::string applicationID;
        bool enabled;
    };
    const Case cases[] = {
        {"whisper ready", RecognitionBackend::whisper, true, false, AudioSource::system, "", true},
        {"whisper without its model", RecognitionBackend::whisper, false, false, AudioSource::system, "", false},
        {"system speech needs no whisper model", RecognitionBackend::systemSpeech, false, false, AudioSource::system,
         "", true},
        {"model transfer", RecognitionBackend::whisper, true, true, AudioSource::microphone, "", false},
        {"no application chosen", RecognitionBackend::whisper, true, false, AudioSource::application, "", false},
        // Whether it runs is the controller's check, with a notice that says what to do.
        {"application chosen", RecognitionBackend::whisper, true, false, AudioSource::application, "firefox", true},
        {"an identifier is ignored outside application audio", RecognitionBackend::whisper, true, false,
         AudioSource::microphone, "", true},
    };
    for (const Case& c : cases) {
        CaptureControls controls = ready();
        controls.engine = c.engine;
        controls.isModelReady = c.modelReady;
        controls.isDownloadingModel = c.downloading;
        controls.source = c.source;
        controls.applicationID = c.applicationID;
        EXPECT_EQ(controls.startEnabled(), c.enabled) << c.name;
        EXPECT_EQ(controls.returnShortcutEnabled(), c.enabled) << c.name;
    }
}

// --- Settings locked during a run -------------------------------------------

TEST(CaptureControlsTest, SettingsAreLockedDuringARunAndATransfer) {
    struct Case {
        CapturePhase phase;
        bool downloading;
        RecognitionBackend engine;
        bool settings;  // Audio, Discord only, engine and model pickers
        bool mode;
        bool modelsButton;
        bool trySampleMenu;
    };
    // Settings are off in any phase other than idle and during a transfer. The mode picker is also
    // off for system speech. The models button and the try-sample menu differ only in the transfer
    // row, where only the models button stays on.
    const Case cases[] = {
        {CapturePhase::idle, false, RecognitionBackend::whisper, true, true, true, true},
        {CapturePhase::idle, false, RecognitionBackend::systemSpeech, true, false, true, true},
        // The popover stays reachable so the transfer can be cancelled.
        {CapturePhase::idle, true, RecognitionBackend::whisper, false, false, true, false},
        {CapturePhase::starting, false, RecognitionBackend::whisper, false, false, false, false},
        {CapturePhase::running, false, RecognitionBackend::whisper, false, false, false, false},
        {CapturePhase::stopping, false, RecognitionBackend::whisper, false, false, false, false},
    };
    for (const Case& c : cases) {
        CaptureControls controls = ready();
        controls.phase = c.phase;
        controls.isDownloadingModel = c.downloading;
        controls.engine = c.engine;
        SCOPED_TRACE(std::string(name(c.phase)) + (c.downloading ? " downloading" : "") + " " +
                     std::string(rawValue(c.engine)));
        EXPECT_EQ(controls.settingsEnabled(), c.settings);
        EXPECT_EQ(controls.modeEnabled(), c.mode);
        EXPECT_EQ(controls.modelsButtonEnabled(), c.modelsButton);
        EXPECT_EQ(controls.trySampleMenuEnabled(), c.trySampleMenu);
    }
}

// --- Audio field and Discord -----------------------------------------------

TEST(CaptureControlsTest, AudioFieldNamesTheSourceOrTheChosenApplication) {
    const std::vector<RunningApplication> running{{"firefox", "Firefox"},
                                                  {"com.discordapp.DiscordCanary", "Discord Canary"}};
    struct Case {
        AudioSource source;
        std::string applicationID;
        const char* text;
    };
    // The rows fix the lookup order for application audio. An exact identifier match in the
    // running list gives its display name. Otherwise a Discord identifier gives "Discord".
    // Anything else shows "Choose an app". "Firefox" fails the exact match against "firefox" and
    // is not Discord.
    const Case cases[] = {
        {AudioSource::system, "firefox", "System default output"},
        {AudioSource::microphone, "firefox", "Microphone"},
        {AudioSource::application, "firefox", "Firefox"},
        // A running Discord goes by the name it gives itself.
        {AudioSource::application, "com.discordapp.DiscordCanary", "Discord Canary"},
        // Discord chosen while it is not running (yet).
        {AudioSource::application, "Discord", "Discord"},
        {AudioSource::application, "com.discordapp.DiscordPTB", "Discord"},
        {AudioSource::application, "DISCORDCANARY", "Discord"},
        {AudioSource::application, "vlc", "Choose an app"},
        {AudioSource::application, "", "Choose an app"},
        // Only Discord's own identifiers count, not anything that mentions it.
        {AudioSource::application, "discord-screenaudio", "Choose an app"},
        // Identifiers are compared exactly against the running list.
        {AudioSource::application, "Firefox", "Choose an app"},
    };
    for (const Case& c : cases) {
        CaptureControls controls = ready();
        controls.applications = running;
        controls.source = c.source;
        controls.applicationID = c.applicationID;
        EXPECT_EQ(controls.audioText(), c.text) << c.applicationID;
    }
}

TEST(CaptureControlsTest, DiscordIsKnownByItsFlatpakIdsAndProgramNamesInAnyCase) {
    // Matching ignores case but not extra characters: a trailing space, a bare prefix, an unlisted
    // build or another client's identifier all fail.
    for (const char* id : {"com.discordapp.Discord", "com.discordapp.DiscordPTB", "com.discordapp.DiscordCanary",
                           "Discord", "DiscordPTB", "DiscordCanary", "discord", "COM.DISCORDAPP.DISCORDCANARY"})
        EXPECT_TRUE(CaptureControls::isDiscordIdentifier(id)) << id;
    for (const char* id : {"", "com.discordapp", "com.discordapp.DiscordDevelopment", "discord-screenaudio",
                           "Discord ", "dev.vencord.Vesktop"})
        EXPECT_FALSE(CaptureControls::isDiscordIdentifier(id)) << id;
    // The stable identifier used when nothing of Discord runs must itself pass the check.
    EXPECT_TRUE(CaptureControls::isDiscordIdentifier(CaptureControls::kStableDiscordIdentifier));
}

TEST(CaptureControlsTest, DiscordOnlyTogglesBetweenDiscordAndSystemAudio) {
    using Choice = CaptureControls::AudioChoice;
    const std::vector<RunningApplication> withDiscord{
        {"firefox", "Firefox"}, {"com.discordapp.DiscordPTB", "Discord PTB"}, {"Discord", "Discord"}};

    CaptureControls controls = ready();
    EXPECT_FALSE(controls.discordOnlySelected());
    // Nothing of Discord's runs: its stable build is chosen, and named.
    EXPECT_EQ(controls.discordOnlyChoice({{"firefox", "Firefox"}}),
              (Choice{AudioSource::application, std::string("Discord")}));
    // The first running Discord wins, from the list as refreshed at the press,
    // not the one the window held before.
    controls.applications = {};
    // The list passed in is what counts: `applications` is emptied first. In list order the PTB
    // build precedes "Discord", so it is chosen.
    EXPECT_EQ(controls.discordOnlyChoice(withDiscord),
              (Choice{AudioSource::application, std::string("com.discordapp.DiscordPTB")}));

    controls.source = AudioSource::application;
    controls.applicationID = "Discord";
    EXPECT_TRUE(controls.discordOnlySelected());
    EXPECT_EQ(controls.audioText(), "Discord");
    // Pressing while Discord-only is selected returns to system audio with no application.
    EXPECT_EQ(controls.discordOnlyChoice(withDiscord), (Choice{AudioSource::system, std::nullopt}));

    // Selected for anything that mentions Discord, as long as it is application audio.
    controls.applicationID = "discord-screenaudio";
    // `discordOnlySelected` is looser than `isDiscordIdentifier`: "discord-screenaudio" counts as
    // selected, yet the audio field still shows "Choose an app" for it.
    EXPECT_TRUE(controls.discordOnlySelected());
    controls.source = AudioSource::system;
    EXPECT_FALSE(controls.discordOnlySelected());
    controls.source = AudioSource::application;
    controls.applicationID = "firefox";
    EXPECT_FALSE(controls.discordOnlySelected());
}

// --- Swap button ------------------------------------------------------------------

TEST(CaptureControlsTest, SwapButtonSwapsOrAsksForTheLanguageToSwapFrom) {
    struct Case {
        bool canChange;
        bool canSwap;
        bool autoDetect;
        bool enabled;
        const char* tooltip;
        Swap action;
    };
    // In these rows the button is enabled when languages can change and either a swap is possible
    // or detection is automatic. The tooltip asks for a source only when detection is automatic
    // with nothing yet to swap, even while disabled. The action is none whenever the button is
    // disabled.
    const Case cases[] = {
        {true, true, false, true, "Swap languages", Swap::swap},
        {true, false, false, false, "Swap languages", Swap::none},
        // Automatic detection has heard nothing to swap from yet.
        {true, false, true, true, "Choose a spoken language to swap", Swap::chooseSwapSource},
        // It has: the newest spoken language is swapped in directly.
        {true, true, true, true, "Swap languages", Swap::swap},
        // While stopping (or downloading) languages cannot change at all.
        {false, true, false, false, "Swap languages", Swap::none},
        {false, false, true, false, "Choose a spoken language to swap", Swap::none},
    };
    for (const Case& c : cases) {
        CaptureControls controls = ready();
        controls.canChangeLanguages = c.canChange;
        controls.canSwapLanguages = c.canSwap;
        controls.autoDetectActive = c.autoDetect;
        SCOPED_TRACE(::testing::Message() << "canChange " << c.canChange << " canSwap " << c.canSwap << " auto "
                                          << c.autoDetect);
        EXPECT_EQ(controls.swapEnabled(), c.enabled);
        EXPECT_EQ(controls.swapTooltip(), c.tooltip);
        EXPECT_EQ(controls.swapAction(), c.action);
    }
}

// --- Mode and tooltips ------------------------------------------------------------

TEST(CaptureControlsTest, ModeShowsThePerformanceModeOrTheSystemRecogniser) {
    CaptureControls controls = ready();
    EXPECT_EQ(controls.modeText(), "Balanced");
    // fieldTooltip joins a field title and its value with " · ".
    EXPECT_EQ(CaptureControls::fieldTooltip(CaptureControls::kModeTitle, controls.modeText()), "Mode · Balanced");
    controls.engine = RecognitionBackend::systemSpeech;
    // With system speech the mode shows the recogniser's name instead of the performance mode.
    EXPECT_EQ(controls.modeText(), "System Speech");
    EXPECT_EQ(CaptureControls::fieldTooltip(CaptureControls::kAudioTitle, controls.audioText()),
              "Audio · System default output");
}

// --- Try sample ----------------------------------------------------------------------

TEST(CaptureControlsTest, TrySampleButtonShowsUntilTheFirstCaptionAndWaitsForTransfers) {
    CaptureControls controls = ready();
    EXPECT_TRUE(controls.trySampleVisible());
    EXPECT_TRUE(controls.trySampleEnabled());
    // A transfer keeps the button visible but disabled.
    controls.isDownloadingModel = true;
    EXPECT_TRUE(controls.trySampleVisible());
    EXPECT_FALSE(controls.trySampleEnabled());
    controls.isDownloadingModel = false;
    // Once a caption line exists the button is hidden.
    controls.hasCurrentLine = true;
    EXPECT_FALSE(controls.trySampleVisible());
}

// --- Status line ---------------------------------------------------------------------

TEST(CaptureControlsTest, StatusLineNamesThePhaseAndTheEngine) {
    struct Case {
        CapturePhase phase;
        bool switching;
        std::optional<std::string> sample;
        RecognitionBackend engine;
        const char* status;
        bool highlighted;
        const char* engineDescription;
    };
    // The sample status doubles as the engine description while a sample plays, in place of the
    // model title.
    const std::string sample = "Whisper Base · Spanish sample (fallback)";
    // Switching overrides the status in idle, starting and stopping. A sample changes only the
    // running text. Stopping shows `stopStatus` verbatim. Only running rows are highlighted. The
    // engine description is the sample status when set, otherwise the model title or the system
    // recogniser's name, whichever engine is chosen.
    const Case cases[] = {
        {CapturePhase::idle, false, std::nullopt, RecognitionBackend::whisper, "Ready", false, "Whisper Small"},
        {CapturePhase::starting, false, std::nullopt, RecognitionBackend::whisper, "Starting…", false,
         "Whisper Small"},
        {CapturePhase::running, false, std::nullopt, RecognitionBackend::whisper, "Listening…", true, "Whisper Small"},
        {CapturePhase::running, false, std::nullopt, RecognitionBackend::systemSpeech, "Listening…", true,
         "System Speech"},
        {CapturePhase::running, false, sample, RecognitionBackend::whisper, "Playing sample", true, sample.c_str()},
        // A sample always runs on whisper, whatever engine is chosen.
        {CapturePhase::starting, false, sample, RecognitionBackend::systemSpeech, "Starting…", false, sample.c_str()},
        {CapturePhase::stopping, false, std::nullopt, RecognitionBackend::whisper, "Finishing 2 phrases…", false,
         "Whisper Small"},
        {CapturePhase::stopping, true, std::nullopt, RecognitionBackend::whisper, "Switching languages…", false,
         "Whisper Small"},
        // Between the old run and the new one of a switch.
        {CapturePhase::idle, true, std::nullopt, RecognitionBackend::whisper, "Switching languages…", false,
         "Whisper Small"},
        {CapturePhase::starting, true, std::nullopt, RecognitionBackend::whisper, "Switching languages…", false,
         "Whisper Small"},
    };
    for (const Case& c : cases) {
        CaptureControls controls = ready();
        controls.phase = c.phase;
        controls.isSwitchingLanguages = c.switching;
        controls.sampleStatus = c.sample;
        controls.engine = c.engine;
        controls.whisperModelTitle = "Whisper Small";
        // Set on every row so the stopping case can show that the status echoes this field.
        controls.stopStatus = "Finishing 2 phrases…";
        SCOPED_TRACE(std::string(name(c.phase)) + (c.switching ? " switching" : "") + (c.sample ? " sample" : ""));
        EXPECT_EQ(controls.statusText(), c.status);
        EXPECT_EQ(controls.statusBarHighlighted(), c.highlighted);
        EXPECT_EQ(controls.engineDescription(), c.engineDescription);
    }
}

}  // namespace
}  // namespace ondine
