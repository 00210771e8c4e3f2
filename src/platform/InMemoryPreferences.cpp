/*
 * Keeps preferences in a std::map. value copies a stored value out, and store replaces or removes
 * one and always returns no error message.
 */
#include "platform/InMemoryPreferences.h"

namespace ondine {

std::optional<PreferenceValue> InMemoryPreferences::value(std::string_view key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> InMemoryPreferences::store(std::string_view key, std::optional<PreferenceValue> value) {
    if (value) {
        values_.insert_or_assign(std::string(key), std::move(*value));
    } else if (const auto found = values_.find(key); found != values_.end()) {
        values_.erase(found);
    }
    return std::nullopt;
}

}  // namespace ondine
