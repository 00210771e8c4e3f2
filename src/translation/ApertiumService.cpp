/*
 * Finds the translation modes installed in Apertium's data folder and answers, for a language
 * pair, which mode or two-leg pivot chain translates it, whether known packages would make it
 * translatable, and which packages to name. Every question reads the modes folder from disk again,
 * so a package installed or removed meanwhile is seen by the next call. session() hands out
 * ApertiumSession objects that keep the service alive through shared_from_this, so the service
 * must be owned by a std::shared_ptr.
 */
#include "translation/ApertiumService.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "translation/ApertiumCatalog.h"
#include "translation/ApertiumSession.h"

namespace ondine {

namespace {

// Splits PATH on ':' and asks access() for an executable in each folder; empty entries are skipped
// rather than read as the current folder, and an unset PATH falls back to a fixed list.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        if (::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// All three fields must match, so two locales differing only in script count as different
// languages.
bool sameLanguage(const LocaleLanguage& a, const LocaleLanguage& b) {
    return a.identifier == b.identifier && a.languageCode == b.languageCode && a.script == b.script;
}

// Whether `pivot` is one of the pair's own languages, which would make a
// chain of two legs a detour through the source or the target.
bool isPivotFor(const LocaleLanguage& pivot, const LocaleLanguage& source, const LocaleLanguage& target) {
    const auto codes = apertium::codesFor(pivot);
    return std::any_of(codes.begin(), codes.end(), [&](const std::string& code) {
        return apertium::denotes(code, source) || apertium::denotes(code, target);
    });
}

// The known packages that would give the pair a route besides the installed
// modes: its own package, else the chain through a pivot language that needs
// the fewest (the more wanted pivot among equals). Empty when there is none.
std::vector<std::string> packagesAmong(const std::vector<ApertiumMode>& modes, const LocaleLanguage& source,
                                       const LocaleLanguage& target) {
    // A pair from a language to itself has no package to offer.
    if (sameLanguage(source, target)) return {};
    // The pair's own package is always preferred over a chain, since it is a single package.
    if (auto direct = apertium::knownPackage(source, target)) return {*direct};
    std::optional<std::vector<std::string>> best;
    for (const auto code : apertium::pivotLanguages()) {
        const auto pivot = LocaleLanguage::fromIdentifier(code);
        if (isPivotFor(pivot, source, target)) continue;
        std::vector<std::string> needed;
        bool possible = true;
        // Each leg costs nothing when a mode is already installed and one package when a known
        // package exists; a leg with neither rules the pivot out. For example, source→pivot
        // installed and pivot→target known as one package gives needed = {that package}.
        for (const auto& [from, to] : {std::pair{&source, &pivot}, std::pair{&pivot, &target}}) {
            if (ApertiumService::modeAmong(modes, *from, *to)) continue;
            auto package = apertium::knownPackage(*from, *to);
            if (!package) {
                possible = false;
                break;
            }
            needed.push_back(std::move(*package));
        }
        // The strict < keeps the earlier pivot of pivotLanguages() when two chains need as many
        // packages.
        if (possible && (!best || needed.size() < best->size())) best = std::move(needed);
    }
    return best.value_or(std::vector<std::string>{});
}

}  // namespace

ApertiumService::ApertiumService(MainQueue& queue, Settings settings) : queue_(queue), settings_(std::move(settings)) {}

std::filesystem::path ApertiumService::defaultDataDirectory() {
    // An empty APERTIUM_DATADIR is treated like an unset one.
    if (const char* folder = std::getenv("APERTIUM_DATADIR"); folder && *folder) return folder;
    return "/usr/share/apertium";
}

// The service is usable only when all three programs are found.
bool ApertiumService::isInstalled() { return onPath("apertium") && onPath("apertium-wblank-mode") && onPath("bash"); }

std::shared_ptr<ApertiumService> ApertiumService::system(MainQueue& queue) {
    if (!isInstalled()) return nullptr;
    return std::make_shared<ApertiumService>(queue, Settings{});
}

std::vector<ApertiumMode> ApertiumService::installedModes() const {
    std::vector<ApertiumMode> modes;
    std::error_code error;
    // The error_code overload makes a missing or unreadable modes folder yield no modes instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(settings_.dataDirectory / "modes", error)) {
        // Files that are not regular .mode files, or that ApertiumMode::parse rejects, are left
        // out.
        if (entry.path().extension() != ".mode" || !entry.is_regular_file(error)) continue;
        if (auto mode = ApertiumMode::parse(entry.path().stem().string(), entry.path())) modes.push_back(*mode);
    }
    // Sorting by name fixes the order modeAmong scans, and so which mode wins a tie in rank.
    std::sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return modes;
}

std::optional<ApertiumMode> ApertiumService::modeFor(const LocaleLanguage& source,
                                                     const LocaleLanguage& target) const {
    return modeAmong(installedModes(), source, target);
}

