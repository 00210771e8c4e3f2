/*
 * Mixes buffers of four sample types, interleaved or planar, down to mono, cuts the mix into
 * frames of about 20 ms and counts how many trailing frames had a mean square at or below the
 * quiet level. feed checks the buffer, restarts the measure when the rate changes, then hands each
 * mixed sample to add. add keeps the open frame's sum and fill between calls, so frames span
 * buffer boundaries. quietSeconds and inPause only read that count.
 */
#include "speech/QuietMeter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>

namespace ondine {

namespace {

// One sample of channel `channel` at frame `frame`, scaled to [-1, 1].
template <class Sample>
float sampleAt(const AudioBuffer& buffer, std::uint32_t frame, std::uint32_t channel) {
    const AudioFormat& format = buffer.format();
    const std::span<const Sample> block =
        format.interleaved ? buffer.samples<Sample>(0) : buffer.samples<Sample>(channel);
    // Stereo interleaved, frame 3 of channel 1 sits at 3 * 2 + 1 = 7; a planar block is indexed by
    // frame alone.
    const std::size_t index = format.interleaved ? std::size_t{frame} * format.channelCount + channel : frame;
    const Sample value = block[index];
    if constexpr (std::is_same_v<Sample, std::int16_t>) {
        return static_cast<float>(value) / 32768.0f;
    } else if constexpr (std::is_same_v<Sample, std::int32_t>) {
        return static_cast<float>(static_cast<double>(value) / 2147483648.0);
    } else {
        return static_cast<float>(value);
    }
}

template <class Sample>
void mixInto(const AudioBuffer& buffer, const auto& add) {
    const std::uint32_t channels = buffer.format().channelCount;
    for (std::uint32_t frame = 0; frame < buffer.frameLength(); ++frame) {
        float mix = 0.0f;
        for (std::uint32_t channel = 0; channel < channels; ++channel) mix += sampleAt<Sample>(buffer, frame, channel);
        // Dividing by the channel count averages the channels, so 0.5 and -0.5 mix to 0.
        add(mix / static_cast<float>(channels));
    }
}

}  // namespace

void QuietMeter::feed(const AudioBuffer& buffer) {
    const AudioFormat& format = buffer.format();
    // Zero channels would make mixInto divide by zero; the negated test also turns away a NaN
    // rate.
    if (format.channelCount == 0 || !(format.sampleRate > 0) || buffer.frameLength() == 0) return;
    if (format.sampleRate != rate_) {
        // A new rate starts the measure afresh: frames of the old rate do not add up with the new.
        rate_ = format.sampleRate;
        // At 44.1 kHz a frame is 882 samples; the floor of one sample keeps very low rates from
        // making empty frames.
        frameLength_ = static_cast<std::uint32_t>(std::max(1.0, std::round(rate_ * kFrameSeconds)));
        sum_ = 0.0f;
        filled_ = 0;
        quietFrames_ = 0;
    }
    const auto add = [this](float sample) { this->add(sample, frameLength_); };
    switch (format.sampleType) {
    case AudioFormat::SampleType::float32: mixInto<float>(buffer, add); break;
    case AudioFormat::SampleType::float64: mixInto<double>(buffer, add); break;
    case AudioFormat::SampleType::int16: mixInto<std::int16_t>(buffer, add); break;
    case AudioFormat::SampleType::int32: mixInto<std::int32_t>(buffer, add); break;
    }
}

void QuietMeter::add(float sample, std::uint32_t frameLength) {
    sum_ += sample * sample;
    if (++filled_ < frameLength) return;
    const float energy = sum_ / static_cast<float>(frameLength);
    // One frame above the level resets the run; each quiet frame lengthens it.
    quietFrames_ = energy > kQuietEnergy ? 0 : quietFrames_ + 1;
    sum_ = 0.0f;
    filled_ = 0;
}

double QuietMeter::quietSeconds() const {
    if (!(rate_ > 0)) return 0.0;
    // Eight quiet frames of 320 samples at 16 kHz give 8 * 320 / 16000 = 0.16 s.
    return static_cast<double>(quietFrames_) * static_cast<double>(frameLength_) / rate_;
}

// The small margin lets a run such as 8 frames of 882 at 44.1 kHz count as 0.16 s despite
// rounding.
bool QuietMeter::inPause() const { return quietSeconds() >= kPauseSeconds - 1e-9; }

}  // namespace ondine
