#include "session/StartupAudioBuffer.h"

#include <cmath>

namespace ondine {

namespace {
// Durations add up in floating point: 120 buffers of 0.1 s must still count
// as the 12 s they are, not a hair more.
constexpr double kTolerance = 1e-9;
}  // namespace

void StartupAudioBuffer::append(AudioBuffer buffer) {
    if (buffer.frameLength() == 0 || !(buffer.format().sampleRate > 0)) return;
    const double duration = buffer.duration();
    const std::lock_guard guard(lock_);
    elapsedSeconds_ += duration;
    if (live_) {
        // Under the lock, so no live buffer can overtake the last batch.
        (*live_)(buffer);
        return;
    }
    if (overflowed_) return;
    seconds_ += duration;
    if (seconds_ <= secondsLimit_ + kTolerance) pending_.push_back(std::move(buffer));
    else overflowed_ = true;
}

void StartupAudioBuffer::drainThenGoLive(const AudioInput& input) {
    while (true) {
        std::vector<AudioBuffer> batch;
        {
            const std::lock_guard guard(lock_);
            if (overflowed_) throw StartupAudioError();
            if (pending_.empty()) {
                live_ = input;
                return;
            }
            batch.swap(pending_);
            seconds_ = 0;
        }
        // Outside the lock: capture keeps appending meanwhile, and what it
        // appends forms the next batch.
        for (const AudioBuffer& buffer : batch) input(buffer);
    }
}

Task<void> StartupAudioBuffer::connect(MainQueue& queue, SerialQueue& feeder, AudioInput input) {
    auto self = shared_from_this();
    auto feeding = onWorker(queue, feeder, [self, input = std::move(input)] { self->drainThenGoLive(input); });
    co_await feeding;
}

std::int64_t StartupAudioBuffer::holdForLanguageChange() {
    const std::lock_guard guard(lock_);
    live_.reset();
    secondsLimit_ = kLanguageChangeSecondsLimit;
    return std::llround(elapsedSeconds_ * 1000);
}

}  // namespace ondine
