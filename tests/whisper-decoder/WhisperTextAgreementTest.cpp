#include <gtest/gtest.h>

#include <string>

#include "whisper/decoder/WhisperTextAgreement.h"

namespace ondine {
namespace {

struct Case {
    std::string first;
    std::string second;
    std::string code;
    bool expected;
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << '"' << c.first << "\" / \"" << c.second << "\" (" << c.code << ")";
}

TEST(WhisperTextAgreement, LaterTextAgreesWithTheOpeningByItsFirstWords) {
    const Case cases[] = {
        {"Bonjour tout le monde", "Bonjour à tous", "fr", true},
        {"Bonjour tout le monde", "bonjour, TOUT", "fr", true},
        {"Bonjour tout le monde", "Salut tout le monde", "fr", false},
        // Accents, case and punctuation fold away.
        {"Élan vital", "elan!", "fr", true},
        // A short first word needs the second one too.
        {"Le chat dort", "Le chat mange", "fr", true},
        {"Le chat dort", "Le chien dort", "fr", false},
        {"Le", "Le chien", "fr", true},
        {"I think so", "I", "en", false},
        // An opening without words never agrees.
        {"", "Hello", "en", false},
        {"...", "...", "en", false},
        // Chinese and Japanese compare the first two characters.
        {"你好世界", "你好，朋友", "zh", true},
        {"你好世界", "你们好", "zh", false},
        {"こんにちは", "こんばんは", "ja", true},
        {"こんにちは", "さようなら", "ja", false},
        {"", "你好", "zh", false},
        // Without spaces, the whole run would be one word elsewhere.
        {"你好世界", "你好朋友", "en", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(whisper_text::agreesWithOpening(c.first, c.second, c.code), c.expected) << c;
}

TEST(WhisperTextAgreement, SourceIsStableWhenItsBeginningHolds) {
    const Case cases[] = {
        {"Hallo mein Freund", "Hallo mein lieber Freund", "de", true},
        // One shared word is not enough, however long.
        {"Entschuldigung bitte", "Entschuldigung sehr", "de", false},
        // Two shared words need more than five letters between them.
        {"Ja so ist es", "Ja so war es", "de", false},
        {"Ja gut, dann", "ja GUT dann", "de", true},
        {"Hallo mein Freund", "Hallo dein Freund", "de", false},
        {"", "Hallo mein", "de", false},
        {"今日はいい天気", "今日はいい日", "ja", true},
        {"今日は晴れ", "今日は雨", "ja", false},
        {"我们今天去", "我们今天不去", "zh", true},
    };
    for (const Case& c : cases) EXPECT_EQ(whisper_text::isStableSource(c.first, c.second, c.code), c.expected) << c;
}

TEST(WhisperTextAgreement, PlaceholdersInAnyCaseAndSpacing) {
    for (const char* text : {"[BLANK_AUDIO]", " [Music] ", "[silence]\n", "[blank_audio]"})
        EXPECT_TRUE(whisper_text::isPlaceholder(text)) << text;
    for (const char* text : {"", "Music", "[Music] playing", "[applause]"})
        EXPECT_FALSE(whisper_text::isPlaceholder(text)) << text;
}

}  // namespace
}  // namespace ondine
