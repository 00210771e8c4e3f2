#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LocaleServices.h"

// What Ondine knows about Apertium's languages and Debian's Apertium pair
// packages. Apertium names languages with ISO 639-3 codes ("eng", "spa") in
// newer pairs and two-letter codes ("es-pt", "eo-en") in older ones.
namespace ondine::apertium {

// Every code Apertium may use for the language: its two-letter code, its
// ISO 639-3 code and the macrolanguage or individual codes that cover it
// ("sr" → "sr", "srp", "hbs", "sh").
std::vector<std::string> codesFor(const LocaleLanguage& language);
bool denotes(std::string_view apertiumCode, const LocaleLanguage& language);

// The language(s) an Apertium code stands for, in the caption languages'
// identifiers where one fits ("spa" → es; "hbs" → sr, hr, bs).
std::vector<LocaleLanguage> languagesFor(std::string_view apertiumCode);

// The pair packages of Debian 12 ("apertium-eng-spa"); a package serves its
// pair in both directions.
std::span<const std::string_view> knownPackages();
// The known package for the two languages, in either order.
std::optional<std::string> knownPackage(const LocaleLanguage& a, const LocaleLanguage& b);

// The languages a pair without a direct mode may be translated through, most
// wanted first: Debian's pairs gather around English, Spanish and Catalan.
std::span<const std::string_view> pivotLanguages();

}  // namespace ondine::apertium
