#pragma once

#include <string>
#include <string_view>

#include "vocabulary/CaptionLanguage.h"

namespace ondine {

// How Ondine compares caption texts: the conversation, the whisper decoder,
// the translator and the summary all decide "the same words" and "the
// beginning of that phrase" the same way.
struct CaptionText {
    // Case- and diacritic-folded text with everything but letters, marks and
    // numbers removed; two texts say the same when these are equal.
    static std::string normalized(std::string_view text);
    // Whether `prefix` begins `text` (ignoring case) and ends at a word boundary.
    static bool isSourcePrefix(std::string_view prefix, std::string_view text);
    // Whether the language identifier is confident that `text` is in `target`.
    static bool appearsInTargetLanguage(std::string_view text, CaptionLanguage target);
};

}  // namespace ondine
