#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/AudioBuffer.h"
#include "platform/AudioFormat.h"
#include "speech/QuietMeter.h"

namespace ondine {
namespace {

// A level (as a float amplitude) held for some seconds.
struct Span {
    float level;
    double seconds;
};

// The spans as buffers of `format`, `framesPerBuffer` frames each (the last
// one shorter), every channel carrying the same signal.
std::vector<AudioBuffer> render(const AudioFormat& format, const std::vector<Span>& spans, std::uint32_t framesPerBuffer) {
    std::vector<double> mono;
    for (const Span& span : spans) {
        const auto frames = static_cast<std::size_t>(std::lround(span.seconds * format.sampleRate));
        for (std::size_t i = 0; i < frames; ++i) mono.push_back(i % 2 == 0 ? span.level : -span.level);
    }
    std::vector<AudioBuffer> out;
    for (std::size_t start = 0; start < mono.size(); start += framesPerBuffer) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(framesPerBuffer, mono.size() - start));
        AudioBuffer buffer(format, frames);
        buffer.setFrameLength(frames);
        for (std::uint32_t block = 0; block < format.blockCount(); ++block) {
            const std::uint32_t perFrame = format.samplesPerBlockFrame();
            for (std::uint32_t i = 0; i < frames * perFrame; ++i) {
                const double value = mono[start + i / perFrame];
                switch (format.sampleType) {
                case AudioFormat::SampleType::float32: buffer.samples<float>(block)[i] = static_cast<float>(value); break;
                case AudioFormat::SampleType::float64: buffer.samples<double>(block)[i] = value; break;
                case AudioFormat::SampleType::int16:
                    buffer.samples<std::int16_t>(block)[i] = static_cast<std::int16_t>(std::lround(value * 32767.0));
                    break;
                case AudioFormat::SampleType::int32:
                    buffer.samples<std::int32_t>(block)[i] = static_cast<std::int32_t>(std::lround(value * 2147483647.0));
                    break;
                }
            }
        }
        out.push_back(std::move(buffer));
    }
    return out;
}

// A pause is 160 ms of frames whose mean square is at most 6e-6, the same
// however the audio is stored or chunked: a faint hiss counts as quiet, a
// quiet word does not, and a shorter gap is not a pause.
TEST(QuietMeter, findsPausesAlikeInEveryFormat) {
    struct Ending {
        const char* name;
        std::vector<Span> spans;
        bool pause;
    };
    const std::vector<Ending> endings = {
        {"speech then 200 ms of hiss", {{0.05f, 1.0}, {0.002f, 0.2}}, true},
        {"speech then 100 ms of silence", {{0.05f, 1.0}, {0.0f, 0.1}}, false},
        {"silence then a quiet word", {{0.0f, 1.0}, {0.004f, 0.2}}, false},
        {"a pause, then speech again", {{0.0f, 0.5}, {0.05f, 0.3}}, false},
    };
    struct Layout {
        AudioFormat format;
        std::uint32_t framesPerBuffer;
    };
    const std::vector<Layout> layouts = {
        {AudioFormat::mono16k(), 1600},
        {AudioFormat::mono16k(), 37},
        {AudioFormat{48000, 2, AudioFormat::SampleType::int16, true}, 1024},
        {AudioFormat{44100, 2, AudioFormat::SampleType::float32, false}, 512},
        {AudioFormat{44100, 1, AudioFormat::SampleType::int32, false}, 4410},
        {AudioFormat{22050, 1, AudioFormat::SampleType::float64, false}, 300},
    };
    for (const Ending& ending : endings) {
        for (const Layout& layout : layouts) {
            SCOPED_TRACE(std::string(ending.name) + " at " + std::to_string(layout.format.sampleRate) + " Hz, " +
                         std::to_string(layout.framesPerBuffer) + " frames a buffer");
            QuietMeter meter;
            for (const AudioBuffer& buffer : render(layout.format, ending.spans, layout.framesPerBuffer)) meter.feed(buffer);
            EXPECT_EQ(meter.inPause(), ending.pause) << meter.quietSeconds() << " s quiet";
        }
    }
}

}  // namespace
}  // namespace ondine
