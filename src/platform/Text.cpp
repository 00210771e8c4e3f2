#include "platform/Text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <memory>

namespace ondine::text {

namespace {

// Decodes one scalar at `i`, advancing it; malformed input yields U+FFFD.
char32_t nextScalar(std::string_view s, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    int length = 0;
    char32_t value = 0;
    if (byte < 0x80) {
        ++i;
        return byte;
    } else if ((byte & 0xE0) == 0xC0) {
        length = 2;
        value = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
        value = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
        value = byte & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(length) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const auto continuation = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((continuation & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        value = (value << 6) | (continuation & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    i += static_cast<std::size_t>(length);
    if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    return value;
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Full case folding of one scalar (ß → ss).
std::u32string foldScalar(char32_t c) {
    icu::UnicodeString single(static_cast<UChar32>(c));
    single.foldCase();
    std::u32string out;
    for (int32_t i = 0; i < single.length();) {
        const UChar32 scalar = single.char32At(i);
        out.push_back(static_cast<char32_t>(scalar));
        i += U16_LENGTH(scalar);
    }
    return out;
}

std::unique_ptr<icu::BreakIterator> graphemeIterator(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    it->setText(text);
    return it;
}

}  // namespace

std::u32string decodeUtf8(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out.push_back(nextScalar(utf8, i));
    return out;
}

std::string encodeUtf8(char32_t c) {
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
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString decomposed = nfd->normalize(toUnicode(text), status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    }
    stripped.foldCase();
    // Recompose so that what remains compares as canonically equivalent text.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_SUCCESS(status)) stripped = nfc->normalize(stripped, status);
    return toUtf8(stripped);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString value = toUnicode(text);
    value.toLower(icu::Locale::getRoot());
    return toUtf8(value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return toUnicode(a).caseCompare(toUnicode(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::optional<std::size_t> caseInsensitivePrefixLength(std::string_view text, std::string_view prefix) {
    std::u32string wanted;
    for (char32_t c : decodeUtf8(prefix)) wanted += foldScalar(c);
    if (wanted.empty()) return std::size_t{0};
    // Fold text scalar by scalar until the folded prefix is used up; a fold
    // that only partly fits (ß against "s") does not match.
    std::size_t matched = 0;
    std::size_t i = 0;
    while (i < text.size() && matched < wanted.size()) {
        const std::u32string folded = foldScalar(nextScalar(text, i));
        if (folded.size() > wanted.size() - matched || wanted.compare(matched, folded.size(), folded) != 0)
            return std::nullopt;
        matched += folded.size();
    }
    if (matched < wanted.size()) return std::nullopt;
    // The match must end between two graphemes, not inside one (a base
    // letter whose accent follows is a different character).
    if (i < text.size()) {
        for (std::size_t boundary : graphemeBoundaries(text)) {
            if (boundary == i) return i;
            if (boundary > i) return std::nullopt;
        }
        return std::nullopt;
    }
    return i;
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
    auto it = graphemeIterator(unicode);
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
    return std::u16string(unicode.getBuffer(), static_cast<std::size_t>(unicode.length()));
}

std::string fromUtf16(std::u16string_view text) {
    return toUtf8(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace ondine::text
