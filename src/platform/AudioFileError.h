#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ondine {

// Why an audio file could not be opened or read, as one sentence for the user
// that names the file.
class AudioFileError : public std::runtime_error {
public:
    enum class Kind {
        cannotOpen,  // missing, a folder, no permission
        notAudio,    // not in an audio format we can read
        corrupt,     // an audio file whose header or data is damaged, truncated or unusable
    };

    AudioFileError(Kind kind, const std::string& sentence) : std::runtime_error(sentence), kind_(kind) {}

    // The error for an audio file whose data turns out unreadable or shorter
    // than it declares.
    static AudioFileError corrupt(const std::filesystem::path& file) {
        return {Kind::corrupt, "The audio file “" + file.filename().string() + "” is truncated or damaged."};
    }

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace ondine
