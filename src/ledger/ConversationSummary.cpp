#include "ledger/ConversationSummary.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_set>

#include "ledger/CaptionLedger.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"
#include "vocabulary/CaptionText.h"

namespace ondine {

namespace {

// Lines that carry no content of their own ("OK", "Thanks!", "Sí") and are
// no highlight, in several languages; compared in normalised form.
const std::unordered_set<std::string>& acknowledgments() {
    static const std::unordered_set<std::string> words = [] {
        static constexpr std::array<std::string_view, 19> kWords{
            "ok",    "okay", "yes",  "yeah", "thanks", "thankyou", "hello", "hi",   "bye",  "si",
            "vale",  "gracias", "hola", "merci", "oui", "ja",      "danke", "\u306F\u3044", "\u8C22\u8C22"};
        std::unordered_set<std::string> set;
        // Folding them once with the same function as the lines keeps both
        // sides comparable whatever the folding does in detail.
        for (std::string_view word : kWords) set.insert(CaptionText::normalized(word));
        return set;
    }();
    return words;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Folding never turns one letter or digit into none, so a text with more of
// them than the longest acknowledgement cannot be one; most lines are
// settled by that count without folding them.
bool isAcknowledgment(std::string_view reading) {
    static const std::size_t longest = [] {
        std::size_t most = 0;
        for (const std::string& word : acknowledgments()) most = std::max(most, text::decodeUtf8(word).size());
        return most;
    }();
    std::size_t letters = 0;
    if (isAscii(reading)) {
        for (char c : reading)
            if (std::isalnum(static_cast<unsigned char>(c)) && ++letters > longest) return false;
    } else {
        for (char32_t c : text::decodeUtf8(reading))
            if ((text::isLetter(c) || text::isNumber(c)) && ++letters > longest) return false;
    }
    return acknowledgments().contains(CaptionText::normalized(reading));
}

// Openings that announce or ask for something to be done, in lower case and
// composed form. All but the Chinese ones end in a space, so "please send" at
// the very end of a line, or "vouloir", is no action.
constexpr std::array<std::string_view, 32> kActionStarts{
    "i will ",        "i'll ",          "we will ",        "we'll ",      "we need to ",    "i need to ",
    "let's ",         "please send ",   "please bring ",   "please check ", "please confirm ", "please review ",
    "the next step is ", "action item ", "voy a ",         "vamos a ",    "tenemos que ",   "hay que ",
    "je vais ",       "nous allons ",   "il faut ",        "ich werde ",  "wir werden ",    "wir m\u00FCssen ",
    "dobbiamo ",      "vou ",           "vamos ",          "precisamos ", "t\u00F4i s\u1EBD ",
    "ch\u00FAng ta c\u1EA7n ", "\u6211\u4EEC\u9700\u8981", "\u6211\u4F1A"};

constexpr std::array<std::string_view, 3> kQuestionMarks{"?", "\uFF1F", "\u00BF"};

bool isQuestion(std::string_view text) {
    return std::any_of(kQuestionMarks.begin(), kQuestionMarks.end(),
                       [&](std::string_view mark) { return text.find(mark) != std::string_view::npos; });
}

// The longest opening, in bytes; see cueOpening.
constexpr std::size_t kLongestActionStart =
    std::max_element(kActionStarts.begin(), kActionStarts.end(),
                     [](std::string_view a, std::string_view b) { return a.size() < b.size(); })->size();

// The beginning of the text's cue form: trimmed, lower-cased with the default
// (root) case mapping, curly apostrophes made straight and composed (NFC), so
// that "I’ll" typed or recognised in any spelling meets the phrase "i'll ".
// Only the opening is ever compared, so a long text is cut before an ASCII
// character (which never composes with what precedes it) once the cue is
// safely longer than any opening, and a text whose leading ASCII letters
// already rule out every opening is not converted at all. This keeps
// summaries of long conversations fast without changing any answer. Nothing
// is returned when the text cannot begin with an opening.
std::optional<std::string> cueOpening(std::string_view text) {
    if (isAscii(text)) {
        const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        std::size_t first = 0;
        std::size_t last = text.size();
        while (first < last && isSpace(text[first])) ++first;
        while (last > first && isSpace(text[last - 1])) --last;
        std::string cue(text.substr(first, std::min(last - first, kLongestActionStart + 1)));
        for (char& c : cue)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return cue;
    }
    const std::u32string scalars = text::decodeUtf8(text);
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && text::isWhitespace(scalars[begin])) ++begin;
    while (end > begin && text::isWhitespace(scalars[end - 1])) --end;

    // The leading ASCII run lower-cases on its own; only its last character
    // could still compose with a mark that follows it.
    std::string head;
    for (std::size_t i = begin; i < end && scalars[i] < 0x80; ++i)
        head.push_back(static_cast<char>(scalars[i] >= 'A' && scalars[i] <= 'Z' ? scalars[i] + 32 : scalars[i]));
    if (!head.empty()) head.pop_back();
    const bool compatible = std::any_of(kActionStarts.begin(), kActionStarts.end(), [&](std::string_view phrase) {
        const std::size_t common = std::min(phrase.size(), head.size());
        return phrase.substr(0, common) == std::string_view(head).substr(0, common);
    });
    if (!compatible) return std::nullopt;

    auto cueOf = [&](std::size_t stop) {
        icu::UnicodeString cue = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(scalars.data() + begin),
                                                               static_cast<int32_t>(stop - begin));
        cue.toLower(icu::Locale::getRoot());
        cue.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)),
                           icu::UnicodeString(static_cast<UChar32>(0x27)));
        UErrorCode status = U_ZERO_ERROR;
        if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
            icu::UnicodeString composed = nfc->normalize(cue, status);
            if (U_SUCCESS(status)) cue = composed;
        }
        std::string out;
        cue.toUTF8String(out);
        return out;
    };
    static constexpr std::size_t kEnoughScalars = 40;
    std::size_t cut = begin + kEnoughScalars;
    while (cut < end && scalars[cut] >= 0x80) ++cut;
    if (cut < end) {
        std::string cue = cueOf(cut);
        if (cue.size() >= kLongestActionStart + 8) return cue;
    }
    return cueOf(end);
}

