#include "capture/StreamMixer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace ondine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StreamMixerTest : public ::testing::Test {
protected:
    std::vector<float> out;
    std::vector<std::uint32_t> chunks;
    StreamMixer mixer{4, [this](const float* s, std::uint32_t n) {
                          out.insert(out.end(), s, s + n);
                          chunks.push_back(n);
                      }};
};

TEST_F(StreamMixerTest, OneStreamPassesStraightThrough) {
    mixer.addStream(7);
    const float audio[] = {0.1f, 0.2f, 0.3f};
    mixer.push(7, audio, 3);
    EXPECT_THAT(out, ElementsAre(0.1f, 0.2f, 0.3f));
    mixer.push(8, audio, 3);  // a stream that is not part of the mix
    EXPECT_EQ(out.size(), 3u);
}

TEST_F(StreamMixerTest, StreamsAreSummedAsFarAsEveryOneHasAudio) {
    mixer.addStream(1);
    mixer.addStream(2);
    const float a[] = {1, 2, 3};
    const float b[] = {10, 20};
    mixer.push(1, a, 3);
    EXPECT_THAT(out, IsEmpty());  // stream 2 has not spoken yet
    mixer.push(2, b, 2);
    EXPECT_THAT(out, ElementsAre(11, 22));
    mixer.push(2, nullptr, 2);  // a gap in stream 2 is silence
    EXPECT_THAT(out, ElementsAre(11, 22, 3));
}

TEST_F(StreamMixerTest, AStalledStreamHoldsTheMixBackNoMoreThanTheLagLimit) {
    mixer.addStream(1);
    mixer.addStream(2);
    const float a[] = {1, 1, 1};
    mixer.push(1, a, 3);
    mixer.push(1, a, 3);  // 6 frames ahead of a silent stream: beyond the limit of 4
    EXPECT_THAT(out, ElementsAre(1, 1, 1, 1, 1, 1));
    const float b[] = {5};
    mixer.push(2, b, 1);  // it joins again from now on
    mixer.push(1, a, 1);
    EXPECT_THAT(out, ElementsAre(1, 1, 1, 1, 1, 1, 6));
}

TEST_F(StreamMixerTest, RemovingAStreamLetsTheOthersFlow) {
    mixer.addStream(1);
    mixer.addStream(2);
    const float a[] = {1, 2};
    mixer.push(1, a, 2);
    mixer.removeStream(2);
    EXPECT_THAT(out, ElementsAre(1, 2));
    EXPECT_EQ(mixer.streamCount(), 1u);
}

}  // namespace
}  // namespace ondine
