#pragma once

#include <string_view>

// How the decoder compares the texts of one utterance while it grows: whether
// a later preview still says what the utterance opened with, and whether two
// transcriptions begin the same way firmly enough to reuse a translation's
// confidence. Case, diacritics and white space do not count; words are runs
// of letters and digits. Chinese and Japanese are compared by characters,
// since they do not separate words with spaces.
namespace ondine::whisper_text {

// Whether `text` begins like `opening`: the first two characters for "zh"
// and "ja"; otherwise the first word, or the first two when the opening
// starts with a word of one or two characters. An empty opening never agrees.
bool agreesWithOpening(std::string_view opening, std::string_view text, std::string_view code);

// Whether `previous` and `current` share a firm beginning: more than three
// characters for "zh" and "ja"; otherwise at least two leading words with more
// than five characters between them.
bool isStableSource(std::string_view previous, std::string_view current, std::string_view code);

// Whether whisper's text is one of the markers it writes for audio without
// speech ("[BLANK_AUDIO]", "[silence]", "[Music]"), in any letter case and
// with white space around it.
bool isPlaceholder(std::string_view text);

}  // namespace ondine::whisper_text
