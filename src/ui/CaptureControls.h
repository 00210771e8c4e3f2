#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/AudioSource.h"
#include "vocabulary/CapturePhase.h"
#include "vocabulary/RecognitionBackend.h"

namespace ondine {

// A running application the "Audio" menu offers, as the audio server names it.
struct RunningApplication {
    std::string identifier;  // what `applicationID` stores when it is chosen
    std::string name;        // as shown to the user

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The rules of the main window's capture controls and status line, without
// any toolkit: the texts the controls show, when each is enabled, and what
// pressing the ones that decide something does. The view model copies the
// controller's state into the fields below whenever it changes and binds the
// controls to the results; the controller ignores operations that are not
// allowed in its phase, but the controls must not even offer them.
struct CaptureControls {
    // --- The controller's state --------------------------------------------
    CapturePhase phase = CapturePhase::idle;
    bool isDownloadingModel = false;  // a model download or import runs
    bool isModelReady = false;        // the chosen whisper model is installed
    RecognitionBackend engine = RecognitionBackend::whisper;
    AudioSource source = AudioSource::system;
    std::string applicationID;
    // The window's list of capturable applications, in the order the menu shows them.
    std::vector<RunningApplication> applications;
    bool canDiscard = false;
    bool isSwitchingLanguages = false;
    bool canChangeLanguages = true;
    bool canSwapLanguages = false;
    bool autoDetectActive = false;
    bool hasCurrentLine = false;  // the conversation has a current caption line
    // The sample selection's status while one is set (the controller's
    // `showingSample`): "Whisper Base · Spanish sample" and the like.
    std::optional<std::string> sampleStatus;
    std::string stopStatus = "Stopping…";  // the controller's stopStatus()
    std::string whisperModelTitle;          // the chosen model's title, "Whisper Base"
    std::string performanceMode;            // the chosen performance mode's raw value

    // --- Field texts and tooltips ---------------------------------------------
    static constexpr std::string_view kAudioTitle = "Audio";
    static constexpr std::string_view kModeTitle = "Mode";

    // What the "Audio" field shows: "System default output", "Microphone",
    // the chosen application's name while it runs, "Discord" for any of
    // Discord's identifiers when it does not, else "Choose an app".
    std::string audioText() const;
    // What the "Mode" field shows: the performance mode, or "System Speech"
    // when the system recogniser is the engine (it has no modes).
    std::string modeText() const;
    // A field's tooltip: its title, " · " and its current value.
    static std::string fieldTooltip(std::string_view title, std::string_view value);

    // --- Enablement -------------------------------------------------------------
    // Audio menu, its refresh button, "Discord only", the engine and model
    // pickers and the download and import buttons: only between runs and
    // while no model transfer runs, so the settings a run uses stay put.
    bool settingsEnabled() const;
    // "Models" in the header: only between runs (a transfer in progress
    // stays visible and cancellable in the popover).
    bool modelsButtonEnabled() const;
    // "Mode": as settingsEnabled(), and only with the whisper engine.
    bool modeEnabled() const;

    // --- "Discord only" ------------------------------------------------------
    // Selected while capturing an application whose identifier mentions Discord.
    bool discordOnlySelected() const;
    // What pressing "Discord only" chooses.
    struct AudioChoice {
        AudioSource source = AudioSource::system;
        // Set for application audio: the identifier to choose.
        std::optional<std::string> applicationID;

        friend bool operator==(const AudioChoice&, const AudioChoice&) = default;
    };
    // When selected, back to system audio; otherwise application audio from
    // the first running Discord in `refreshed` (the applications listed
    // again just now), or Discord's stable identifier when none runs.
    AudioChoice discordOnlyChoice(const std::vector<RunningApplication>& refreshed) const;
    // Whether the identifier is one of Discord's on Linux (its stable, PTB and
    // Canary builds as a Flatpak or a plain binary), compared lower-cased.
    static bool isDiscordIdentifier(std::string_view identifier);
    // What "Discord only" chooses when no Discord runs: the program name of
    // the stable build, which is how it shows up however it was installed
    // outside Flatpak.
    static constexpr std::string_view kStableDiscordIdentifier = "Discord";

    // --- Swap button -------------------------------------------------------------
    enum class SwapAction {
        none,              // the button is disabled
        swap,              // call swapLanguages()
        chooseSwapSource,  // open the "From" picker in swap mode with an empty query
    };
    bool swapEnabled() const;
    // "Choose a spoken language to swap" while automatic detection has not
    // heard a language to swap from yet, else "Swap languages".
    std::string swapTooltip() const;
    SwapAction swapAction() const;

    // --- Start and stop -------------------------------------------------------
    static constexpr std::string_view kStartTitle = "Start subtitles";
    // Only between runs, with a ready model when whisper needs one, no
    // transfer, and a chosen application for application audio.
    bool startEnabled() const;
    // "Stop"; while stopping (and not switching languages) "Discard pending"
    // when the pending phrases may be dropped, else "Stopping…".
    std::string stopTitle() const;
    bool stopEnabled() const;
    // Which of the two buttons Ctrl+Return presses: Start between runs, the
    // stop button otherwise. It does nothing while that button is disabled.
    enum class ReturnTarget { start, stop };
    ReturnTarget returnShortcutTarget() const;
    bool returnShortcutEnabled() const;

    // The "Captions" menu's first item (titled with the controller's
    // actionTitle()): disabled only while stopping with nothing left to do.
    bool captionsMenuActionEnabled() const;

    // --- Try sample -------------------------------------------------------------
    // The button beside Start: shown until the conversation has a current
    // line, disabled while a model transfer runs.
    bool trySampleVisible() const;
    bool trySampleEnabled() const;
    // The gear menu's "Try sample": only between runs and without a transfer.
    bool trySampleMenuEnabled() const;

    // --- Status line -------------------------------------------------------------
    // "Switching languages…", "Ready", "Starting…", "Playing sample",
    // "Listening…" or the stop status.
    std::string statusText() const;
    // The bar is lilac while running, violet otherwise.
    bool statusBarHighlighted() const;
    // The sample's status during a sample, else the whisper model's title
    // with whisper, else the engine's name.
    std::string engineDescription() const;
};

}  // namespace ondine
