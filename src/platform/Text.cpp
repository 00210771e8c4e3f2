#include "platform/Text.h"

#include <cstdio>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>

#include <memory>

namespace ondine::text {

namespace {

// Decodes one scalar at `i`, advancing it. Malformed input yields U+FFFD
// once per maximal ill-formed subpart, exactly as ICU's own UTF-8 conversion
// does, so byte offsets found here line up with positions in ICU strings.
char32_t nextScalar(std::string_view s, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int64_t>(s.size());
    auto at = static_cast<int64_t>(i);
    UChar32 scalar = 0;
    U8_NEXT(bytes, at, length, scalar);
    i = static_cast<std::size_t>(at);
    return scalar < 0 ? char32_t{0xFFFD} : static_cast<char32_t>(scalar);
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Creating a break iterator costs far more than using one, and views count
// graphemes on every redraw; each thread keeps one and points it at new text.
icu::BreakIterator* graphemeIterator(const icu::UnicodeString& text) {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    if (iterator) iterator->setText(text);
    return iterator.get();
}

const icu::Normalizer2* nfd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

icu::UnicodeString decomposed(const icu::UnicodeString& text) {
    const icu::Normalizer2* normalizer = nfd();
    if (!normalizer) return text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer->normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

// The form two texts are compared in when case does not matter: full case
// folding (ß → ss) in canonical decomposition, so that precomposed and
// decomposed accents compare equal.
icu::UnicodeString caseKey(icu::UnicodeString text) {
    text = decomposed(text);
    text.foldCase();
    return decomposed(text);
}

}  // namespace

std::u32string decodeUtf8(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out.push_back(nextScalar(utf8, i));
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
        UChar32 c;
        U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
        if (c < 0) return false;
    }
    return true;
}

std::string encodeUtf8(char32_t c) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; writing their
    // bit patterns anyway would hand malformed text to everything downstream.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string encodeUtf8(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) out += encodeUtf8(c);
    return out;
}

std::string foldCaseAndDiacritics(std::string_view text) {
    // Fold first: folding can itself produce accented letters (İ → i̇).
    const icu::UnicodeString folded = caseKey(toUnicode(text));
    // Diacritics are the non-spacing marks Unicode flags as such (accents,
    // Japanese voicing marks); other non-spacing marks such as Indic vowel
    // signs and emoji variation selectors spell the word and stay.
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (!(u_charType(c) == U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DIACRITIC))) stripped.append(c);
    }
    // Recompose so that what remains compares as canonically equivalent text.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(stripped, status);
        if (U_SUCCESS(status)) stripped = composed;
    }
    return toUtf8(stripped);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString value = toUnicode(text);
    value.toLower(icu::Locale::getRoot());
    return toUtf8(value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return caseKey(toUnicode(a)) == caseKey(toUnicode(b)); }

namespace {

// The text's grapheme clusters, each folded on its own, with the byte offset
// where each ends. Matching whole folded clusters keeps a match from starting
// or ending inside a cluster (a base letter whose accent follows is a
// different character) and from using part of a fold (ß against "s").
struct FoldedClusters {
    std::vector<icu::UnicodeString> keys;
    std::vector<std::size_t> ends;
};

FoldedClusters foldedClusters(std::string_view text) {
    FoldedClusters clusters;
    const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
    for (std::size_t k = 1; k < boundaries.size(); ++k) {
        clusters.keys.push_back(caseKey(toUnicode(text.substr(boundaries[k - 1], boundaries[k] - boundaries[k - 1]))));
        clusters.ends.push_back(boundaries[k]);
    }
    return clusters;
}

// The number of clusters from `first` on whose folded keys spell `wanted`
// exactly, or nothing.
std::optional<std::size_t> clustersSpelling(const FoldedClusters& clusters, std::size_t first,
                                            const icu::UnicodeString& wanted) {
    int32_t matched = 0;
    for (std::size_t k = first; k < clusters.keys.size(); ++k) {
        const icu::UnicodeString& key = clusters.keys[k];
        if (matched + key.length() > wanted.length() || wanted.compare(matched, key.length(), key) != 0)
            return std::nullopt;
        matched += key.length();
        if (matched == wanted.length()) return k - first + 1;
    }
    return std::nullopt;
}

}  // namespace

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    const icu::UnicodeString wanted = caseKey(toUnicode(part));
    if (wanted.isEmpty()) return true;
    const FoldedClusters clusters = foldedClusters(text);
    for (std::size_t first = 0; first < clusters.keys.size(); ++first)
        if (clustersSpelling(clusters, first, wanted)) return true;
    return false;
}

std::optional<std::size_t> caseInsensitivePrefixLength(std::string_view text, std::string_view prefix) {
    const icu::UnicodeString wanted = caseKey(toUnicode(prefix));
    if (wanted.isEmpty()) return std::size_t{0};
    const FoldedClusters clusters = foldedClusters(text);
    const auto count = clustersSpelling(clusters, 0, wanted);
    if (!count) return std::nullopt;
    return clusters.ends[*count - 1];
}

bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }

bool isNumber(char32_t c) {
    const auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool isAlphanumeric(char32_t c) {
    const auto category = u_charType(static_cast<UChar32>(c));
    return isLetter(c) || isNumber(c) || category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK ||
           category == U_COMBINING_SPACING_MARK;
}

bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) || isNewline(c); }

bool isHorizontalWhitespace(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string trimmed(std::string_view text) {
    const std::u32string scalars = decodeUtf8(text);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isWhitespace(scalars[begin])) ++begin;
    while (end > begin && isWhitespace(scalars[end - 1])) --end;
    return encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin));
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    if (text.empty()) {
        boundaries.push_back(0);
        return boundaries;
    }
    // Map UTF-16 offsets back to byte offsets while walking the text.
    const icu::UnicodeString unicode = toUnicode(text);
    std::vector<std::size_t> byteAt(static_cast<std::size_t>(unicode.length()) + 1, text.size());
    std::size_t byte = 0;
    for (int32_t unit = 0; unit < unicode.length();) {
        byteAt[static_cast<std::size_t>(unit)] = byte;
        const char32_t scalar = nextScalar(text, byte);
        unit += scalar > 0xFFFF ? 2 : 1;
    }
    icu::BreakIterator* it = graphemeIterator(unicode);
    if (!it) {
        for (std::size_t i = 0; i < text.size(); ++i) boundaries.push_back(i);
        boundaries.push_back(text.size());
        return boundaries;
    }
    for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next())
        boundaries.push_back(byteAt[static_cast<std::size_t>(p)]);
    return boundaries;
}

std::size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) units += nextScalar(text, i) > 0xFFFF ? 2 : 1;
    return units;
}

std::u16string toUtf16(std::string_view text) {
    const icu::UnicodeString unicode = toUnicode(text);
    if (unicode.isEmpty() || unicode.isBogus()) return {};
    return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

std::string fromUtf16(std::u16string_view text) {
    return toUtf8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

std::string fileSize(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    // Kilobytes are whole; larger units keep up to three significant digits.
    const int decimals = unit == 0 || value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
    char number[32];
    std::snprintf(number, sizeof number, "%.*f", decimals, value);
    std::string text = number;
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + " " + kUnits[unit];
}

}  // namespace ondine::text
