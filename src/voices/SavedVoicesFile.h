#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voices/FileStamp.h"
#include "voices/SavedVoiceProfile.h"

namespace ondine {

// The saved voices file, "voices.json" in its folder, shared with other
// processes. Readers take it as it is; every change is made under an
// exclusive lock on ".lock" to a fresh reading and written through a
// temporary file that is flushed and renamed over the old one, so a reader
// sees either the old or the new list, and no writer's change is lost. Every
// failure is thrown as a VoiceProfileError with one sentence.
class SavedVoicesFile {
public:
    static constexpr std::size_t kLargestFile = 4'194'304;  // 4 MiB
    static constexpr std::size_t kMaximumVoices = 64;
    static constexpr std::size_t kMaximumReferences = 12;
    static constexpr std::size_t kLongestName = 80;  // characters

    explicit SavedVoicesFile(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path file() const { return directory_ / "voices.json"; }

    // The saved voices; none when the file does not exist.
    std::vector<SavedVoiceProfile> read() const;
    std::optional<FileStamp> stamp() const { return FileStamp::of(file()); }

    struct Written {
        std::vector<SavedVoiceProfile> profiles;
        std::optional<FileStamp> stamp;
    };
    // Applies `change` (which may throw to refuse) to the list as it is on
    // disk now, and stores the result; an empty result deletes the file.
    Written update(const std::function<void(std::vector<SavedVoiceProfile>&)>& change) const;

    // The file's text: a JSON array, one object per voice, without indentation.
    static std::string encode(const std::vector<SavedVoiceProfile>& profiles);
    // Reads the text back and checks it against the current speaker model.
    static std::vector<SavedVoiceProfile> decode(std::string_view text);

private:
    std::filesystem::path directory_;
};

}  // namespace ondine
