#include "ledger/CaptionLedger.h"

#include <chrono>

#include "platform/MainQueue.h"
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

double CaptionLedger::systemUptimeSeconds() { return std::chrono::duration<double>(monotonicNow()).count(); }

std::string CaptionLedger::normalized(std::string_view text) {
    std::u32string kept;
    for (char32_t c : text::decodeUtf8(text::foldCaseAndDiacritics(text)))
        if (text::isAlphanumeric(c)) kept.push_back(c);
    return text::encodeUtf8(kept);
}

bool CaptionLedger::isSourcePrefix(std::string_view prefix, std::string_view text) {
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

}  // namespace ondine
