#pragma once

#include <stdexcept>
#include <string>

namespace ondine {

// Why a conversation file could not be read, as one sentence for the user
// (which file, and which line or field is wrong).
class ConversationFileError : public std::runtime_error {
public:
    explicit ConversationFileError(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace ondine
