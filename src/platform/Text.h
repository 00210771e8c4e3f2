#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode text helpers over ICU. Strings are UTF-8; invalid sequences read as
// U+FFFD (one per maximal ill-formed subpart, as ICU reads them), and scalars
// that cannot be encoded (surrogates, values past U+10FFFF) are written as
// U+FFFD. "Character" below means a Unicode scalar unless it says grapheme.
namespace ondine::text {

std::u32string decodeUtf8(std::string_view utf8);
std::string encodeUtf8(std::u32string_view scalars);
std::string encodeUtf8(char32_t scalar);
// Whether every byte belongs to a well-formed UTF-8 sequence.
bool isValidUtf8(std::string_view text);

// Case-insensitive and diacritic-insensitive folding without a locale:
// "Héllo" and "HELLO" fold to the same text. Diacritics are the marks Unicode
// flags as such (accents, Japanese voicing marks); Indic vowel signs and
// emoji variation selectors are kept. The result is in NFC.
std::string foldCaseAndDiacritics(std::string_view text);
std::string lowercased(std::string_view text);
// Case-insensitive comparisons use full case folding ("Straße" = "STRASSE")
// and treat canonically equivalent text as equal (precomposed "é" = "e"
// followed by a combining acute).
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool containsIgnoringCase(std::string_view text, std::string_view part);
// When `text` begins with `prefix` compared case-insensitively, the length in
// bytes of that beginning of `text` (which ends on a grapheme boundary).
std::optional<std::size_t> caseInsensitivePrefixLength(std::string_view text, std::string_view prefix);

bool isLetter(char32_t c);        // general category L*
bool isNumber(char32_t c);        // general category N*: digits, other numerals, fractions
bool isAlphanumeric(char32_t c);  // letters, marks and numbers
bool isPunctuation(char32_t c);   // general category P*
bool isWhitespace(char32_t c);    // white space including line and paragraph separators
bool isNewline(char32_t c);       // U+000A–U+000D, U+0085, U+2028, U+2029
bool isHorizontalWhitespace(char32_t c);  // tab and space separators (Zs)

// Without white space (including newlines) at both ends.
std::string trimmed(std::string_view text);

// Grapheme clusters (user-perceived characters).
std::size_t graphemeCount(std::string_view text);
// Byte offsets where grapheme clusters begin, with text.size() as the last entry.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// UTF-16 code units, as text layout counts them.
std::size_t utf16Length(std::string_view text);
std::u16string toUtf16(std::string_view text);
std::string fromUtf16(std::u16string_view text);

// A byte count as a file size, in decimal units with at most three
// significant digits: "148 MB", "1.08 GB", "950 KB".
std::string fileSize(std::uint64_t bytes);

}  // namespace ondine::text
