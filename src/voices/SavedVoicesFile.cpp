/*
 * Stores the saved voices as one JSON array in a file inside a folder only the user can open, and
 * rewrites it only under an exclusive lock on a separate file in that folder. read opens the file
 * and refuses one larger than kLargestFile. decode then parses it strictly, requiring every member
 * to be present and typed, and validate applies the model's rules; a missing file reads as no
 * voices. update creates the folder, takes the lock, re-reads, and lets the caller change the
 * list. It then either deletes the file or validates, encodes and atomically replaces it, and
 * returns the list with the new stamp.
 */
#include "voices/SavedVoicesFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Text.h"
#include "platform/Uuid.h"
#include "voices/SpeakerEvidence.h"
#include "voices/VoiceProfileError.h"

namespace ondine {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// kNotJson is used when the text does not parse, and kWrongShape when it parses but a member is
// missing or has the wrong type.
constexpr std::string_view kNotJson = "The saved voice file could not be read because it isn\u2019t valid JSON.";
constexpr std::string_view kWrongShape =
    "The saved voice file could not be read because it isn\u2019t in the correct format.";

[[noreturn]] void fail(std::string_view sentence) { throw VoiceProfileError(std::string(sentence)); }

// A failed system call as one sentence: what could not be done, and why.
[[noreturn]] void failSystem(std::string_view what, int error) {
    throw VoiceProfileError(std::string(what) + " (" + std::strerror(error) + ").");
}

// The exclusive advisory lock every writer of the folder holds while it
// re-reads and replaces the file. Waits for another process that holds it.
class FolderLock {
public:
    // The lock is on a separate .lock file because the voice file itself is replaced on each
    // write, and a lock on it would stay with the old file.
    explicit FolderLock(const fs::path& folder)
        : descriptor_(FileDescriptor::open(folder / ".lock", O_RDWR | O_CREAT, 0600)) {
        if (!descriptor_) failSystem("The saved voices could not be locked for writing", errno);
        // flock waits until any other holder releases the lock, and a wait interrupted by a signal
        // is retried.
        while (::flock(descriptor_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) failSystem("The saved voices could not be locked for writing", errno);
        }
    }
    ~FolderLock() {
        if (descriptor_) ::flock(descriptor_.get(), LOCK_UN);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    FileDescriptor descriptor_;
};

// Creates the folder and any missing parents, each private to the user.
void createFolder(const fs::path& folder) {
    // Walks up to the first existing ancestor, then creates the missing folders top-down. With /a
    // present and folder /a/b/c, it creates /a/b and then /a/b/c, each 0700. EEXIST is tolerated
    // in case another process created a folder meanwhile.
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0) break;
        missing.push_back(at);
        if (at == at.root_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            failSystem("The saved voices folder could not be created", errno);
    }
}

// Replaces the file with its new content, private to the user like the
// folder.
void replaceFile(const fs::path& file, std::string_view data) {
    try {
        AtomicFileWriter writer(file, 0600);
        writer.write(data);
        writer.commit();
    } catch (const FileWriteError& error) {
        // The writer reports which step failed, and only the final replace step gets its own
        // sentence.
        failSystem(error.step() == FileWriteError::Step::replace ? "The saved voice file could not be replaced"
                                                                  : "The saved voice file could not be written",
                   error.code());
    }
}

void deleteFile(const fs::path& file) {
    // A file that is already absent counts as deleted.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        failSystem("The saved voice file could not be deleted", errno);
}

// to_chars without a format gives the shortest text that parses back to the same float, and 32
// bytes hold any float.
std::string number(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

const json& member(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) fail(kWrongShape);
    return *found;
}

const std::string& stringMember(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_string()) fail(kWrongShape);
    return value.get_ref<const std::string&>();
}

SavedVoiceProfile decodeProfile(const json& entry) {
    if (!entry.is_object()) fail(kWrongShape);
    SavedVoiceProfile profile;
    const std::string& id = stringMember(entry, "id");
    // Only ids of exactly 36 characters reach Uuid::parse; any other length is kWrongShape.
    const auto uuid = id.size() == 36 ? Uuid::parse(id) : std::nullopt;
    if (!uuid) fail(kWrongShape);
    profile.id = *uuid;
    profile.name = stringMember(entry, "name");
    const auto color = participantColorFromRawValue(stringMember(entry, "color"));
    if (!color) fail(kWrongShape);
    profile.color = *color;
    profile.signature = stringMember(entry, "signature");
    const json& references = member(entry, "references");
    if (!references.is_array()) fail(kWrongShape);
    for (const json& reference : references) {
        if (!reference.is_array()) fail(kWrongShape);
        std::vector<float> vector;
        vector.reserve(reference.size());
        for (const json& value : reference) {
            if (!value.is_number()) fail(kWrongShape);
            const double number = value.get<double>();
            // The negated comparison also refuses NaN, and it refuses magnitudes beyond float
            // range that would become infinite after the cast.
            if (!(std::fabs(number) <= std::numeric_limits<float>::max())) fail(kWrongShape);  // no Float
            vector.push_back(static_cast<float>(number));
        }
        profile.references.push_back(std::move(vector));
    }
    return profile;
}

