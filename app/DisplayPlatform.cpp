/*
 * Picks the Qt platform from the environment and writes it back before Qt reads it.
 */
#include "DisplayPlatform.h"

#include <cstdlib>

namespace ondine {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> forcedPlatform(const std::optional<std::string>& qtPlatform,
                                          const std::optional<std::string>& sessionType) {
    // An empty QT_QPA_PLATFORM counts as unset; an unset or non-Wayland session type gives
    // nothing.
    if (qtPlatform && !qtPlatform->empty()) return std::nullopt;
    if (sessionType == "wayland") return "xcb";
    return std::nullopt;
}

void choosePlatform() {
    if (auto platform = forcedPlatform(variable("QT_QPA_PLATFORM"), variable("XDG_SESSION_TYPE"))) {
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    }
}

}  // namespace ondine
