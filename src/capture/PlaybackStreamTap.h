#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/CapturableApplication.h"
#include "capture/TapRelay.h"

namespace ondine {

class PulseClient;
class SerialQueue;

// Captures what the computer plays: all of it (the monitor of the default
// output), or only the playback streams of one application, mixed down to
// one channel. An application's streams that start or stop while the tap
// runs join or leave the mix without a restart, and a stream that moves to
// another output (headphones plugged in, a Bluetooth device connected) is
// recorded there again; only when that fails does `onFailure` hear
// "Updating audio for <name> failed (…)".
//
// Buffers reach `onBuffer` on the tap's delivery thread through a TapRelay,
// in the tap's own format (one channel of 32-bit float at the output's rate).
// The running tap watches its output: when the default output changes or
// its device disappears, `onFailure` hears "The audio output changed. …"
// once and no buffer follows; losing the audio server is reported the same
// way with the server's reason.
//
// start, stop and the refresh of an application's streams run one at a
// time. Failures are TapError sentences; a start that a stop overtook ends
// with TaskCancelled and leaves nothing behind.
class PlaybackStreamTap {
public:
    using OnBuffer = TapRelay::OnBuffer;
    using OnFailure = TapRelay::OnFailure;

    PlaybackStreamTap();
    ~PlaybackStreamTap();
    PlaybackStreamTap(const PlaybackStreamTap&) = delete;
    PlaybackStreamTap& operator=(const PlaybackStreamTap&) = delete;

    // Blocks until the tap runs or has failed. No application: all system audio.
    void start(const std::optional<CapturableApplication>& application, OnBuffer onBuffer, OnFailure onFailure);
    // Idempotent; afterwards the tap refuses to start again.
    void stop();

    // The playback streams of `application` on the server, ascending.
    static std::vector<std::uint32_t> processes(PulseClient& client, const CapturableApplication& application);

    // How far behind the other streams of an application one stream may fall
    // before its missing audio counts as silence.
    static constexpr double kMixLagSeconds = 0.1;

private:
    struct StreamRecording;
    struct TapResources;
    static double outputRate(TapResources& resources);
    static double applicationRate(TapResources& resources, const CapturableApplication& application);
    void setUpSystem(TapResources& resources);
    void setUpApplication(TapResources& resources, const CapturableApplication& application);
    void listen(TapResources& resources);
    void openStream(TapResources& resources, std::uint32_t sinkInput, bool corked);
    void closeStream(TapResources& resources, std::uint32_t sinkInput);
    void refreshApplication();

    std::mutex operation_;
    std::atomic<bool> stopped_{false};
    std::unique_ptr<TapResources> resources_;
    // Refreshes of an application's streams; destroyed first, so no refresh
    // outlives the rest of the tap.
    std::unique_ptr<SerialQueue> control_;
};

}  // namespace ondine
