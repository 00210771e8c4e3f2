#pragma once

#include "platform/AudioBuffer.h"
#include "platform/AudioConverter.h"
#include "platform/AudioFormat.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace ondine::bench {

// Stereo float audio as the audio server delivers it: interleaved buffers of
// `framesPerBuffer` frames, a 440 Hz tone on the left and 1250 Hz on the right,
// enough buffers for just over `seconds` seconds.
inline std::vector<AudioBuffer> stereoToneBuffers(double rate, double seconds, std::uint32_t framesPerBuffer = 1024) {
    const AudioFormat format{rate, 2, AudioFormat::SampleType::float32, true};
    const auto buffers = static_cast<std::uint32_t>(seconds * rate / framesPerBuffer) + 1;
    std::vector<AudioBuffer> captured;
    std::vector<float> interleaved(framesPerBuffer * 2);
    for (std::uint32_t b = 0; b < buffers; ++b) {
        for (std::uint32_t f = 0; f < framesPerBuffer; ++f) {
            const double t = (b * framesPerBuffer + f) / rate;
            interleaved[f * 2] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t));
            interleaved[f * 2 + 1] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 1250 * t));
        }
        captured.emplace_back(format, interleaved.data(), framesPerBuffer);
    }
    return captured;
}

// Converts one captured buffer the way the engine's input does: the buffer is
// handed over once, then "nothing more for now".
inline AudioConverter::Result convertOne(AudioConverter& converter, AudioBuffer& output, const AudioBuffer& buffer) {
    bool given = false;
    return converter.convert(output, [&](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
        status = given ? AudioConverter::InputStatus::noDataNow : AudioConverter::InputStatus::haveData;
        const AudioBuffer* next = given ? nullptr : &buffer;
        given = true;
        return next;
    });
}

}  // namespace ondine::bench
