#pragma once

#include "platform/AudioFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>

namespace ondine {

// A block of PCM audio that owns its samples: a format, a frame capacity and
// the number of frames in use (never above the capacity). Copies are deep, so
// a buffer can be handed from the audio thread to any other thread.
//
// Data is reached block by block (AudioFormat::blockCount): one block per
// channel, or a single block holding all channels frame by frame when the
// format is interleaved.
class AudioBuffer {
public:
    // Silent audio with room for `frameCapacity` frames and a frame length of 0.
    AudioBuffer(const AudioFormat& format, std::uint32_t frameCapacity);
    // A copy of `frameCount` frames laid out as `format` says (non-interleaved:
    // every channel's frames in turn, channel 0 first). Capacity and length
    // both become `frameCount`. Real-time audio threads call this, so it makes
    // exactly one allocation and one copy.
    AudioBuffer(const AudioFormat& format, const void* samples, std::uint32_t frameCount);

    AudioBuffer(const AudioBuffer& other);
    AudioBuffer& operator=(const AudioBuffer& other);
    AudioBuffer(AudioBuffer&&) noexcept = default;
    AudioBuffer& operator=(AudioBuffer&&) noexcept = default;
    ~AudioBuffer() = default;

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Throws std::out_of_range when `frames` is above the capacity.
    void setFrameLength(std::uint32_t frames);
    // Seconds of audio in use: frame length / sample rate (0 without a positive rate).
    double duration() const;

    // The bytes of the frames in use in data block `block`.
    std::span<std::byte> bytes(std::uint32_t block);
    std::span<const std::byte> bytes(std::uint32_t block) const;

    // The samples of the frames in use in data block `block`, typed. Throws
    // std::invalid_argument when `Sample` is not the format's sample type
    // (float, double, std::int16_t or std::int32_t).
    template <class Sample>
    std::span<Sample> samples(std::uint32_t block) {
        return typed<Sample>(bytes(block));
    }
    template <class Sample>
    std::span<const Sample> samples(std::uint32_t block) const {
        return typed<const Sample>(bytes(block));
    }

private:
    template <class Sample>
    std::span<Sample> typed(std::span<std::conditional_t<std::is_const_v<Sample>, const std::byte, std::byte>> raw) const {
        using Plain = std::remove_const_t<Sample>;
        constexpr AudioFormat::SampleType wanted = std::is_same_v<Plain, float>          ? AudioFormat::SampleType::float32
                                                   : std::is_same_v<Plain, double>       ? AudioFormat::SampleType::float64
                                                   : std::is_same_v<Plain, std::int16_t> ? AudioFormat::SampleType::int16
                                                                                         : AudioFormat::SampleType::int32;
        static_assert(std::is_same_v<Plain, float> || std::is_same_v<Plain, double> ||
                          std::is_same_v<Plain, std::int16_t> || std::is_same_v<Plain, std::int32_t>,
                      "samples are float, double, std::int16_t or std::int32_t");
        if (format_.sampleType != wanted) throw std::invalid_argument("the buffer holds samples of another type");
        // The storage comes from new std::byte[] (aligned for any sample type) and
        // every block starts at a multiple of the sample size.
        return {reinterpret_cast<Sample*>(raw.data()), raw.size() / sizeof(Sample)};
    }
    std::size_t blockBytes() const;  // one block's bytes at full capacity
    std::size_t totalBytes() const { return blockBytes() * format_.blockCount(); }
    std::size_t blockOffset(std::uint32_t block) const;  // throws for a block the format doesn't have
    std::size_t usedBytes() const;                        // one block's bytes of the frames in use

    AudioFormat format_;
    std::uint32_t frameCapacity_ = 0;
    std::uint32_t frameLength_ = 0;
    std::unique_ptr<std::byte[]> data_;
};

}  // namespace ondine
