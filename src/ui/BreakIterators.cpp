/*
 * Keeps one ICU line, word and character break iterator per thread and points the requested one at
 * the caller's UTF-16 text on each call. create builds an iterator for the root locale, shared
 * caches it in a thread_local slot on first use, and pointAt attaches the text through a UText
 * view. characterLength uses the character iterator to measure one grapheme cluster. Because the
 * iterator is reused, a later call of the same kind on the same thread retargets any reference
 * handed out before it.
 */
#include "ui/BreakIterators.h"

#include <unicode/utext.h>

#include <memory>
#include <stdexcept>

namespace ondine::breaks {

namespace {

enum class Kind { line, word, character };

std::unique_ptr<icu::BreakIterator> create(Kind kind) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale& root = icu::Locale::getRoot();
    std::unique_ptr<icu::BreakIterator> iterator;
    switch (kind) {
    case Kind::line: iterator.reset(icu::BreakIterator::createLineInstance(root, status)); break;
    case Kind::word: iterator.reset(icu::BreakIterator::createWordInstance(root, status)); break;
    case Kind::character: iterator.reset(icu::BreakIterator::createCharacterInstance(root, status)); break;
    }
    // Only a broken ICU installation gets here; there is no sensible layout without its rules.
    if (U_FAILURE(status) || !iterator)
        throw std::runtime_error("Ondine could not load the Unicode text-segmentation rules.");
    return iterator;
}

icu::BreakIterator& pointAt(icu::BreakIterator& iterator, std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // A UText over the caller's buffer avoids copying the text; the iterator
    // keeps its own shallow clone of the UText, so ours can go at once.
    UText* view = utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator.setText(view, status);
    utext_close(view);
    if (U_FAILURE(status)) throw std::runtime_error("Ondine could not segment a caption text.");
    return iterator;
}

// The three slots start empty and are filled only when that kind is first asked for, so a thread
// that never segments words never loads the word rules. If create throws, the slot stays empty and
// the next call tries again.
icu::BreakIterator& shared(Kind kind) {
    thread_local std::unique_ptr<icu::BreakIterator> line, word, character;
    std::unique_ptr<icu::BreakIterator>& slot = kind == Kind::line ? line : kind == Kind::word ? word : character;
    if (!slot) slot = create(kind);
    return *slot;
}

}  // namespace

icu::BreakIterator& lines(std::u16string_view text) { return pointAt(shared(Kind::line), text); }
icu::BreakIterator& words(std::u16string_view text) { return pointAt(shared(Kind::word), text); }
icu::BreakIterator& characters(std::u16string_view text) { return pointAt(shared(Kind::character), text); }

std::size_t characterLength(std::u16string_view text, std::size_t position) {
    if (position >= text.size()) return 0;
    const int32_t next = characters(text).following(static_cast<int32_t>(position));
    // If following() finds no later boundary, or none past position, the rest of the text counts
    // as one character, which keeps the result at least 1. Example: "e" followed by a combining
    // acute at position 0 gives next = 2 and a length of 2.
    if (next == icu::BreakIterator::DONE || static_cast<std::size_t>(next) <= position) return text.size() - position;
    return static_cast<std::size_t>(next) - position;
}

}  // namespace ondine::breaks
