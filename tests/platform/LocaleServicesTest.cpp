/*
 * Tests three locale helpers. LocaleLanguage::fromIdentifier splits an identifier into a language
 * code and a script, locale::englishDisplayName names a tag in English, and
 * locale::maximalIdentifier fills in the likely script and region. All three accept hyphenated or
 * underscored tags, and the tests fix their results for unknown, undetermined and malformed input.
 */
#include "platform/LocaleServices.h"

#include <gtest/gtest.h>

namespace ondine {
namespace {

TEST(LocaleServicesTest, SplitsIdentifiersIntoLanguageAndScript) {
    // Codes become their two-letter form where one exists, and withdrawn codes map to their
    // replacements. The region is dropped, and und gives no language while still giving its
    // script.
    const struct {
        const char* identifier;
        // Absent parts are nullopt rather than empty strings, and identifier always keeps the
        // input as given.
        std::optional<std::string> languageCode;
        std::optional<std::string> script;
    } cases[] = {
        {"en", "en", std::nullopt},
        {"zh-Hant-TW", "zh", "Hant"},
        {"zh_Hans_CN", "zh", "Hans"},   // POSIX spelling
        {"pt_BR", "pt", std::nullopt},
        {"sr-Latn", "sr", "Latn"},
        {"yue", "yue", std::nullopt},
        {"spa", "es", std::nullopt},    // three-letter code with a two-letter form
        {"iw", "he", std::nullopt},     // withdrawn codes read as their successors
        {"jw", "jv", std::nullopt},
        {"in-ID", "id", std::nullopt},
        {"und", std::nullopt, std::nullopt},
        {"und-Latn", std::nullopt, "Latn"},
        {"", std::nullopt, std::nullopt},
        {"not a tag!", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const LocaleLanguage language = LocaleLanguage::fromIdentifier(c.identifier);
        EXPECT_EQ(language.identifier, c.identifier);
        EXPECT_EQ(language.languageCode, c.languageCode) << '"' << c.identifier << '"';
        EXPECT_EQ(language.script, c.script) << '"' << c.identifier << '"';
    }
}

// A name is returned only for a real language. Unknown, private-use, undetermined, empty and
// malformed tags give nullopt, and a region is named in parentheses.
TEST(LocaleServicesTest, NamesLanguagesInEnglishOrNotAtAll) {
    const struct {
        const char* tag;
        std::optional<std::string> name;
    } cases[] = {
        {"de", "German"},
        {"zh", "Chinese"},
        {"zh-Hans", "Chinese (Simplified)"},
        {"jw", "Javanese"},
        {"haw", "Hawaiian"},
        {"en_US", "English (United States)"},
        {"xx", std::nullopt},   // no such language: no name, not the code echoed back
        {"qaa", std::nullopt},
        {"und", std::nullopt},
        {"", std::nullopt},
        {"!!", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(locale::englishDisplayName(c.tag), c.name) << '"' << c.tag << '"';
}

TEST(LocaleServicesTest, ExpandsIdentifiersWithLikelySubtags) {
    const struct {
        const char* identifier;
        const char* maximal;
    } cases[] = {
        {"zh", "zh-Hans-CN"},
        {"zh-TW", "zh-Hant-TW"},
        {"zh-Hant", "zh-Hant-TW"},
        {"en", "en-Latn-US"},
        {"pt_BR", "pt-Latn-BR"},
        {"sr", "sr-Cyrl-RS"},
        {"yue", "yue-Hant-HK"},
        {"zh-Hans-SG", "zh-Hans-SG"},  // already maximal
        {"xx", "xx"},                  // nothing known: unchanged
        {"!!", "!!"},
    };
    // Results use hyphens even for underscored input. An identifier that is already full, or about
    // which nothing is known, comes back as given.
    for (const auto& c : cases) EXPECT_EQ(locale::maximalIdentifier(c.identifier), c.maximal) << c.identifier;
}

}  // namespace
}  // namespace ondine
