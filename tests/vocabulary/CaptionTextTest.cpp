/*
 * Tests for CaptionText's text helpers: normalising text to folded letters and digits, checking
 * whether one caption begins another at a word boundary, and deciding whether text appears to be
 * in a target language. Each test is a table of inputs and expected results, and each failure
 * prints its input.
 */
#include "vocabulary/CaptionText.h"

#include <gtest/gtest.h>

#include <utility>

namespace ondine {
namespace {

TEST(CaptionTextTest, NormalizedKeepsOnlyFoldedLettersAndNumbers) {
    const std::pair<const char*, const char*> cases[] = {
        {"Héllo, World!", "helloworld"},
        {"hello world", "helloworld"},
        {"e\u0301cole", "ecole"},  // combining acute accent
        {"École", "ecole"},
        {"Straße", "strasse"},
        {"Room 101", "room101"},
        {"👍 OK 🇪🇸", "ok"},
        {"今日は、いい天気。", "今日はいい天気"},
        {"   ", ""},
    };
    // Case and diacritics are folded, and ß expands to "ss". Punctuation, spaces, emoji and flags
    // are removed; digits and CJK characters stay.
    for (const auto& [text, expected] : cases) EXPECT_EQ(CaptionText::normalized(text), expected) << text;
}

TEST(CaptionTextTest, IsSourcePrefixOnlyAtWordBoundaries) {
    struct Case {
        const char* prefix;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"hello", "Hello world", true},
        {"hello", "helloworld", false},
        {"hello", "hello, world", true},
        {"Hello world", "hello world", true},  // the whole text
        {"", "hello", false},
        {"hello there", "hello", false},
        {"world", "hello world", false},  // anchored at the start
        {"don", "don't", false},
        {"don", "don\u2019t", false},
        {"hello ", "hello world", true},  // ends in white space
        {"hello,", "hello,world", true},  // ends in punctuation
        {"Room 1", "Room 12", false},     // a number continues
        {"cafe", "cafe\u0301 noir", false},  // the accent belongs to the last letter
        {"café", "CAFÉ noir", true},
        {"ok", "ok👍", true},
        {"今日は", "今日はいい天気", true},  // no spaces between words
        {"カタ", "カタカナ", true},
        {"東京", "東京Tower", false},  // Latin letters continue the word
        {"안녕", "안녕하세요", false},  // Hangul is written with spaces
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptionText::isSourcePrefix(c.prefix, c.text), c.expected) << c.prefix << " | " << c.text;
}

TEST(CaptionTextTest, AppearsInTargetLanguageOnlyForConfidentLongEnoughText) {
    struct Case {
        const char* text;
        CaptionLanguage target;
        bool expected;
    };
    const Case cases[] = {
        {"Good morning", CaptionLanguage::english, false},  // 11 letters: too short to judge
        {"The weather is lovely today and we are going for a long walk in the park.", CaptionLanguage::english, true},
        {"The weather is lovely today and we are going for a long walk in the park.", CaptionLanguage::spanish, false},
        {"Hoy hace muy buen tiempo y vamos a dar un largo paseo por el parque con los niños.", CaptionLanguage::spanish, true},
        {"今天天气很好，我们打算和孩子们一起去公园散步，然后在湖边吃午饭。", CaptionLanguage::chinese, true},
        {"1234567890 !!! 1234567890 ???", CaptionLanguage::english, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptionText::appearsInTargetLanguage(c.text, c.target), c.expected) << c.text;
}

}  // namespace
}  // namespace ondine
