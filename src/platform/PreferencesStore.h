#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ondine {

// One stored preference: the four kinds of value Ondine keeps.
using PreferenceValue = std::variant<bool, std::int64_t, double, std::string>;

// The per-user key-value store behind every setting (keys and value forms in
// PreferenceKeys.h). Typed reads return nothing for a missing key and for a
// value of another kind, so a hand-edited or outdated value falls back to the
// caller's default; the one conversion is an integer read as a double (a
// stored 1 is a scale of 1.0). Writes return the failure as one sentence, or
// nothing when the value is stored. Used from one thread (the main queue).
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<PreferenceValue> value(std::string_view key) const = 0;
    // Stores `value` under `key`, or removes the key when `value` is empty.
    virtual std::optional<std::string> store(std::string_view key, std::optional<PreferenceValue> value) = 0;

    std::optional<bool> getBool(std::string_view key) const;
    std::optional<std::int64_t> getInteger(std::string_view key) const;
    std::optional<double> getDouble(std::string_view key) const;
    std::optional<std::string> getString(std::string_view key) const;

    std::optional<std::string> setBool(std::string_view key, bool value) { return store(key, value); }
    std::optional<std::string> setInteger(std::string_view key, std::int64_t value) { return store(key, value); }
    // A value that is not finite is refused: the settings file could not keep it.
    std::optional<std::string> setDouble(std::string_view key, double value);
    std::optional<std::string> setString(std::string_view key, std::string value) {
        return store(key, std::move(value));
    }
    std::optional<std::string> remove(std::string_view key) { return store(key, std::nullopt); }
};

}  // namespace ondine
