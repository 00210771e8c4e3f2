#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AudioBuffer.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/Task.h"

namespace ondine {

// Where recognition takes its audio: called with buffers in order.
using AudioInput = std::function<void(const AudioBuffer&)>;

// The buffer could not hold the audio until the engine was ready.
class StartupAudioError : public std::runtime_error {
public:
    static constexpr std::string_view domain = "Ondine.Audio";
    static constexpr int code = 2;
    StartupAudioError()
        : std::runtime_error("The speech model took too long to open. Start subtitles again or choose a smaller model.") {}
};

// Sits between capture and the recognition engine. Capture can start before
// the engine has loaded its model: the buffer keeps what was heard meanwhile
// (up to a limit), hands it to the engine in order once it connects, and
// from then on forwards every buffer directly. A language switch holds audio
// again until the next engine connects, so nothing said in between is lost.
//
// append runs on the capture thread, connect's feeding on the caller's worker,
// holdForLanguageChange on the main queue; all take one short lock, and
// batches are fed to the engine outside it, so capture never waits for the
// engine. Make it with std::make_shared.
class StartupAudioBuffer : public std::enable_shared_from_this<StartupAudioBuffer> {
public:
    static constexpr double kDefaultSecondsLimit = 12;
    static constexpr double kLanguageChangeSecondsLimit = 75;

    explicit StartupAudioBuffer(double secondsLimit = kDefaultSecondsLimit) : secondsLimit_(secondsLimit) {}

    // A buffer without frames or without a positive sample rate is ignored.
    void append(AudioBuffer buffer);

    // Feeds what is held to `input` on the caller's `feeder` thread, in
    // order, then makes it the live destination; returns once live. Throws
    // StartupAudioError when more audio arrived than the limit allowed.
    Task<void> connect(MainQueue& queue, SerialQueue& feeder, AudioInput input);

    // Holds audio again (up to 75 s) and returns the audio time appended so
    // far, in whole milliseconds.
    std::int64_t holdForLanguageChange();

private:
    void drainThenGoLive(const AudioInput& input);

    std::mutex lock_;
    double secondsLimit_;
    double elapsedSeconds_ = 0;
    std::vector<AudioBuffer> pending_;
    double seconds_ = 0;
    bool overflowed_ = false;
    std::optional<AudioInput> live_;
};

}  // namespace ondine
