#include "vocabulary/CaptionText.h"

#include <algorithm>
#include <vector>

#include "platform/LanguageIdentifier.h"
#include "platform/Text.h"

namespace ondine {

namespace {

// Scripts written without spaces between words (kana, CJK ideographs): a
// prefix may end between two of their characters and still end a word.
bool isUnspacedScript(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF); }

bool anyUnspaced(std::u32string_view scalars) {
    for (char32_t c : scalars)
        if (isUnspacedScript(c)) return true;
    return false;
}

// The scalars of the last grapheme of `text` (which must not be empty).
std::u32string lastGrapheme(std::string_view text) {
    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(text);
    const std::size_t start = boundaries.size() >= 2 ? boundaries[boundaries.size() - 2] : 0;
    return text::decodeUtf8(text.substr(start));
}

// The scalars of the first grapheme of `text` (which must not be empty).
std::u32string firstGrapheme(std::string_view text) {
    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(text);
    const std::size_t end = boundaries.size() >= 2 ? boundaries[1] : text.size();
    return text::decodeUtf8(text.substr(0, end));
}

}  // namespace

std::string CaptionText::normalized(std::string_view text) {
    std::u32string kept;
    for (char32_t c : text::decodeUtf8(text::foldCaseAndDiacritics(text)))
        if (text::isAlphanumeric(c)) kept.push_back(c);
    return text::encodeUtf8(kept);
}

bool CaptionText::isSourcePrefix(std::string_view prefix, std::string_view text) {
    if (prefix.empty()) return false;
    const std::optional<std::size_t> matched = text::caseInsensitivePrefixLength(text, prefix);
    if (!matched) return false;
    if (*matched == text.size()) return true;

    // A grapheme is judged by its first scalar, as a user reads a base letter
    // with its accents as one character.
    const std::u32string next = firstGrapheme(text.substr(*matched));
    const std::u32string last = lastGrapheme(prefix);
    if (next.front() == U'\'' || next.front() == U'\u2019') return false;  // "don" in "don't"
    if (!text::isLetter(next.front()) && !text::isNumber(next.front())) return true;
    if (text::isWhitespace(last.front()) || text::isPunctuation(last.front())) return true;
    return anyUnspaced(last) && anyUnspaced(next);
}

bool CaptionText::appearsInTargetLanguage(std::string_view text, CaptionLanguage target) {
    const std::vector<std::size_t> boundaries = text::graphemeBoundaries(text);
    std::size_t letters = 0;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const std::u32string grapheme = text::decodeUtf8(text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
        if (!grapheme.empty() && text::isLetter(grapheme.front())) ++letters;
    }
    // Too little text for a trustworthy guess.
    if (letters <= 11) return false;

    const std::vector<LanguageHypothesis> hypotheses = identifyLanguages(text, 2);
    if (hypotheses.empty()) return false;
    const auto best = std::max_element(hypotheses.begin(), hypotheses.end(),
                                       [](const auto& a, const auto& b) { return a.probability < b.probability; });
    return best->probability >= 0.88 && best->languageCode == target.rawValue();
}

}  // namespace ondine
