#pragma once

#include <cstddef>
#include <cstdint>

namespace ondine {

// How PCM samples are laid out: rate, channels, sample type and whether the
// channels share one block of memory (interleaved, frame by frame) or each
// has its own block.
struct AudioFormat {
    enum class SampleType : std::uint8_t { float32, float64, int16, int32 };

    double sampleRate = 0;  // Hz
    std::uint32_t channelCount = 0;
    SampleType sampleType = SampleType::float32;
    bool interleaved = false;

    // What speech recognition consumes: 16 kHz, one channel, 32-bit float,
    // non-interleaved.
    static AudioFormat mono16k();

    std::size_t bytesPerSample() const;
    // Separately stored data blocks: one when interleaved, else one per channel.
    std::uint32_t blockCount() const { return interleaved ? (channelCount > 0 ? 1 : 0) : channelCount; }
    // Samples of one frame inside one block: all channels when interleaved, else one.
    std::uint32_t samplesPerBlockFrame() const { return interleaved ? channelCount : 1; }

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

}  // namespace ondine
