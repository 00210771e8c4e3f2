#pragma once

#include <string>

#include "platform/Uuid.h"

namespace ondine {

// One translation of one caption text.
struct CaptionTranslationResult {
    Uuid utteranceID;      // the utterance the caption belongs to
    std::string original;  // the trimmed source text that was translated
    std::string text;      // the translation

    friend bool operator==(const CaptionTranslationResult&, const CaptionTranslationResult&) = default;
};

}  // namespace ondine
