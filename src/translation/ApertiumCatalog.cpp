/*
 * Maps caption languages to the codes Apertium may use for them, maps Apertium codes back, and
 * keeps a fixed list of pair packages and pivot languages. codesFor gathers a language's code, its
 * ICU three-letter code and extra aliases; denotes tests one Apertium code against that list.
 * knownPackage splits each package name into its two language codes and matches both orders
 * through denotes.
 */
#include "translation/ApertiumCatalog.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <map>

namespace ondine::apertium {

namespace {

// Codes beyond the plain two- and three-letter ones. Serbian, Croatian and
// Bosnian share Apertium's Serbo-Croatian; Norwegian captions are Bokmål;
// Apertium's Malay is Standard Malay.
const std::map<std::string_view, std::vector<std::string_view>>& extraCodes() {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe.
    static const std::map<std::string_view, std::vector<std::string_view>> extras{
        {"sr", {"hbs", "sh"}}, {"hr", {"hbs", "sh"}}, {"bs", {"hbs", "sh"}}, {"no", {"nob", "nb"}},
        {"nb", {"nob", "no"}}, {"ms", {"zlm"}},       {"fa", {"pes"}},       {"zh", {"cmn"}},
    };
    return extras;
}

constexpr std::array<std::string_view, 46> kKnownPackages{
    "apertium-afr-nld", "apertium-arg-cat", "apertium-bel-rus", "apertium-br-fr",   "apertium-cat-ita",
    "apertium-cat-srd", "apertium-dan-nor", "apertium-en-gl",   "apertium-eng-cat", "apertium-eng-spa",
    "apertium-eo-ca",   "apertium-eo-en",   "apertium-eo-es",   "apertium-eo-fr",   "apertium-es-gl",
    "apertium-es-pt",   "apertium-es-ro",   "apertium-eu-en",   "apertium-eu-es",   "apertium-fr-es",
    "apertium-fra-cat", "apertium-fra-frp", "apertium-hbs-eng", "apertium-hbs-mkd", "apertium-hbs-slv",
    "apertium-ind-zlm", "apertium-isl-eng", "apertium-isl-swe", "apertium-mkd-bul", "apertium-mkd-eng",
    "apertium-nno-nob", "apertium-oc-ca",   "apertium-oc-es",   "apertium-oci-fra", "apertium-pol-szl",
    "apertium-por-cat", "apertium-pt-gl",   "apertium-rus-ukr", "apertium-spa-arg", "apertium-spa-ast",
    "apertium-spa-cat", "apertium-spa-ita", "apertium-srd-ita", "apertium-swe-dan", "apertium-swe-nor",
    "apertium-urd-hin",
};

constexpr std::array<std::string_view, 3> kPivotLanguages{"en", "es", "ca"};

}  // namespace

std::vector<std::string> codesFor(const LocaleLanguage& language) {
    // The explicit language code is used when present; otherwise the whole identifier is.
    const std::string code = language.languageCode.value_or(language.identifier);
    std::vector<std::string> codes;
    if (code.empty()) return codes;
    codes.push_back(code);
    // ICU gives an empty string for codes it doesn't know. Skipping a result equal to the input
    // avoids listing a three-letter code twice. For example, "sr" yields "sr", "srp", then the
    // extras "hbs" and "sh".
    if (const char* iso3 = uloc_getISO3Language(code.c_str()); iso3 && *iso3 && code != iso3) codes.emplace_back(iso3);
    if (auto extra = extraCodes().find(code); extra != extraCodes().end()) {
        for (const auto& other : extra->second) codes.emplace_back(other);
    }
    return codes;
}

bool denotes(std::string_view apertiumCode, const LocaleLanguage& language) {
    const auto codes = codesFor(language);
    return std::find(codes.begin(), codes.end(), apertiumCode) != codes.end();
}

std::vector<LocaleLanguage> languagesFor(std::string_view apertiumCode) {
    std::vector<LocaleLanguage> languages;
    for (const auto& [code, extras] : extraCodes()) {
        // Skipping "nb" keeps an Apertium code from mapping to both Norwegian entries. "nob"
        // yields only "no", while "no" itself matches no other entry and falls through to itself.
        if (code != "nb" && std::find(extras.begin(), extras.end(), apertiumCode) != extras.end()) {
            languages.push_back(LocaleLanguage::fromIdentifier(code));
        }
    }
    // With no alias match, the Apertium code itself is taken as the identifier.
    if (languages.empty()) languages.push_back(LocaleLanguage::fromIdentifier(apertiumCode));
    return languages;
}

std::span<const std::string_view> knownPackages() { return kKnownPackages; }

std::span<const std::string_view> pivotLanguages() { return kPivotLanguages; }

std::optional<std::string> knownPackage(const LocaleLanguage& a, const LocaleLanguage& b) {
    constexpr std::string_view prefix = "apertium-";
    for (std::string_view package : kKnownPackages) {
        // "apertium-eng-spa" becomes the pair "eng-spa", split at its first dash into "eng" and
        // "spa".
        const std::string_view pair = package.substr(prefix.size());
        const auto dash = pair.find('-');
        const std::string_view first = pair.substr(0, dash);
        const std::string_view second = pair.substr(dash + 1);
        // Both orders are tested because a package serves both directions. The first package in
        // list order that matches is returned.
        if ((denotes(first, a) && denotes(second, b)) || (denotes(first, b) && denotes(second, a))) {
            return std::string(package);
        }
    }
    return std::nullopt;
}

}  // namespace ondine::apertium
