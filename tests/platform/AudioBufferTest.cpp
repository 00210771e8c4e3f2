/*
 * Checks AudioBuffer and AudioFormat from outside. A buffer is built either empty with a frame
 * capacity or as its own copy of caller samples, then read back through bytes(block) and the typed
 * samples<T>(block) view. Planar formats keep one block per channel and interleaved ones a single
 * block, which decides which block indexes are valid. The frame length moves only within capacity,
 * and copies and assignments own their samples.
 */
#include "platform/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace ondine {
namespace {

using Type = AudioFormat::SampleType;

TEST(AudioBufferTest, NewBufferIsSilentAndLengthStaysWithinCapacity) {
    // Planar stereo, so there are two blocks; bytes(1) is empty because its size follows the frame
    // length, which is still zero.
    AudioBuffer buffer(AudioFormat{48000, 2, Type::float32, false}, 480);
    EXPECT_EQ(buffer.frameCapacity(), 480u);
    EXPECT_EQ(buffer.frameLength(), 0u);
    EXPECT_TRUE(buffer.bytes(1).empty());

    buffer.setFrameLength(480);
    for (std::uint32_t channel : {0u, 1u})
        for (float sample : buffer.samples<float>(channel)) ASSERT_EQ(sample, 0.0f);
    // 480 frames at 48000 Hz last 480 / 48000 = 0.01 seconds.
    EXPECT_DOUBLE_EQ(buffer.duration(), 0.01);
    // A length past capacity throws and keeps the old length of 480.
    EXPECT_THROW(buffer.setFrameLength(481), std::out_of_range);
    EXPECT_EQ(buffer.frameLength(), 480u);
    // Two planar channels give only blocks 0 and 1.
    EXPECT_THROW(buffer.bytes(2), std::out_of_range);
    // A sample rate of zero gives a duration of zero.
    EXPECT_EQ(AudioBuffer(AudioFormat{0, 1, Type::float32, false}, 10).duration(), 0.0);
}

TEST(AudioBufferTest, InterleavedCopyKeepsFramesTogether) {
    const std::vector<std::int16_t> frames = {1, -1, 2, -2, 3, -3};
    AudioBuffer buffer(AudioFormat{44100, 2, Type::int16, true}, frames.data(), 3);
    EXPECT_EQ(buffer.format().blockCount(), 1u);
    EXPECT_EQ(buffer.frameLength(), 3u);
    EXPECT_EQ(buffer.frameCapacity(), 3u);
    // All interleaved frames sit in block 0: 3 frames × 2 channels × 2 bytes = 12 bytes.
    ASSERT_EQ(buffer.bytes(0).size(), frames.size() * sizeof(std::int16_t));
    EXPECT_EQ(std::memcmp(buffer.bytes(0).data(), frames.data(), buffer.bytes(0).size()), 0);
    const auto samples = buffer.samples<std::int16_t>(0);
    EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.end()), frames);
    // The type asked for must match the format's sample type, so reading int16 samples as float
    // throws.
    EXPECT_THROW(buffer.samples<float>(0), std::invalid_argument);
}

TEST(AudioBufferTest, PlanarCopyIsChannelAfterChannelAndOwned) {
    std::vector<float> planar = {0.1f, 0.2f, 0.3f, -0.1f, -0.2f, -0.3f};
    // The pointer holds channel 0's three frames first, then channel 1's.
    AudioBuffer buffer(AudioFormat{16000, 2, Type::float32, false}, planar.data(), 3);
    planar.assign(planar.size(), 9.0f);  // the buffer holds its own copy

    const auto left = buffer.samples<float>(0);
    const auto right = buffer.samples<float>(1);
    EXPECT_EQ(std::vector<float>(left.begin(), left.end()), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(std::vector<float>(right.begin(), right.end()), (std::vector<float>{-0.1f, -0.2f, -0.3f}));

    // The copy has samples of its own, so writing 5.0 into buffer leaves the copy's 0.1 in place.
    AudioBuffer copy = buffer;
    buffer.samples<float>(0)[0] = 5.0f;
    EXPECT_EQ(copy.samples<float>(0)[0], 0.1f);
    EXPECT_EQ(copy.format(), buffer.format());
    EXPECT_EQ(copy.frameLength(), 3u);

    copy.setFrameLength(1);
    // Assignment carries over the copy's capacity of 3 and its shortened length of 1.
    buffer = copy;
    EXPECT_EQ(buffer.frameCapacity(), 3u);
    EXPECT_EQ(buffer.frameLength(), 1u);
    EXPECT_EQ(buffer.samples<float>(1)[0], -0.1f);
}

TEST(AudioBufferTest, TypedAccessMatchesEverySampleType) {
    const std::int32_t int32s[] = {7, -7};
    const double doubles[] = {0.25, -0.25};
    EXPECT_EQ(AudioBuffer(AudioFormat{8000, 1, Type::int32, false}, int32s, 2).samples<std::int32_t>(0)[1], -7);
    EXPECT_EQ(AudioBuffer(AudioFormat{8000, 1, Type::float64, false}, doubles, 2).samples<double>(0)[1], -0.25);
    // Two mono float64 frames take 2 × 8 = 16 bytes.
    EXPECT_EQ(AudioBuffer(AudioFormat{8000, 1, Type::float64, false}, doubles, 2).bytes(0).size(), 16u);
}

TEST(AudioBufferTest, FormatsAreEqualOnlyWhenAllFourPropertiesAre) {
    const AudioFormat base{48000, 2, Type::float32, true};
    EXPECT_EQ(base, (AudioFormat{48000, 2, Type::float32, true}));
    // mono16k is 16 kHz, one channel, float32, planar.
    EXPECT_EQ(AudioFormat::mono16k(), (AudioFormat{16000, 1, Type::float32, false}));
    const AudioFormat different[] = {{44100, 2, Type::float32, true},
                                     {48000, 1, Type::float32, true},
                                     {48000, 2, Type::int16, true},
                                     {48000, 2, Type::float32, false}};
    // Each entry differs from base in exactly one of the four properties.
    for (const AudioFormat& other : different) EXPECT_NE(base, other);
}

}  // namespace
}  // namespace ondine
