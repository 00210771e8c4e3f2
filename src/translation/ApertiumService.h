#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "translation/ApertiumMode.h"
#include "translation/TranslationPlatform.h"

namespace ondine {

// How the installed modes translate one pair: a single mode, or two chained
// through a pivot language (French → Spanish → English) when no mode
// translates the pair directly.
struct ApertiumRoute {
    std::vector<ApertiumMode> legs;      // one or two, in the order a caption passes
    std::optional<LocaleLanguage> pivot;  // set when there are two
};

// On-device translation through Apertium: the installed modes of its data
// folder are the pairs it translates, directly or chained two at a time
// through a pivot language, and each session runs one persistent pipeline per
// mode of its pair's route. Main queue only; create it with std::make_shared.
class ApertiumService final : public TranslationPlatform, public std::enable_shared_from_this<ApertiumService> {
public:
    struct Settings {
        // Apertium's data folder (with modes/ inside).
        std::filesystem::path dataDirectory = defaultDataDirectory();
        // How long one caption may take before its pipeline is killed.
        std::chrono::milliseconds answerTimeout{5000};
    };

    ApertiumService(MainQueue& queue, Settings settings);

    // $APERTIUM_DATADIR when set (as the apertium command reads it), else
    // /usr/share/apertium.
    static std::filesystem::path defaultDataDirectory();
    // Whether Apertium's programs are installed (on PATH).
    static bool isInstalled();
    // The service over the system's Apertium, or none when it is missing.
    static std::shared_ptr<ApertiumService> system(MainQueue& queue);

    MainQueue& queue() const { return queue_; }
    const Settings& settings() const { return settings_; }

    // The translation modes installed now, sorted by name.
    std::vector<ApertiumMode> installedModes() const;
    // The mode that translates the pair, preferring one without a variant.
    std::optional<ApertiumMode> modeFor(const LocaleLanguage& source, const LocaleLanguage& target) const;
    static std::optional<ApertiumMode> modeAmong(const std::vector<ApertiumMode>& modes, const LocaleLanguage& source,
                                                 const LocaleLanguage& target);
    // How the pair is translated now: its own mode when one is installed, else
    // through the first pivot language both legs of which are installed.
    std::optional<ApertiumRoute> routeFor(const LocaleLanguage& source, const LocaleLanguage& target) const;
    static std::optional<ApertiumRoute> routeAmong(const std::vector<ApertiumMode>& modes, const LocaleLanguage& source,
                                                   const LocaleLanguage& target);
    // Installed when there is a route, supported when installing known
    // packages would make one, unsupported otherwise.
    TranslationAvailability availability(const LocaleLanguage& source, const LocaleLanguage& target) const;
    // The known Debian packages that would make the pair translatable (one or
    // two, the fewest there are); none when it already is or none would.
    std::vector<std::string> packagesToInstall(const LocaleLanguage& source, const LocaleLanguage& target) const;
    // The package for the pair itself: the known Debian package, else the
    // name Apertium's packages follow.
    static std::string packageFor(const LocaleLanguage& source, const LocaleLanguage& target);

    std::shared_ptr<TranslationSession> session(const LocaleLanguage& source, const LocaleLanguage& target) override;
    Task<std::vector<LocaleLanguage>> supportedLanguages() override;
    Task<TranslationAvailability> status(const LocaleLanguage& source, const LocaleLanguage& target) override;

private:
    MainQueue& queue_;
    Settings settings_;
};

}  // namespace ondine
