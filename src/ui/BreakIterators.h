#pragma once

#include <unicode/brkiter.h>

#include <string_view>

// ICU break iterators for the presentation logic. Creating one loads and
// compiles rules, which costs far more than a caption update may take, so each
// thread keeps one of each kind and points it at the text it is asked about.
// The returned iterator refers to `text` and is only valid until the next call
// for the same kind on the same thread: use it and let go of it.
namespace ondine::breaks {

icu::BreakIterator& lines(std::u16string_view text);
icu::BreakIterator& words(std::u16string_view text);
icu::BreakIterator& characters(std::u16string_view text);

// UTF-16 length of the user-perceived character (grapheme cluster) that
// starts at `position`; at least 1 while `position` lies inside the text.
std::size_t characterLength(std::u16string_view text, std::size_t position);

}  // namespace ondine::breaks
