#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ondine {

// One guess of the language a text is written in.
struct LanguageHypothesis {
    std::string languageCode;  // ISO 639-1 where one exists ("en", "es", "zh"), else the identifier's code
    double probability = 0;    // 0…1
};

// The most likely languages of `text`, most likely first, at most `maxCount`
// of them; empty when the text gives no reliable guess.
std::vector<LanguageHypothesis> identifyLanguages(std::string_view text, std::size_t maxCount);

}  // namespace ondine