// A whole-character prefix: the match must not end inside a character (a
// space followed by a combining mark is one character, not a space). Every
// opening ends in a space or a Han character, after which only an extending
// mark, a spacing mark or a joiner continues the character.
bool beginsWithAction(std::string_view text) {
    const std::optional<std::string> opening = cueOpening(text);
    if (!opening) return false;
    const std::string& cue = *opening;
    for (std::string_view phrase : kActionStarts) {
        if (!cue.starts_with(phrase)) continue;
        if (cue.size() == phrase.size()) return true;
        const char32_t next = text::decodeUtf8(std::string_view(cue).substr(phrase.size(), 4)).front();
        const auto kind = u_getIntPropertyValue(static_cast<UChar32>(next), UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (kind != U_GCB_EXTEND && kind != U_GCB_ZWJ && kind != U_GCB_SPACING_MARK) return true;
    }
    return false;
}

// Longer lines say more, up to a point; a number (a date, an amount, a time)
// is worth about a short phrase.
int score(std::string_view reading) {
    static constexpr std::size_t kLengthCap = 90;
    static constexpr int kNumberBonus = 18;
    std::size_t length = 0;
    bool hasNumber = false;
    if (isAscii(reading)) {
        // In ASCII every byte is a character except CR LF, which is one.
        length = reading.size();
        for (std::size_t i = 0; i + 1 < reading.size(); ++i)
            if (reading[i] == '\r' && reading[i + 1] == '\n') --length;
        hasNumber = std::any_of(reading.begin(), reading.end(), [](char c) { return c >= '0' && c <= '9'; });
    } else {
        length = text::graphemeCount(reading);
        const std::u32string scalars = text::decodeUtf8(reading);
        hasNumber = std::any_of(scalars.begin(), scalars.end(), text::isNumber);
    }
    return static_cast<int>(std::min(length, kLengthCap)) + (hasNumber ? kNumberBonus : 0);
}

template <typename T>
void keepLast(std::vector<T>& items, std::size_t count) {
    if (items.size() > count) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(count));
}

}  // namespace

