#pragma once

#include <optional>
#include <string>

namespace ondine {

// The Qt platform Ondine asks for, given the QT_QPA_PLATFORM and
// XDG_SESSION_TYPE it was started with (absent when unset): "xcb" on a Wayland
// session, because native Wayland gives applications no way to keep a window
// above the others and XWayland does; nothing (Qt's own choice) otherwise, and
// never over a platform the user chose.
std::optional<std::string> forcedPlatform(const std::optional<std::string>& qtPlatform,
                                          const std::optional<std::string>& sessionType);

// Applies forcedPlatform() to this process's environment, before the
// application object is made.
void choosePlatform();

}  // namespace ondine