// What a file must hold to be used with this speaker model; the same rules
// hold for every list written, so a written file always reads back.
void validate(const std::vector<SavedVoiceProfile>& profiles) {
    // Failures here are incompatibleFile, for example a profile whose id was already seen or a
    // reference that is not a unit vector.
    if (profiles.size() > SavedVoicesFile::kMaximumVoices) fail(VoiceProfileError::incompatibleFile);
    std::set<Uuid> ids;
    for (const auto& profile : profiles) {
        if (!ids.insert(profile.id).second) fail(VoiceProfileError::incompatibleFile);
        if (profile.signature != SpeakerEvidence::modelSignature) fail(VoiceProfileError::incompatibleFile);
        if (profile.name.empty() || text::graphemeCount(profile.name) > SavedVoicesFile::kLongestName)
            fail(VoiceProfileError::incompatibleFile);
        if (profile.references.empty() || profile.references.size() > SavedVoicesFile::kMaximumReferences)
            fail(VoiceProfileError::incompatibleFile);
        for (const auto& reference : profile.references) {
            if (!SpeakerEvidence::isUnit(reference)) fail(VoiceProfileError::incompatibleFile);
        }
    }
}

}  // namespace

SavedVoicesFile::SavedVoicesFile(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::string SavedVoicesFile::encode(const std::vector<SavedVoiceProfile>& profiles) {
    std::string out = "[";
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const auto& profile = profiles[i];
        if (i) out += ',';
        out += "{\"id\":" + json(profile.id.toString()).dump();
        // Names and signatures use the replace error handler, so invalid UTF-8 is written as
        // replacement characters instead of throwing.
        out += ",\"name\":" + json(profile.name).dump(-1, ' ', false, json::error_handler_t::replace);
        out += ",\"color\":" + json(std::string(rawValue(profile.color))).dump();
        out += ",\"signature\":" + json(profile.signature).dump(-1, ' ', false, json::error_handler_t::replace);
        out += ",\"references\":[";
        for (std::size_t r = 0; r < profile.references.size(); ++r) {
            if (r) out += ',';
            out += '[';
            const auto& reference = profile.references[r];
            for (std::size_t v = 0; v < reference.size(); ++v) {
                if (v) out += ',';
                // The shortest text that reads back as the same float.
                out += number(reference[v]);
            }
            out += ']';
        }
        out += "]}";
    }
    out += ']';
    return out;
}

std::vector<SavedVoiceProfile> SavedVoicesFile::decode(std::string_view text) {
    // Parsing without exceptions yields a discarded value on malformed text, and that becomes
    // kNotJson.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) fail(kNotJson);
    if (!document.is_array()) fail(kWrongShape);
    std::vector<SavedVoiceProfile> profiles;
    profiles.reserve(document.size());
    for (const json& entry : document) profiles.push_back(decodeProfile(entry));
    validate(profiles);
    return profiles;
}

std::vector<SavedVoiceProfile> SavedVoicesFile::read() const {
    const FileDescriptor in = FileDescriptor::open(file(), O_RDONLY);
    if (!in) {
        // A missing file is an empty list rather than an error, while any other open failure
        // throws.
        if (errno == ENOENT) return {};
        failSystem("The saved voice file could not be read", errno);
    }
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) failSystem("The saved voice file could not be read", errno);
    // The size check before reading applies only to regular files; for anything else only the read
    // loop's limit applies.
    if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > kLargestFile) fail(VoiceProfileError::fileTooLarge);

    // Read at most one byte past the limit: a file that grew meanwhile is
    // refused the same way, and is never read whole.
    std::string data;
    char buffer[65536];
    while (data.size() <= kLargestFile) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failSystem("The saved voice file could not be read", errno);
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    if (data.size() > kLargestFile) fail(VoiceProfileError::fileTooLarge);
    return decode(data);
}

SavedVoicesFile::Written SavedVoicesFile::update(
    const std::function<void(std::vector<SavedVoiceProfile>&)>& change) const {
    // The folder must exist before the lock file can be created in it.
    createFolder(directory_);
    const FolderLock lock(directory_);
    std::vector<SavedVoiceProfile> profiles = read();
    // If change throws, nothing is written and the lock is released as the exception leaves.
    change(profiles);
    // An empty list removes the file instead of writing an empty array.
    if (profiles.empty()) {
        deleteFile(file());
    } else {
        // A change that breaks a rule, such as one reference too many, throws incompatibleFile
        // here and leaves the old file in place.
        validate(profiles);
        replaceFile(file(), encode(profiles));
    }
    // The stamp is taken while the lock is still held, so no other writer changes the file between
    // the write and the stamp.
    return {std::move(profiles), stamp()};
}

}  // namespace ondine
