#include "platform/JsonFilePreferences.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

namespace ondine {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string saveFailure(const std::string& reason) {
    std::string text = reason;
    if (!text.empty() && text.back() == '.') text.pop_back();
    return "Couldn\u2019t save the settings (" + text + ").";
}

std::string systemReason(int error, const fs::path& path) { return std::strerror(error) + (": " + path.string()); }

std::optional<PreferenceValue> fromJson(const Json& stored) {
    switch (stored.type()) {
        case Json::value_t::boolean: return PreferenceValue(stored.get<bool>());
        case Json::value_t::number_integer: return PreferenceValue(stored.get<std::int64_t>());
        case Json::value_t::number_unsigned: {
            const auto value = stored.get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return PreferenceValue(static_cast<std::int64_t>(value));
            return PreferenceValue(static_cast<double>(value));
        }
        case Json::value_t::number_float: return PreferenceValue(stored.get<double>());
        case Json::value_t::string: return PreferenceValue(stored.get<std::string>());
        default: return std::nullopt;  // null, arrays and objects are no preference value
    }
}

Json toJson(const PreferenceValue& value) {
    return std::visit([](const auto& v) { return Json(v); }, value);
}

}  // namespace

JsonFilePreferences::JsonFilePreferences(std::filesystem::path file) : file_(std::move(file)) {}

JsonFilePreferences::JsonFilePreferences() : JsonFilePreferences(Paths::current().settingsFile) {}

JsonFilePreferences::Snapshot JsonFilePreferences::readFile() const {
    Snapshot snapshot;
    const FileDescriptor fd = FileDescriptor::open(file_, O_RDONLY);
    if (!fd) {
        if (errno == ENOENT) return snapshot;
        snapshot.state = Snapshot::State::unreadable;
        snapshot.problem = systemReason(errno, file_);
        return snapshot;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        snapshot.state = Snapshot::State::unreadable;
        snapshot.problem = systemReason(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, file_);
        return snapshot;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            snapshot.state = Snapshot::State::unreadable;
            snapshot.problem = systemReason(errno, file_);
            return snapshot;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    snapshot.stamp = Stamp{info.st_dev, info.st_ino, info.st_size,
                           static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        snapshot.state = Snapshot::State::corrupt;
        return snapshot;
    }
    snapshot.state = Snapshot::State::valid;
    snapshot.object = std::move(parsed);
    return snapshot;
}

const nlohmann::json& JsonFilePreferences::current() const {
    static const Json kEmpty = Json::object();
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
        cachedStamp_.reset();
        return kEmpty;
    }
    const Stamp stamp{info.st_dev, info.st_ino, info.st_size,
                      static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
    if (cachedStamp_ && *cachedStamp_ == stamp) return cached_;
    Snapshot snapshot = readFile();
    cached_ = std::move(snapshot.object);
    cachedStamp_ = snapshot.stamp;
    return cached_;
}

std::optional<PreferenceValue> JsonFilePreferences::value(std::string_view key) const {
    const Json& object = current();
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return fromJson(*found);
}

std::optional<std::string> JsonFilePreferences::store(std::string_view key, std::optional<PreferenceValue> value) {
    if (value && std::holds_alternative<double>(*value) && !std::isfinite(std::get<double>(*value)))
        return "The setting \u201c" + std::string(key) + "\u201d can\u2019t be saved because it is not a finite number.";

    const fs::path folder = file_.has_parent_path() ? file_.parent_path() : fs::path(".");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return saveFailure(error.message() + ": " + folder.string());

    // The application and the command-line tool both write this file: the
    // lock keeps one's read-change-write from overwriting the other's.
    // A file system without locks (some network mounts) still gets the
    // setting saved, just without that protection.
    const FileDescriptor lock = FileDescriptor::open(folder, O_RDONLY | O_DIRECTORY);
    if (!lock) return saveFailure(systemReason(errno, folder));
    while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }

    Snapshot snapshot = readFile();
    // Replacing a file we could not read would throw away every other
    // setting in it.
    if (snapshot.state == Snapshot::State::unreadable) return saveFailure(snapshot.problem);

    // Nothing to change means nothing to write (a corrupt file reads as
    // empty, so removing from it changes nothing either).
    Json& object = snapshot.object;
    const auto existing = object.find(key);
    if (value) {
        Json replacement = toJson(*value);
        const bool unchanged =
            existing != object.end() && existing->type() == replacement.type() && *existing == replacement;
        if (unchanged) return std::nullopt;
        object[std::string(key)] = std::move(replacement);
    } else {
        if (existing == object.end()) return std::nullopt;
        object.erase(existing);
    }

    // A copy rather than a rename, so readers never find the file missing
    // while it is being replaced.
    if (snapshot.state == Snapshot::State::corrupt) {
        fs::path kept = file_;
        kept += ".corrupt";
        fs::copy_file(file_, kept, fs::copy_options::overwrite_existing, error);
        if (error) return saveFailure(error.message() + ": " + kept.string());
    }

    // Text that is not valid UTF-8 cannot be written as JSON; it is stored
    // with U+FFFD in place of the broken bytes rather than not at all.
    const std::string text = object.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto failure = writeFileAtomically(file_, text)) return saveFailure(*failure);
    cachedStamp_.reset();
    return std::nullopt;
}

}  // namespace ondine
