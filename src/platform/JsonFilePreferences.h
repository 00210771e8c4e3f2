#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/PreferencesStore.h"

namespace ondine {

// Preferences kept in a JSON object file ($XDG_CONFIG_HOME/Ondine/settings.json
// by default), shared by the application and the command-line tool.
//
// Another process may change the file at any time, so reads notice a
// replaced file, and every write re-reads the file under an exclusive lock on
// its folder, changes only the key written and replaces the file atomically.
// A missing file reads as empty. A file that is not a JSON object reads as
// empty too; the first write moves it aside as "<name>.corrupt" (so whatever
// it held can still be recovered by hand) and starts a fresh file.
class JsonFilePreferences final : public PreferencesStore {
public:
    explicit JsonFilePreferences(std::filesystem::path file);
    // The user's own settings file (Paths::current().settingsFile).
    JsonFilePreferences();

    std::optional<PreferenceValue> value(std::string_view key) const override;
    std::optional<std::string> store(std::string_view key, std::optional<PreferenceValue> value) override;

    const std::filesystem::path& file() const { return file_; }

private:
    // Identity of the file last parsed, so an unchanged file is not re-read.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNanoseconds = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    // What is on disk: a parsed object, or why there is none.
    struct Snapshot {
        enum class State { missing, valid, corrupt, unreadable } state = State::missing;
        nlohmann::json object = nlohmann::json::object();
        std::optional<Stamp> stamp;
        std::string problem;  // for unreadable: the system's reason
    };

    Snapshot readFile() const;
    const nlohmann::json& current() const;

    std::filesystem::path file_;
    mutable std::optional<Stamp> cachedStamp_;
    mutable nlohmann::json cached_ = nlohmann::json::object();
};

}  // namespace ondine
