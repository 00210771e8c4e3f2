#pragma once

#include <stdexcept>
#include <string>

namespace ondine::translatelib {

// A failure inside the runtime, carrying the one sentence the C interface
// hands out. Never crosses the C interface: OndTranslate.cpp catches it.
class TranslateFailure : public std::runtime_error {
public:
    explicit TranslateFailure(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace ondine::translatelib

namespace ondine::translatelib {

// Thrown when the caller's abort callback asks a decode to stop.
struct TranslateCancelled {};

}  // namespace ondine::translatelib
