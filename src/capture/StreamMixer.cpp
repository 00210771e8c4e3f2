/*
 * Sums per-stream float queues into one output as far as every stream has audio, or further when
 * one stream lags by more than lagLimit_ frames, and then pads that stream with zeros.
 */
#include "capture/StreamMixer.h"

#include <algorithm>
#include <cstdint>

namespace ondine {

StreamMixer::StreamMixer(std::uint32_t lagLimit, Output output) : lagLimit_(lagLimit), output_(std::move(output)) {}

void StreamMixer::addStream(std::uint32_t id) {
    auto& pending = streams_[id];
    // Reserves room for twice the lag limit, the size a queue can reach before the lag rule
    // flushes it.
    pending.reserve(2 * static_cast<std::size_t>(lagLimit_));
}

void StreamMixer::removeStream(std::uint32_t id) {
    // Removing a stream can end the wait for it, so the others are mixed at once.
    if (streams_.erase(id) > 0) mixReady();
}

void StreamMixer::push(std::uint32_t id, const float* samples, std::uint32_t frames) {
    const auto found = streams_.find(id);
    if (found == streams_.end() || frames == 0) return;
    auto& pending = found->second;
    if (samples) pending.insert(pending.end(), samples, samples + frames);
    else pending.resize(pending.size() + frames, 0.0f);
    mixReady();
}

void StreamMixer::mixReady() {
    if (streams_.empty()) return;
    std::size_t ready = SIZE_MAX;
    std::size_t longest = 0;
    for (const auto& [id, pending] : streams_) {
        ready = std::min(ready, pending.size());
        longest = std::max(longest, pending.size());
    }
    // A stream this far behind has missed that audio: mix everything there
    // is and let it join again from now on.
    if (longest > lagLimit_) ready = longest;
    if (ready == 0) return;

    if (streams_.size() == 1) {
        auto& only = streams_.begin()->second;
        // A single stream is passed on without being copied into mix_ first.
        output_(only.data(), static_cast<std::uint32_t>(ready));
        only.erase(only.begin(), only.begin() + static_cast<std::ptrdiff_t>(ready));
        return;
    }
    mix_.assign(ready, 0.0f);
    for (auto& [id, pending] : streams_) {
        const std::size_t available = std::min(ready, pending.size());
        // Each stream adds only what it has, so past its end mix_ keeps the zeros set by assign.
        for (std::size_t i = 0; i < available; ++i) mix_[i] += pending[i];
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(available));
    }
    output_(mix_.data(), static_cast<std::uint32_t>(ready));
}

}  // namespace ondine
