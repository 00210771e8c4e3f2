#include "platform/Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace ondine::text {
namespace {

using ::testing::ElementsAre;

// Texts the helpers must get right, written out so the bytes are unambiguous.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // man ZWJ woman ZWJ girl: one grapheme
const std::string kFlagJapan = "\U0001F1EF\U0001F1F5";                        // two regional indicators: one grapheme
const std::string kThumbsUpDark = "\U0001F44D\U0001F3FF";                     // emoji + skin tone: one grapheme
const std::string kHeart = "\u2764\uFE0F";                                    // heart + variation selector 16
const std::string kDecomposedE = "e\u0301";                                   // e + combining acute: one grapheme

TEST(TextTest, Utf8DecodesAndEncodesEveryPlane) {
    const std::string text = "aé日" + kFamily;
    const std::u32string scalars = decodeUtf8(text);
    EXPECT_TRUE(isValidUtf8(text));
    EXPECT_EQ(scalars, (std::u32string{U'a', U'é', U'日', 0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}));
    EXPECT_EQ(encodeUtf8(scalars), text);
    EXPECT_EQ(encodeUtf8(U'€'), "€");
}

TEST(TextTest, MalformedUtf8ReadsAsOneReplacementPerBrokenPiece) {
    const struct {
        std::string bytes;
        std::u32string scalars;
    } cases[] = {
        {"a\xff" "b", U"a\uFFFDb"},            // a byte that never starts a character
        {"\xe6\x97", U"\uFFFD"},               // a three-byte character cut short: one piece
        {"\xe6\x97" "a", U"\uFFFDa"},
        {"\xc0\x80", U"\uFFFD\uFFFD"},         // an overlong form: two pieces
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\x80\x80", U"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeUtf8(c.bytes), c.scalars);
        EXPECT_FALSE(isValidUtf8(c.bytes)) << c.bytes;
        // Every helper reads broken text the same way, so lengths agree.
        EXPECT_EQ(utf16Length(c.bytes), toUtf16(c.bytes).size());
        EXPECT_EQ(toUtf16(c.bytes), toUtf16(encodeUtf8(c.scalars)));
        EXPECT_EQ(graphemeCount(c.bytes), graphemeCount(encodeUtf8(c.scalars)));
        EXPECT_EQ(graphemeBoundaries(c.bytes).back(), c.bytes.size());
    }
}

TEST(TextTest, ScalarsWithoutAUtf8FormAreWrittenAsReplacementCharacters) {
    EXPECT_EQ(encodeUtf8(char32_t{0xD800}), "\uFFFD");
    EXPECT_EQ(encodeUtf8(char32_t{0x110000}), "\uFFFD");
    EXPECT_EQ(encodeUtf8(std::u32string{U'a', 0xDFFF, U'b'}), "a\uFFFDb");
    EXPECT_EQ(encodeUtf8(char32_t{0x10FFFF}), "\xf4\x8f\xbf\xbf");
}

