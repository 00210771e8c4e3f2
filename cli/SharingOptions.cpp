/*
 * Turns the parsed command line into SharingOptions: --serve alone picks the caption server's
 * default port, --serve PORT picks that port, and --live-vtt and --live-text copy their file
 * paths.
 */
#include "SharingOptions.h"

#include <charconv>
#include <string>

#include "UsageError.h"
#include "serve/CaptionServer.h"

namespace ondine::cli {

SharingOptions sharingOptions(const Arguments& arguments) {
    SharingOptions options;
    if (arguments.has("serve")) {
        options.port = CaptionServer::kDefaultPort;
        if (const auto text = arguments.value("serve")) {
            unsigned port = 0;
            // from_chars must use up every character and fit an unsigned, so "80x" and "-1" fail
            // here; "70000" passes this step but fails the range test below, while 0 is kept.
            const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
            if (error != std::errc() || end != text->data() + text->size() || port > 65535)
                throw UsageError("--serve takes a port number from 1 to 65535 (or 0 for any free port).");
            options.port = static_cast<std::uint16_t>(port);
        }
    }
    if (const auto file = arguments.value("live-vtt")) options.liveVTT = *file;
    if (const auto file = arguments.value("live-text")) options.liveText = *file;
    return options;
}

}  // namespace ondine::cli
