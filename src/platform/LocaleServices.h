#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ondine {

// A language as platform services report it: a BCP 47 style identifier with
// its language code and script when it has them.
struct LocaleLanguage {
    std::string identifier;
    std::optional<std::string> languageCode;
    std::optional<std::string> script;

    // Splits an identifier such as "zh-Hant-TW" or "pt_BR" into its parts.
    // Three-letter codes that have a two-letter form read as that form
    // ("spa" → "es"), and the withdrawn codes "iw", "in", "ji", "jw" and "mo"
    // as their successors; "und" and an empty or malformed identifier have no
    // language code.
    static LocaleLanguage fromIdentifier(std::string_view identifier);
};

// The locale database (ICU's CLDR data).
namespace locale {

// English display name of a language code or tag ("de" → "German",
// "zh-Hans" → "Chinese (Simplified)"), or nothing when the database has no
// name for it.
std::optional<std::string> englishDisplayName(std::string_view languageTag);
// The likely-subtags maximal form as a BCP 47 tag ("zh" → "zh-Hans-CN",
// "en" → "en-Latn-US"); the input unchanged when it cannot be expanded.
std::string maximalIdentifier(std::string_view identifier);

}  // namespace locale
}  // namespace ondine