std::optional<ApertiumMode> ApertiumService::modeAmong(const std::vector<ApertiumMode>& modes,
                                                       const LocaleLanguage& source, const LocaleLanguage& target) {
    std::optional<ApertiumMode> best;
    int bestRank = 0;
    for (const auto& mode : modes) {
        if (!apertium::denotes(mode.sourceCode, source) || !apertium::denotes(mode.targetCode, target)) continue;
        // A plain mode first; among variants, one named after the target
        // ("eng-hbs_SR" for Serbian).
        const std::string wanted = target.languageCode.value_or("");
        std::string variant = mode.targetVariant;
        std::transform(variant.begin(), variant.end(), variant.begin(), [](unsigned char c) { return std::tolower(c); });
        // Source without variant scores 2; target without variant 2, else 1 when its lowercased
        // variant equals the target's language code. With target code "sr": eng-hbs scores 4,
        // eng-hbs_SR 3, eng-hbs_BS 2. With no language code, wanted is empty and no variant earns
        // the 1.
        const int rank = (mode.sourceVariant.empty() ? 2 : 0) + (mode.targetVariant.empty() ? 2 : variant == wanted ? 1 : 0);
        // Strict > keeps the first mode by name among equal ranks.
        if (!best || rank > bestRank) {
            best = mode;
            bestRank = rank;
        }
    }
    return best;
}

std::optional<ApertiumRoute> ApertiumService::routeFor(const LocaleLanguage& source,
                                                       const LocaleLanguage& target) const {
    return routeAmong(installedModes(), source, target);
}

std::optional<ApertiumRoute> ApertiumService::routeAmong(const std::vector<ApertiumMode>& modes,
                                                         const LocaleLanguage& source, const LocaleLanguage& target) {
    // A direct mode wins before the same-language check, so an installed mode for such a pair is
    // still used.
    if (auto direct = modeAmong(modes, source, target)) return ApertiumRoute{{*direct}, std::nullopt};
    if (sameLanguage(source, target)) return std::nullopt;
    // The first pivot in pivotLanguages() order with both legs installed is taken, not a shortest
    // or best one.
    for (const auto code : apertium::pivotLanguages()) {
        const auto pivot = LocaleLanguage::fromIdentifier(code);
        if (isPivotFor(pivot, source, target)) continue;
        auto into = modeAmong(modes, source, pivot);
        if (!into) continue;
        auto outOf = modeAmong(modes, pivot, target);
        if (!outOf) continue;
        return ApertiumRoute{{std::move(*into), std::move(*outOf)}, pivot};
    }
    return std::nullopt;
}

TranslationAvailability ApertiumService::availability(const LocaleLanguage& source,
                                                      const LocaleLanguage& target) const {
    // The modes are read once so both checks judge the same state of the folder.
    const auto modes = installedModes();
    if (routeAmong(modes, source, target)) return TranslationAvailability::installed;
    if (!packagesAmong(modes, source, target).empty()) return TranslationAvailability::supported;
    return TranslationAvailability::unsupported;
}

std::vector<std::string> ApertiumService::packagesToInstall(const LocaleLanguage& source,
                                                            const LocaleLanguage& target) const {
    const auto modes = installedModes();
    // Nothing to install when a route already exists.
    if (routeAmong(modes, source, target)) return {};
    return packagesAmong(modes, source, target);
}

std::string ApertiumService::packageFor(const LocaleLanguage& source, const LocaleLanguage& target) {
    if (auto known = apertium::knownPackage(source, target)) return *known;
    auto code = [](const LocaleLanguage& language) {
        const auto codes = apertium::codesFor(language);
        // Uses the second code when a language has several, the only one when it has one, "und"
        // when it has none.
        return codes.size() > 1 ? codes[1] : codes.empty() ? std::string("und") : codes[0];
    };
    return "apertium-" + code(source) + "-" + code(target);
}

std::shared_ptr<TranslationSession> ApertiumService::session(const LocaleLanguage& source,
                                                             const LocaleLanguage& target) {
    return std::make_shared<ApertiumSession>(shared_from_this(), source, target);
}

Task<std::vector<LocaleLanguage>> ApertiumService::supportedLanguages() {
    std::vector<LocaleLanguage> languages;
    // Deduplicates by sameLanguage with a linear scan, keeping the order in which modes (sorted by
    // name) first name each language.
    auto add = [&](const std::string& code) {
        for (auto& language : apertium::languagesFor(code)) {
            const bool known = std::any_of(languages.begin(), languages.end(),
                                           [&](const LocaleLanguage& l) { return sameLanguage(l, language); });
            if (!known) languages.push_back(std::move(language));
        }
    };
    for (const auto& mode : installedModes()) {
        add(mode.sourceCode);
        add(mode.targetCode);
    }
    // The work runs synchronously before the first suspension; the task only hands back the
    // result.
    co_return languages;
}

Task<TranslationAvailability> ApertiumService::status(const LocaleLanguage& source, const LocaleLanguage& target) {
    // Reads the modes folder on the calling thread when the task runs.
    co_return availability(source, target);
}

}  // namespace ondine
