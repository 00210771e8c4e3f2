/*
 * Tests for CaptionLanguage, the fixed list of 100 caption languages. The tests cover how each
 * language maps to its stored raw value, its whisper code, its title, its speech locale, and its
 * matching against platform locale identifiers. They also check the lists built from all cases:
 * the primary choices, the whisper sources and the translation targets. These lists must keep
 * declaration order. Every lookup by string here is exact, and an unknown input gives nullopt
 * rather than a nearby language.
 */
#include "vocabulary/CaptionLanguage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace ondine {
namespace {

using ::testing::ElementsAre;

TEST(CaptionLanguageTest, RawValuesRoundTripAndAreUniqueInDeclarationOrder) {
    const auto& all = CaptionLanguage::allCases();
    // value() is the position in allCases, so both the order and the count of 100 are fixed.
    // Stored raw values must never collide, or fromRawValue could not round-trip.
    ASSERT_EQ(all.size(), 100u);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].value(), i);
        EXPECT_TRUE(seen.insert(all[i].rawValue()).second) << all[i].rawValue();
        EXPECT_EQ(CaptionLanguage::fromRawValue(all[i].rawValue()), all[i]);
    }
    EXPECT_EQ(all.front(), CaptionLanguage::spanish);
    EXPECT_EQ(all.back(), CaptionLanguage::yoruba);
    EXPECT_EQ(CaptionLanguage(CaptionLanguage::tibetan).rawValue(), "bo");
    EXPECT_EQ(CaptionLanguage(CaptionLanguage::norwegianNynorsk).rawValue(), "nn");
}

TEST(CaptionLanguageTest, UnknownRawValuesYieldNoLanguage) {
    // Raw values are matched exactly. A bare whisper code ("zh", "jw", "iw"), a regional tag or a
    // different case is not a raw value.
    for (std::string_view raw : {"zh", "zh-Hant", "", "EN", "en-US", "jw", "iw", "xx"})
        EXPECT_FALSE(CaptionLanguage::fromRawValue(raw).has_value()) << raw;
    // Chinese is stored with its script, which is why bare "zh" is refused above.
    EXPECT_EQ(CaptionLanguage::fromRawValue("zh-Hans"), CaptionLanguage::chinese);
}

TEST(CaptionLanguageTest, WhisperCodesEqualRawValuesExceptChineseAndJavanese) {
    for (CaptionLanguage language : CaptionLanguage::allCases()) {
        if (language == CaptionLanguage::chinese) {
            // Chinese is the language whose whisper code drops the script from its raw value.
            EXPECT_EQ(language.whisperCode(), "zh");
        } else if (language == CaptionLanguage::javanese) {
            EXPECT_EQ(language.rawValue(), "jv");
            EXPECT_EQ(language.whisperCode(), "jw");
        } else {
            EXPECT_EQ(language.whisperCode(), language.rawValue());
        }
    }
}

TEST(CaptionLanguageTest, TitlesComeFromTheLocaleDatabaseWithThreeOverrides) {
    const struct {
        CaptionLanguage language;
        const char* title;
    } cases[] = {
        {CaptionLanguage::chinese, "Chinese (Simplified)"},
        {CaptionLanguage::russian, "Russian"},
        {CaptionLanguage::tagalog, "Tagalog"},
        {CaptionLanguage::spanish, "Spanish"},
        {CaptionLanguage::german, "German"},
        {CaptionLanguage::cantonese, "Cantonese"},
        {CaptionLanguage::hawaiian, "Hawaiian"},
        {CaptionLanguage::haitianCreole, "Haitian Creole"},
        {CaptionLanguage::norwegianNynorsk, "Norwegian Nynorsk"},
        {CaptionLanguage::maori, "Māori"},
    };
    // Titles are English names, and some include a qualifier or a diacritic exactly as listed.
    for (const auto& c : cases) EXPECT_EQ(c.language.title(), c.title) << c.language.rawValue();
    // Every language has a real name: none falls back to its code.
    for (CaptionLanguage language : CaptionLanguage::allCases())
        EXPECT_NE(language.title(), language.rawValue());
}

TEST(CaptionLanguageTest, SpeechLocalesAreFixedForTheFeaturedLanguagesAndMaximalOtherwise) {
    const struct {
        CaptionLanguage language;
        const char* locale;
    } cases[] = {
        {CaptionLanguage::spanish, "es-ES"},  {CaptionLanguage::english, "en-US"},
        {CaptionLanguage::portuguese, "pt-BR"}, {CaptionLanguage::chinese, "zh-CN"},
        {CaptionLanguage::russian, "ru-RU"},  {CaptionLanguage::afrikaans, "af-Latn-ZA"},
        {CaptionLanguage::cantonese, "yue-Hant-HK"}, {CaptionLanguage::serbian, "sr-Cyrl-RS"},
        {CaptionLanguage::hebrew, "he-Hebr-IL"}, {CaptionLanguage::yoruba, "yo-Latn-NG"},
    };
    // The featured languages keep a fixed regional locale. Others get the full
    // language-script-region form, such as "af-Latn-ZA" for Afrikaans.
    for (const auto& c : cases) EXPECT_EQ(c.language.speechLocale(), c.locale) << c.language.rawValue();
}

