#include "whisper/decoder/WhisperTextAgreement.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace ondine::whisper_text {

namespace {

bool comparesCharacters(std::string_view code) { return code == "zh" || code == "ja"; }

// The folded letters and digits of `text`, split into words. Marks count as
// part of a word so that scripts written with vowel signs (Devanagari, Thai)
// keep their words whole; the accents of Latin letters are gone by then.
std::vector<std::u32string> words(std::string_view text) {
    std::vector<std::u32string> result;
    std::u32string word;
    for (const char32_t c : text::decodeUtf8(text::foldCaseAndDiacritics(text))) {
        if (text::isAlphanumeric(c)) {
            word.push_back(c);
        } else if (!word.empty()) {
            result.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) result.push_back(std::move(word));
    return result;
}

// The words run together: what a text says, without spacing or punctuation.
std::u32string joined(std::string_view text) {
    std::u32string result;
    for (const auto& word : words(text)) result += word;
    return result;
}

}  // namespace

bool agreesWithOpening(std::string_view opening, std::string_view text, std::string_view code) {
    if (comparesCharacters(code)) {
        const std::u32string start = joined(opening).substr(0, 2);
        return !start.empty() && joined(text).starts_with(start);
    }
    const auto openingWords = words(opening);
    const auto textWords = words(text);
    if (openingWords.empty()) return false;
    // A first word of one or two letters ("I", "le", "to") says little about
    // how the phrase goes on.
    const std::size_t needed = openingWords[0].size() < 3 && openingWords.size() >= 2 ? 2 : 1;
    if (textWords.size() < needed) return false;
    return std::equal(openingWords.begin(), openingWords.begin() + static_cast<std::ptrdiff_t>(needed),
                      textWords.begin());
}

bool isStableSource(std::string_view previous, std::string_view current, std::string_view code) {
    if (comparesCharacters(code)) {
        const std::u32string a = joined(previous);
        const std::u32string b = joined(current);
        const auto shared = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
        return shared > 3;
    }
    const auto a = words(previous);
    const auto b = words(current);
    std::size_t sharedWords = 0;
    std::size_t sharedCharacters = 0;
    while (sharedWords < a.size() && sharedWords < b.size() && a[sharedWords] == b[sharedWords]) {
        sharedCharacters += a[sharedWords].size();
        ++sharedWords;
    }
    return sharedWords > 1 && sharedCharacters > 5;
}

bool isPlaceholder(std::string_view text) {
    const std::string lowered = text::lowercased(text::trimmed(text));
    return lowered == "[blank_audio]" || lowered == "[silence]" || lowered == "[music]";
}

}  // namespace ondine::whisper_text