TEST(TextTest, FoldsCaseAndAccentsButKeepsWhatSpellsTheWord) {
    const struct {
        std::string input;
        std::string folded;
    } cases[] = {
        {"Héllo", "hello"},
        {"H" + kDecomposedE + "llo", "hello"},  // a decomposed accent folds like a precomposed one
        {"STRASSE Straße", "strasse strasse"},
        {"İstanbul", "istanbul"},            // the dot above that folding adds is removed too
        {"ÅNGSTRÖM Çà", "angstrom ca"},
        {"がぎ パ", "かき ハ"},             // Japanese voicing marks are diacritics
        {"日本語 中文", "日本語 中文"},
        {"कुछ हिंदी", "कुछ हिंदी"},          // Indic vowel signs spell the word
        {kFamily + kFlagJapan + kHeart, kFamily + kFlagJapan + kHeart},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(foldCaseAndDiacritics(c.input), c.folded) << c.input;
}

TEST(TextTest, ComparesIgnoringCaseAcrossEquivalentForms) {
    const struct {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"José", "JOSÉ", true},
        {"José", "Jos" + kDecomposedE, true},  // canonically equivalent
        {"Straße", "STRASSE", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
        {"José", "Jose", false},                // accents still count here
        {"日本", "日本", true},
        {"日本", "日本語", false},
        {kFamily, kFamily, true},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;

    EXPECT_TRUE(containsIgnoringCase("Good MORNING, José", "morning, jos" + kDecomposedE));
    EXPECT_TRUE(containsIgnoringCase("東京の天気 " + kFamily, "天気 " + kFamily));
    EXPECT_TRUE(containsIgnoringCase("anything", ""));
    EXPECT_TRUE(containsIgnoringCase("GROSSE Straße", "strasse"));
    // Only whole characters: not the e under an accent, not half a flag.
    EXPECT_FALSE(containsIgnoringCase("Caf" + kDecomposedE + " noir", "cafe"));
    EXPECT_FALSE(containsIgnoringCase("Caf" + kDecomposedE, "e"));
    EXPECT_FALSE(containsIgnoringCase("go " + kFlagJapan, "\U0001F1F5"));
    EXPECT_FALSE(containsIgnoringCase("Good morning", "evening"));
    EXPECT_FALSE(containsIgnoringCase("", "a"));
}

TEST(TextTest, CaseInsensitivePrefixEndsOnAGraphemeBoundary) {
    const struct {
        std::string text;
        std::string prefix;
        std::optional<std::size_t> length;
    } cases[] = {
        {"Hello world", "HELLO", 5},
        {"Hello world", "", 0},
        {"Hello", "Hello world", std::nullopt},
        {"Hello", "help", std::nullopt},
        {"Straße ist", "STRASSE", 7},               // ß is two bytes and folds to two letters
        {"Straße", "STRAS", std::nullopt},          // half of ß is not a match
        {"Jos" + kDecomposedE + " vino", "JOSÉ", 6},  // prefix precomposed, text decomposed
        {"José vino", "jos" + kDecomposedE, 5},
        {"Jos" + kDecomposedE + " vino", "jos", 3},
        {"Jos" + kDecomposedE + " vino", "jose", std::nullopt},  // the accent belongs to the e
        {"東京の天気", "東京", 6},
        {kFamily + " hi", "\U0001F468", std::nullopt},            // part of a ZWJ sequence
        {kFamily + " hi", kFamily, kFamily.size()},
        {kFlagJapan + "!", "\U0001F1EF", std::nullopt},           // half a flag
    };
    for (const auto& c : cases)
        EXPECT_EQ(caseInsensitivePrefixLength(c.text, c.prefix), c.length) << c.text << " / " << c.prefix;
}

TEST(TextTest, CharacterClassesFollowUnicodeCategories) {
    const struct {
        char32_t c;
        bool letter, number, alphanumeric, punctuation, whitespace, newline, horizontal;
    } cases[] = {
        {U'a', true, false, true, false, false, false, false},
        {U'日', true, false, true, false, false, false, false},
        {U'ß', true, false, true, false, false, false, false},
        {0x0301, false, false, true, false, false, false, false},  // combining acute: a mark
        {0x0941, false, false, true, false, false, false, false},  // Devanagari vowel sign u
        {U'7', false, true, true, false, false, false, false},
        {U'٣', false, true, true, false, false, false, false},     // Arabic-Indic three
        {U'½', false, true, true, false, false, false, false},
        {U'Ⅻ', false, true, true, false, false, false, false},
        {U'。', false, false, false, true, false, false, false},
        {U'¿', false, false, false, true, false, false, false},
        {U'-', false, false, false, true, false, false, false},
        {0x1F600, false, false, false, false, false, false, false},  // emoji
        {0x200D, false, false, false, false, false, false, false},   // zero-width joiner
        {U' ', false, false, false, false, true, false, true},
        {U'\t', false, false, false, false, true, false, true},
        {0x00A0, false, false, false, false, true, false, true},     // no-break space
        {0x3000, false, false, false, false, true, false, true},     // ideographic space
        {U'\n', false, false, false, false, true, true, false},
        {U'\r', false, false, false, false, true, true, false},
        {0x0085, false, false, false, false, true, true, false},
        {0x2028, false, false, false, false, true, true, false},
        {0x2029, false, false, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(encodeUtf8(c.c) + " U+" + std::to_string(static_cast<unsigned>(c.c)));
        EXPECT_EQ(isLetter(c.c), c.letter);
        EXPECT_EQ(isNumber(c.c), c.number);
        EXPECT_EQ(isAlphanumeric(c.c), c.alphanumeric);
        EXPECT_EQ(isPunctuation(c.c), c.punctuation);
        EXPECT_EQ(isWhitespace(c.c), c.whitespace);
        EXPECT_EQ(isNewline(c.c), c.newline);
        EXPECT_EQ(isHorizontalWhitespace(c.c), c.horizontal);
    }
}

TEST(TextTest, TrimsWhiteSpaceOfEveryKindOnly) {
    EXPECT_EQ(trimmed(" \t\n\u3000\u00A0Hola\u2028 \r\n"), "Hola");
    EXPECT_EQ(trimmed("  " + kFamily + " " + kFlagJapan + "  "), kFamily + " " + kFlagJapan);
    EXPECT_EQ(trimmed(" " + kDecomposedE + " "), kDecomposedE);
    EXPECT_EQ(trimmed("\u200Bword\u200B"), "\u200Bword\u200B");  // zero-width space is not white space
    EXPECT_EQ(trimmed(" \n "), "");
    EXPECT_EQ(trimmed(""), "");
}

TEST(TextTest, GraphemesAreUserPerceivedCharacters) {
    const struct {
        std::string text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {kDecomposedE, 1},
        {"e\u0301\u0302\u0323", 1},  // several marks on one letter
        {kFamily, 1},
        {kFlagJapan + kFlagJapan, 2},
        {kThumbsUpDark, 1},
        {kHeart, 1},
        {"1\uFE0F\u20E3", 1},  // keycap one
        {"日本語", 3},
        {"한국어", 3},
        {"\u1112\u1161\u11AB", 1},  // a Hangul syllable written as three jamo
        {"\r\n", 1},
        {"हिंदी", 2},  // हिं + दी
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;

    const std::string mixed = "a" + kDecomposedE + kFamily + "日" + kFlagJapan;
    EXPECT_THAT(graphemeBoundaries(mixed),
                ElementsAre(0u, 1u, 4u, 4u + kFamily.size(), 7u + kFamily.size(), mixed.size()));
    EXPECT_THAT(graphemeBoundaries(""), ElementsAre(0u));
}

TEST(TextTest, Utf16LengthsCountSurrogatePairs) {
    const struct {
        std::string text;
        std::size_t units;
    } cases[] = {
        {"", 0}, {"abc", 3}, {kDecomposedE, 2}, {"日本", 2}, {kFamily, 8}, {kFlagJapan, 4}, {"\U00020000", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
        EXPECT_EQ(toUtf16(c.text).size(), c.units) << c.text;
        EXPECT_EQ(fromUtf16(toUtf16(c.text)), c.text);
    }
    EXPECT_EQ(toUtf16("a日" + kFlagJapan), (std::u16string{u'a', u'日', 0xD83C, 0xDDEF, 0xD83C, 0xDDF5}));
    // A lone surrogate has no UTF-8 form.
    EXPECT_EQ(fromUtf16(std::u16string{u'a', 0xD800, u'b'}), "a\uFFFDb");
}

TEST(TextTest, FileSizesReadAsDecimalUnitsWithThreeSignificantDigits) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "Zero KB"},           {1, "1 byte"},          {999, "999 bytes"},       {1000, "1 KB"},
        {950'400, "950 KB"},      {999'600, "1 MB"},      {147'951'465, "148 MB"},  {487'601'967, "488 MB"},
        {1'081'140'203, "1.08 GB"}, {3'095'033'483, "3.1 GB"}, {12'500'000'000, "12.5 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace ondine::text
