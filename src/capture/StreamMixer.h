#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ondine {

// Mixes several mono streams of one sample rate into one, as their audio
// arrives. Streams deliver at their own pace, so the mix goes as far as every
// stream has audio; a stream that falls more than `lagLimit` frames behind
// the others (a paused player, say) counts as silent for what it missed, so
// one stalled stream never holds up the rest. With one stream the audio
// passes straight through.
//
// Not thread-safe: the owner calls it from one thread at a time (the audio
// server's loop thread, or with its lock held).
class StreamMixer {
public:
    using Output = std::function<void(const float* samples, std::uint32_t frames)>;

    StreamMixer(std::uint32_t lagLimit, Output output);

    void addStream(std::uint32_t id);
    // Drops the stream and what it had not mixed yet.
    void removeStream(std::uint32_t id);
    bool hasStream(std::uint32_t id) const { return streams_.contains(id); }
    std::size_t streamCount() const { return streams_.size(); }

    // Audio of stream `id`; null `samples` stand for `frames` frames of silence.
    void push(std::uint32_t id, const float* samples, std::uint32_t frames);

private:
    void mixReady();

    std::uint32_t lagLimit_;
    Output output_;
    std::map<std::uint32_t, std::vector<float>> streams_;
    std::vector<float> mix_;
};

}  // namespace ondine
