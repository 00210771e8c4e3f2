#pragma once

namespace ondine {

// The phase of a captioning run. Never persisted, so it has no raw value.
enum class CapturePhase { idle, starting, running, stopping };

}  // namespace ondine
