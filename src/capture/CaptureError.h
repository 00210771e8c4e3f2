#pragma once

#include <stdexcept>
#include <string>

namespace ondine {

// A capture failure the user sees, as one sentence.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

}  // namespace ondine
