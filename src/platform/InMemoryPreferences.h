#pragma once

#include <map>

#include "platform/PreferencesStore.h"

namespace ondine {

// Preferences that live only as long as the object: for tests, and for
// callers that must not touch the user's settings.
class InMemoryPreferences final : public PreferencesStore {
public:
    InMemoryPreferences() = default;
    explicit InMemoryPreferences(std::map<std::string, PreferenceValue, std::less<>> values)
        : values_(std::move(values)) {}

    std::optional<PreferenceValue> value(std::string_view key) const override;
    std::optional<std::string> store(std::string_view key, std::optional<PreferenceValue> value) override;

    const std::map<std::string, PreferenceValue, std::less<>>& values() const { return values_; }

private:
    std::map<std::string, PreferenceValue, std::less<>> values_;
};

}  // namespace ondine