const std::string& ConversationSummary::readingText(const CaptionLine& line) {
    return line.translationFinal && !line.translated.empty() ? line.translated : line.original;
}

std::optional<std::string> ConversationSummary::otherLanguage(const CaptionLine& line) {
    if (!line.translationFinal || line.translated.empty() || line.sourceMatchesTarget) return std::nullopt;
    if (CaptionText::normalized(line.original) == CaptionText::normalized(line.translated)) return std::nullopt;
    return line.original;
}

ConversationSummary::ConversationSummary(std::span<const CaptionLine> lines) {
    std::unordered_set<std::string> seen;
    seen.reserve(lines.size());
    std::vector<const CaptionLine*> statements;
    std::vector<const CaptionLine*> actions;
    std::vector<const CaptionLine*> questions;

    for (const CaptionLine& line : lines) {
        if (!line.isFinal) continue;
        std::string normalizedOriginal = CaptionText::normalized(line.original);
        if (normalizedOriginal.empty()) continue;
        // A sentence repeated in the same spoken language counts once, where it first appears.
        if (!seen.insert(line.spokenLabel + "|" + normalizedOriginal).second) continue;

        const std::string& reading = readingText(line);
        if (isQuestion(reading) || isQuestion(line.original))
            questions.push_back(&line);
        else if (beginsWithAction(reading) || beginsWithAction(line.original))
            actions.push_back(&line);
        else
            statements.push_back(&line);
    }
    keepLast(actions, kMaximumActions);
    keepLast(questions, kMaximumQuestions);

    std::vector<const CaptionLine*> candidates;
    for (const CaptionLine* line : statements)
        if (!isAcknowledgment(readingText(*line))) candidates.push_back(line);
    // A conversation of nothing but "OK" and "Thanks" still shows its first line.
    if (candidates.empty() && actions.empty() && questions.empty() && !statements.empty())
        candidates.push_back(statements.front());

    // Spread the highlights: split the candidates into K runs of (nearly)
    // equal length and take the best-scoring line of each; ties go to the
    // earlier line.
    const std::size_t c = candidates.size();
    const std::size_t k = std::min({c, kMaximumLines - actions.size() - questions.size(), kMaximumHighlights});
    for (std::size_t n = 0; n < k; ++n) {
        const std::size_t begin = n * c / k;
        const std::size_t end = (n + 1) * c / k;
        const CaptionLine* best = nullptr;
        int bestScore = -1;
        for (std::size_t i = begin; i < end; ++i) {
            const int s = score(readingText(*candidates[i]));
            if (s > bestScore) {
                best = candidates[i];
                bestScore = s;
            }
        }
        highlights_.push_back(*best);
    }
    for (const CaptionLine* line : actions) actions_.push_back(*line);
    for (const CaptionLine* line : questions) questions_.push_back(*line);
}

std::vector<ConversationSummary::Group> ConversationSummary::groups() const {
    std::vector<Group> result;
    if (!highlights_.empty()) result.push_back({"Highlights", highlights_});
    if (!actions_.empty()) result.push_back({"Action items", actions_});
    if (!questions_.empty()) result.push_back({"Questions", questions_});
    return result;
}

std::string ConversationSummary::plainText() const {
    std::string text;
    for (const Group& group : groups()) {
        if (!text.empty()) text += "\n\n";
        text += group.title;
        for (const CaptionLine& line : group.lines) {
            text += "\n\u2022 " + readingText(line);
            if (const auto other = otherLanguage(line)) text += "\n  " + *other;
        }
    }
    return text;
}

std::optional<std::string> ConversationSummary::save(const std::filesystem::path& path) const {
    return writeFileAtomically(path, plainText());
}

}  // namespace ondine
