/*
 * Turns an audio-server error into a TapError sentence for the step that failed.
 */
#include "capture/TapError.h"

#include "platform/PulseClient.h"

namespace ondine {

TapError TapError::failed(std::string_view step, const PulseError& error) {
    // A refusal always gives the permission sentence, whatever the step.
    if (error.isAccessDenied()) return TapError(std::string(permissionDenied));
    return TapError(std::string(step) + " failed (audio server: " + error.serverText() + ").");
}

}  // namespace ondine
