/*
 * Typed getters over the store's value(key). Each returns the stored value only when it holds the
 * requested type, so a key stored with another type reads as absent, with one widening: doubles
 * also accept integers. setDouble refuses values that a finite-number store could not keep,
 * returning its message instead of storing.
 */
#include "platform/PreferencesStore.h"

#include <cmath>

namespace ondine {

std::optional<bool> PreferencesStore::getBool(std::string_view key) const {
    const auto stored = value(key);
    if (stored && std::holds_alternative<bool>(*stored)) return std::get<bool>(*stored);
    return std::nullopt;
}

std::optional<std::int64_t> PreferencesStore::getInteger(std::string_view key) const {
    const auto stored = value(key);
    if (stored && std::holds_alternative<std::int64_t>(*stored)) return std::get<std::int64_t>(*stored);
    return std::nullopt;
}

std::optional<double> PreferencesStore::getDouble(std::string_view key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    if (std::holds_alternative<double>(*stored)) return std::get<double>(*stored);
    // A whole number stored as an integer still reads as a double: 1 reads as 1.0.
    if (std::holds_alternative<std::int64_t>(*stored)) return static_cast<double>(std::get<std::int64_t>(*stored));
    return std::nullopt;
}

std::optional<std::string> PreferencesStore::getString(std::string_view key) const {
    const auto stored = value(key);
    if (stored && std::holds_alternative<std::string>(*stored)) return std::get<std::string>(*stored);
    return std::nullopt;
}

std::optional<std::string> PreferencesStore::setDouble(std::string_view key, double value) {
    // NaN and both infinities are refused before anything is stored; the returned string is the
    // error message.
    if (!std::isfinite(value))
        return "The setting \u201c" + std::string(key) + "\u201d can\u2019t be saved because it is not a finite number.";
    // The store's own result is passed on unchanged, empty when saving succeeded by the same
    // convention as the message above.
    return store(key, value);
}

}  // namespace ondine
