/*
 * Allocates and copies the sample storage of an AudioBuffer: one contiguous array holding every
 * data block at full capacity, block after block. Sizes come from the format's samples per block
 * frame, bytes per sample and block count. The byte views cover only the frames in use, starting
 * at their block's offset.
 */
#include "platform/AudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ondine {
namespace {

// Bytes of one data block of `frames` frames, refusing sizes no allocation could hold.
std::size_t blockSize(const AudioFormat& format, std::uint32_t frames) {
    const std::uint64_t frameBytes = std::uint64_t{format.samplesPerBlockFrame()} * format.bytesPerSample();
    const std::uint64_t blocks = std::max<std::uint64_t>(format.blockCount(), 1);
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    // The limit test divides rather than multiplies, so frames × frame bytes × blocks is checked
    // against the largest object size without itself overflowing. A zero frame size skips the test
    // and gives 0.
    if (frameBytes > 0 && frames > limit / frameBytes / blocks)
        throw std::length_error("an audio buffer of that size cannot be allocated");
    return static_cast<std::size_t>(frames * frameBytes);
}

}  // namespace

AudioBuffer::AudioBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    // make_unique value-initialises the bytes, so the new buffer starts as all zeros.
    data_ = std::make_unique<std::byte[]>(blockSize(format_, frameCapacity_) * format_.blockCount());
}

AudioBuffer::AudioBuffer(const AudioFormat& format, const void* samples, std::uint32_t frameCount)
    : format_(format), frameCapacity_(frameCount), frameLength_(frameCount) {
    const std::size_t size = blockSize(format_, frameCount) * format_.blockCount();
    data_ = std::make_unique_for_overwrite<std::byte[]>(size);
    // A zero size skips memcpy, so `samples` may then be null.
    if (size > 0) std::memcpy(data_.get(), samples, size);
}

AudioBuffer::AudioBuffer(const AudioBuffer& other)
    : format_(other.format_), frameCapacity_(other.frameCapacity_), frameLength_(other.frameLength_) {
    const std::size_t size = totalBytes();
    data_ = std::make_unique_for_overwrite<std::byte[]>(size);
    if (size > 0) std::memcpy(data_.get(), other.data_.get(), size);
}

AudioBuffer& AudioBuffer::operator=(const AudioBuffer& other) {
    // Copies into a temporary first and then moves it in, so a failed allocation leaves this
    // buffer as it was.
    if (this != &other) *this = AudioBuffer(other);
    return *this;
}

void AudioBuffer::setFrameLength(std::uint32_t frames) {
    if (frames > frameCapacity_) throw std::out_of_range("an audio buffer's frame length cannot exceed its capacity");
    frameLength_ = frames;
}

double AudioBuffer::duration() const {
    return format_.sampleRate > 0 ? frameLength_ / format_.sampleRate : 0.0;
}

std::size_t AudioBuffer::blockBytes() const {
    return static_cast<std::size_t>(frameCapacity_) * format_.samplesPerBlockFrame() * format_.bytesPerSample();
}

std::size_t AudioBuffer::blockOffset(std::uint32_t block) const {
    if (block >= format_.blockCount()) throw std::out_of_range("the audio buffer has no such data block");
    // Block `block` starts after `block` full-capacity blocks, so changing the frame length never
    // moves a block.
    return block * blockBytes();
}

std::size_t AudioBuffer::usedBytes() const {
    return static_cast<std::size_t>(frameLength_) * format_.samplesPerBlockFrame() * format_.bytesPerSample();
}

std::span<std::byte> AudioBuffer::bytes(std::uint32_t block) {
    return {data_.get() + blockOffset(block), usedBytes()};
}

std::span<const std::byte> AudioBuffer::bytes(std::uint32_t block) const {
    return {data_.get() + blockOffset(block), usedBytes()};
}

}  // namespace ondine