TEST(CaptionLanguageTest, PrimaryChoicesAreTheFirstElevenLanguages) {
    const auto primary = CaptionLanguage::primaryChoices();
    // The first eleven languages in declaration order, from Spanish to Russian, are offered first.
    ASSERT_EQ(primary.size(), 11u);
    EXPECT_EQ(primary.front(), CaptionLanguage::spanish);
    EXPECT_EQ(primary.back(), CaptionLanguage::russian);
}

TEST(CaptionLanguageTest, WhisperSourcesLeaveOutCantoneseUnlessAsked) {
    const auto without = CaptionLanguage::whisperSources(false);
    // Leaving out Cantonese gives 99 sources. Asking for it returns every language in declaration
    // order.
    EXPECT_EQ(without.size(), 99u);
    EXPECT_EQ(std::count(without.begin(), without.end(), CaptionLanguage::cantonese), 0);
    EXPECT_EQ(CaptionLanguage::whisperSources(true), CaptionLanguage::allCases());
}

TEST(CaptionLanguageTest, TargetsKeepDeclarationOrder) {
    using L = CaptionLanguage;
    // With no spoken language and no pairs, English is listed only when the third argument is
    // true.
    EXPECT_THAT(L::targets(std::nullopt, {}, true), ElementsAre(L::english));
    EXPECT_TRUE(L::targets(std::nullopt, {}, false).empty());
    // The result is sorted by declaration order, whatever the order of the pairs passed in.
    EXPECT_THAT(L::targets(L::french, {L::german, L::english}, false), ElementsAre(L::english, L::french, L::german));
    // The spoken language and whisper's English are offered even without a
    // translation pair, and nothing is listed twice.
    EXPECT_THAT(L::targets(L::yoruba, {L::english, L::yoruba}, true), ElementsAre(L::english, L::yoruba));
    // Welsh comes after Spanish because declaration order rules, not the order in the set.
    EXPECT_THAT(L::targets(std::nullopt, {L::welsh, L::spanish}, false), ElementsAre(L::spanish, L::welsh));
}

TEST(CaptionLanguageTest, MatchesPlatformLanguagesByCodeAndChineseByScript) {
    using L = CaptionLanguage;
    const struct {
        L language;
        const char* identifier;
        bool matches;
    } cases[] = {
        {L::english, "en", true},
        {L::english, "en-GB", true},
        {L::english, "en_US", true},
        {L::english, "es", false},
        {L::english, "", false},       // no language code at all
        {L::english, "und-Latn", false},
        {L::spanish, "spa", true},     // three-letter form of "es"
        {L::hebrew, "iw", true},       // withdrawn code of Hebrew
        {L::chinese, "zh", true},      // maximal script is Hans
        {L::chinese, "zh-Hans", true},
        {L::chinese, "zh-CN", true},
        {L::chinese, "zh-Hant", false},
        {L::chinese, "zh-TW", false},  // maximal script is Hant
        {L::chinese, "zh-HK", false},
        {L::chinese, "ja", false},
        {L::cantonese, "yue", true},
        {L::cantonese, "zh-HK", false},
        {L::serbian, "sr-Latn", true},  // script only matters for Chinese
    };
    for (const auto& c : cases) {
        // Identifiers are first parsed into parts. Codes in a three-letter or withdrawn form match
        // the same language as the two-letter code.
        EXPECT_EQ(c.language.matches(LocaleLanguage::fromIdentifier(c.identifier)), c.matches)
            << c.language.rawValue() << " vs \"" << c.identifier << "\"";
    }
    // A value given as parts without an identifier is judged by its parts.
    EXPECT_FALSE(L(L::chinese).matches(LocaleLanguage{"", "zh", "Hant"}));
    EXPECT_TRUE(L(L::chinese).matches(LocaleLanguage{"", "zh", std::nullopt}));
    // A value with no language code matches nothing, whatever its script.
    EXPECT_FALSE(L(L::english).matches(LocaleLanguage{"", std::nullopt, "Latn"}));
}

TEST(CaptionLanguageTest, SpokenLabelsResolveTitlesAndWhisperCodeNames) {
    using L = CaptionLanguage;
    EXPECT_EQ(L::languageForSpokenLabel("Chinese (Simplified)"), L::chinese);
    // Whisper's English name for "zh" is accepted alongside the title.
    EXPECT_EQ(L::languageForSpokenLabel("Chinese"), L::chinese);  // English name of "zh"
    EXPECT_EQ(L::languageForSpokenLabel("Javanese"), L::javanese);
    EXPECT_EQ(L::languageForSpokenLabel("Spanish"), L::spanish);
    // Every title must resolve back to its own language, so no two titles are the same.
    for (L language : L::allCases()) EXPECT_EQ(L::languageForSpokenLabel(language.title()), language);
    // Exact labels only: no case folding, no trimming.
    for (std::string_view label : {"spanish", " Spanish", "Spanish ", "Klingon", "", "es"})
        EXPECT_FALSE(L::languageForSpokenLabel(label).has_value()) << '"' << label << '"';
}

}  // namespace
}  // namespace ondine
