/*
 * Checks identifyLanguages(text, limit), which returns up to limit hypotheses, each holding a
 * languageCode and a probability, with the likeliest first. The tests cover single-language
 * sentences in several scripts, text too short or letterless to judge, mixed English and Spanish,
 * and input that contains malformed bytes and emoji.
 */
#include "platform/LanguageIdentifier.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ondine {
namespace {

// The expected codes are the caption languages' own, so older codes such as iw and jw must come
// back as he and jv, and Chinese must be told apart by script.
TEST(LanguageIdentifierTest, NamesTheLanguageWithTheCaptionLanguagesCodes) {
    const struct {
        const char* text;
        const char* code;
    } cases[] = {
        {"The weather is lovely today and we are going to the park together.", "en"},
        {"El tiempo es muy agradable hoy y vamos a ir al parque juntos.", "es"},
        {"今天天气很好，我们要去公园散步。", "zh-Hans"},  // the raw value of Chinese (Simplified)
        {"今天天氣很好，我們要去公園散步。", "zh-Hant"},  // Traditional is not that language
        {"今日はとても良い天気なので、公園に散歩に行きます。", "ja"},
        {"היום מזג האוויר נעים ואנחנו הולכים לפארק.", "he"},  // CLD2 says "iw"
        {"Dina iki cuacane apik banget lan aku arep menyang taman karo kanca-kancaku.", "jv"},  // CLD2 says "jw"
        {"Сегодня хорошая погода, и мы идём в парк.", "ru"},
    };
    for (const auto& c : cases) {
        const auto hypotheses = identifyLanguages(c.text, 2);
        ASSERT_FALSE(hypotheses.empty()) << c.text;
        EXPECT_EQ(hypotheses.front().languageCode, c.code) << c.text;
        // 0.88 is the floor a clear single-language sentence must reach. The mixed-text test below
        // expects the top share to stay under it.
        EXPECT_GE(hypotheses.front().probability, 0.88) << c.text;
        EXPECT_LE(hypotheses.front().probability, 1.0) << c.text;
    }
}

TEST(LanguageIdentifierTest, GivesNoGuessForTextWithoutEnoughLetters) {
    // Empty text, two letters, repeated short words, digits, emoji and punctuation all give an
    // empty result rather than a weak guess.
    for (const char* text : {"", "Hi", "ok ok", "12 345 678", "😀 👍🏽 🇯🇵", "... !!! ???"})
        EXPECT_TRUE(identifyLanguages(text, 2).empty()) << text;
}

TEST(LanguageIdentifierTest, SharesMixedTextBetweenLanguagesAndHonoursTheLimit) {
    const std::string mixed =
        "The committee will meet again next week to review the budget and the schedule for the new building. "
        "El comité se reunirá de nuevo la próxima semana para revisar el presupuesto y el calendario del edificio.";
    const auto two = identifyLanguages(mixed, 2);
    ASSERT_EQ(two.size(), 2u);
    // The order of the two is not fixed, since each language fills about half the text.
    EXPECT_EQ((std::set<std::string>{two[0].languageCode, two[1].languageCode}), (std::set<std::string>{"en", "es"}));
    EXPECT_GE(two[0].probability, two[1].probability);
    EXPECT_LT(two[0].probability, 0.88);  // half a caption in one language is not "in" it
    // The probabilities are shares of one whole, so two of them sum to at most 1.
    EXPECT_LE(two[0].probability + two[1].probability, 1.0);

    ASSERT_EQ(identifyLanguages(mixed, 1).size(), 1u);
    EXPECT_EQ(identifyLanguages(mixed, 1).front().languageCode, two[0].languageCode);
    // A limit of 1 keeps only the top hypothesis, and a limit of 0 returns none.
    EXPECT_TRUE(identifyLanguages(mixed, 0).empty());
}

TEST(LanguageIdentifierTest, ReadsPastMalformedBytesAndEmoji) {
    // CLD2 alone would give up at the stray byte.
    const std::string text = "El tiempo es muy agradable hoy \xff\xfe y vamos 👨‍👩‍👧 a ir al parque juntos 🇪🇸.";
    const auto hypotheses = identifyLanguages(text, 2);
    ASSERT_FALSE(hypotheses.empty());
    EXPECT_EQ(hypotheses.front().languageCode, "es");
}

}  // namespace
}  // namespace ondine
