#pragma once

#include <stdexcept>
#include <string>

namespace ondine::cli {

// A mistake in a command's arguments, as one sentence; the dispatcher prints
// it with the command's usage line and exits with kBadInput.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace ondine::cli
