#pragma once

#include <string_view>

namespace ondine {

// The page the caption server serves at /overlay: HTML, CSS and JavaScript in
// one document with no outside resources, so it works offline and inside a
// streaming program's browser source. It shows the caption being spoken and
// its translation on a transparent background, and connects again by itself
// when Ondine restarts. Query options (docs/caption-server.md): lanes, size,
// color, translationColor, background.
std::string_view overlayPage();

}  // namespace ondine
