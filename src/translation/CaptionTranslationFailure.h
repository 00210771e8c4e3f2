#pragma once

#include <string>

#include "platform/Uuid.h"

namespace ondine {

// A final caption that could not be translated, with the sentence to show.
struct CaptionTranslationFailure {
    Uuid utteranceID;
    std::string original;
    std::string message;

    friend bool operator==(const CaptionTranslationFailure&, const CaptionTranslationFailure&) = default;
};

}  // namespace ondine
