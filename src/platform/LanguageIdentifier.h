#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ondine {

// One guess of the language a text is written in.
struct LanguageHypothesis {
    // Written as the caption languages write it, so it can be compared with a
    // CaptionLanguage's raw value: ISO 639-1 where one exists ("en", "he",
    // "jv"), else the identifier's own code; Chinese text is "zh-Hans" when
    // written in Simplified characters and "zh-Hant" in Traditional ones.
    std::string languageCode;
    double probability = 0;  // 0…1: the share of the text's letters in this language
};

// The most likely languages of `text`, most likely first, at most `maxCount`
// of them; empty when the text gives no reliable guess (too short, no
// letters, or too mixed). Safe to call from any thread.
std::vector<LanguageHypothesis> identifyLanguages(std::string_view text, std::size_t maxCount);

}  // namespace ondine
