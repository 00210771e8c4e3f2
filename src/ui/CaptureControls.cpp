/*
 * Derives the capture controls' texts, enabled states and button outcomes, plus the status line,
 * from the plain state fields copied into CaptureControls. No method here changes state. Several
 * rules build on settingsEnabled and the phase, so changing the phase handling there affects the
 * audio, mode and sample-menu controls together. Discord detection compares an identifier
 * lower-cased against a fixed list of six names, while discordOnlySelected uses a looser substring
 * test.
 */
#include "ui/CaptureControls.h"

#include <algorithm>
#include <array>

#include "platform/Text.h"

namespace ondine {

namespace {

// Discord's stable, PTB and Canary builds as the audio server names them:
// their Flatpak application ids and their program names, lower-cased.
constexpr std::array<std::string_view, 6> kDiscordIdentifiers{
    "com.discordapp.discord", "com.discordapp.discordptb", "com.discordapp.discordcanary",
    "discord",                "discordptb",                "discordcanary",
};

}  // namespace

// --- Field texts and tooltips --------------------------------------------------

std::string CaptureControls::audioText() const {
    switch (source) {
    case AudioSource::system: return "System default output";
    case AudioSource::microphone: return "Microphone";
    // Application audio falls through to a lookup of applicationID in the current list.
    case AudioSource::application: break;
    }
    const auto chosen = std::find_if(applications.begin(), applications.end(), [this](const RunningApplication& app) {
        return app.identifier == applicationID;
    });
    if (chosen != applications.end()) return chosen->name;
    // The chosen application is not listed now. A known Discord identifier still reads "Discord";
    // any other identifier, including an empty one, shows the prompt.
    if (isDiscordIdentifier(applicationID)) return "Discord";
    return "Choose an app";
}

std::string CaptureControls::modeText() const {
    // Only whisper has performance modes, so other engines show their raw value instead.
    if (engine != RecognitionBackend::whisper) return std::string(rawValue(engine));
    return performanceMode;
}

std::string CaptureControls::fieldTooltip(std::string_view title, std::string_view value) {
    std::string tooltip(title);
    tooltip += " \u00B7 ";
    tooltip += value;
    return tooltip;
}

// --- Enablement -----------------------------------------------------------------

bool CaptureControls::settingsEnabled() const { return phase == CapturePhase::idle && !isDownloadingModel; }

bool CaptureControls::modelsButtonEnabled() const { return phase == CapturePhase::idle; }

bool CaptureControls::modeEnabled() const { return settingsEnabled() && engine == RecognitionBackend::whisper; }

// --- "Discord only" ----------------------------------------------------------

bool CaptureControls::discordOnlySelected() const {
    // This is a substring test in any case, so it is wider than isDiscordIdentifier: an identifier
    // such as "mydiscordbot" counts as selected here but is not recognised there.
    return source == AudioSource::application &&
           text::lowercased(applicationID).find("discord") != std::string::npos;
}

CaptureControls::AudioChoice CaptureControls::discordOnlyChoice(const std::vector<RunningApplication>& refreshed) const {
    // Pressing while selected toggles back to system audio and clears the application.
    if (discordOnlySelected()) return {AudioSource::system, std::nullopt};
    const auto running = std::find_if(refreshed.begin(), refreshed.end(), [](const RunningApplication& app) {
        return isDiscordIdentifier(app.identifier);
    });
    // The fallback "Discord" lower-cases to "discord", which is in the list, so audioText shows
    // "Discord" for it even before it runs.
    return {AudioSource::application,
            running != refreshed.end() ? running->identifier : std::string(kStableDiscordIdentifier)};
}

bool CaptureControls::isDiscordIdentifier(std::string_view identifier) {
    const std::string lower = text::lowercased(identifier);
    return std::find(kDiscordIdentifiers.begin(), kDiscordIdentifiers.end(), lower) != kDiscordIdentifiers.end();
}

// --- Swap button -------------------------------------------------------------------

bool CaptureControls::swapEnabled() const { return canChangeLanguages && (canSwapLanguages || autoDetectActive); }

std::string CaptureControls::swapTooltip() const {
    return autoDetectActive && !canSwapLanguages ? "Choose a spoken language to swap" : "Swap languages";
}

CaptureControls::SwapAction CaptureControls::swapAction() const {
    if (!swapEnabled()) return SwapAction::none;
    // When swapEnabled holds but canSwapLanguages does not, autoDetectActive must be true, so the
    // button opens the picker instead.
    return canSwapLanguages ? SwapAction::swap : SwapAction::chooseSwapSource;
}

// --- Start and stop -------------------------------------------------------------

bool CaptureControls::startEnabled() const {
    if (phase != CapturePhase::idle || isDownloadingModel) return false;
    // Other engines need no installed model.
    if (engine == RecognitionBackend::whisper && !isModelReady) return false;
    // Only application audio needs a chosen identifier; system and microphone audio start without
    // one.
    return source != AudioSource::application || !applicationID.empty();
}

std::string CaptureControls::stopTitle() const {
    // Outside stopping, and while switching languages, the button simply stops.
    if (phase != CapturePhase::stopping || isSwitchingLanguages) return "Stop";
    return canDiscard ? "Discard pending" : "Stopping…";
}

bool CaptureControls::stopEnabled() const {
    if (phase == CapturePhase::idle) return false;
    // While stopping, it stays enabled only if pending phrases can be discarded or a language
    // switch is under way.
    return phase != CapturePhase::stopping || canDiscard || isSwitchingLanguages;
}

CaptureControls::ReturnTarget CaptureControls::returnShortcutTarget() const {
    return phase == CapturePhase::idle ? ReturnTarget::start : ReturnTarget::stop;
}

bool CaptureControls::returnShortcutEnabled() const {
    return returnShortcutTarget() == ReturnTarget::start ? startEnabled() : stopEnabled();
}

bool CaptureControls::captionsMenuActionEnabled() const {
    // This matches stopEnabled without the idle check, so the item stays enabled between runs.
    return phase != CapturePhase::stopping || canDiscard || isSwitchingLanguages;
}

// --- Try sample -------------------------------------------------------------------

bool CaptureControls::trySampleVisible() const { return !hasCurrentLine; }

bool CaptureControls::trySampleEnabled() const { return !isDownloadingModel; }

bool CaptureControls::trySampleMenuEnabled() const { return settingsEnabled(); }

// --- Status line -------------------------------------------------------------------

std::string CaptureControls::statusText() const {
    if (isSwitchingLanguages) return "Switching languages…";
    switch (phase) {
    case CapturePhase::idle: return "Ready";
    case CapturePhase::starting: return "Starting…";
    case CapturePhase::running: return sampleStatus ? "Playing sample" : "Listening…";
    case CapturePhase::stopping: return stopStatus;
    }
    // This is reached only for a phase value outside the four cases, and it returns an empty
    // status.
    return {};
}

bool CaptureControls::statusBarHighlighted() const { return phase == CapturePhase::running; }

std::string CaptureControls::engineDescription() const {
    // A sample's status takes precedence over the engine and model.
    if (sampleStatus) return *sampleStatus;
    if (engine == RecognitionBackend::whisper) return whisperModelTitle;
    return std::string(rawValue(engine));
}

}  // namespace ondine
