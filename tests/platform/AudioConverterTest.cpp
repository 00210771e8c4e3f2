#include "platform/AudioConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace ondine {
namespace {

using Type = AudioFormat::SampleType;
using Status = AudioConverter::OutputStatus;

// A buffer in `format` whose frame f, channel c holds `value(f, c)` (in -1…1).
AudioBuffer makeBuffer(const AudioFormat& format, std::uint32_t frames, const std::function<double(std::uint32_t, std::uint32_t)>& value) {
    AudioBuffer buffer(format, frames);
    buffer.setFrameLength(frames);
    const std::uint32_t channels = format.channelCount;
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::uint32_t block = format.interleaved ? 0 : c;
            const std::size_t index = format.interleaved ? std::size_t{f} * channels + c : f;
            const double v = value(f, c);
            switch (format.sampleType) {
            case Type::float32: buffer.samples<float>(block)[index] = static_cast<float>(v); break;
            case Type::float64: buffer.samples<double>(block)[index] = v; break;
            case Type::int16: buffer.samples<std::int16_t>(block)[index] = static_cast<std::int16_t>(std::lround(v * 32767)); break;
            case Type::int32: buffer.samples<std::int32_t>(block)[index] = static_cast<std::int32_t>(std::llround(v * 2147483647.0)); break;
            }
        }
    }
    return buffer;
}

// `seconds` of audio cut into buffers of `piece` frames; value(t, c) gives the
// sample at time t seconds on channel c.
std::vector<AudioBuffer> makeStream(const AudioFormat& format, double seconds, std::uint32_t piece,
                                    const std::function<double(double, std::uint32_t)>& value, double startTime = 0) {
    const auto total = static_cast<std::uint32_t>(std::lround(seconds * format.sampleRate));
    std::vector<AudioBuffer> buffers;
    for (std::uint32_t start = 0; start < total; start += piece) {
        buffers.push_back(makeBuffer(format, std::min(piece, total - start), [&](std::uint32_t f, std::uint32_t c) {
            return value(startTime + (start + f) / format.sampleRate, c);
        }));
    }
    return buffers;
}

// Hands each buffer to the converter once (then "nothing for now"), as the
// audio thread does, and collects the output; finally drains the stream.
struct Converted {
    std::vector<float> beforeDrain;
    std::vector<float> all;
};
Converted convertStream(AudioConverter& converter, const std::vector<AudioBuffer>& buffers, std::uint32_t outputCapacity) {
    Converted run;
    AudioBuffer output(AudioFormat::mono16k(), outputCapacity);
    const auto collect = [&] {
        const auto samples = output.samples<float>(0);
        run.all.insert(run.all.end(), samples.begin(), samples.end());
    };
    for (const AudioBuffer& buffer : buffers) {
        bool given = false;
        for (;;) {
            const auto result = converter.convert(output, [&](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
                status = given ? AudioConverter::InputStatus::noDataNow : AudioConverter::InputStatus::haveData;
                const AudioBuffer* next = given ? nullptr : &buffer;
                given = true;
                return next;
            });
            EXPECT_NE(result.status, Status::error) << result.errorDescription;
            collect();
            if (result.status != Status::haveData) break;
        }
    }
    run.beforeDrain = run.all;
    for (;;) {
        const auto result = converter.convert(output, [](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
            status = AudioConverter::InputStatus::endOfStream;
            return nullptr;
        });
        EXPECT_NE(result.status, Status::error) << result.errorDescription;
        collect();
        if (result.status != Status::haveData) {
            EXPECT_EQ(result.status, Status::endOfStream);
            break;
        }
    }
    return run;
}

double sine(double frequency, double amplitude, double t) {
    return amplitude * std::sin(2 * std::numbers::pi * frequency * t);
}

// Largest difference from `expected(t)` over output samples [from, to).
double maxError(const std::vector<float>& out, std::size_t from, std::size_t to, const std::function<double(double)>& expected) {
    double worst = 0;
    for (std::size_t n = from; n < to && n < out.size(); ++n) worst = std::max(worst, std::abs(out[n] - expected(n / 16000.0)));
    return worst;
}

TEST(AudioConverterTest, SixteenKilohertzMonoFloatPassesThroughUnchanged) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<float> input(16000);
    for (float& sample : input) sample = noise(random);
    std::vector<AudioBuffer> buffers;
    for (std::size_t start = 0; start < input.size(); start += 160)
        buffers.emplace_back(AudioFormat::mono16k(), input.data() + start, 160);

    AudioConverter converter;
    const Converted run = convertStream(converter, buffers, 100);  // smaller than a buffer: output resumes across calls
    EXPECT_EQ(run.beforeDrain, input);  // nothing is held back
    EXPECT_EQ(run.all, input);
}

struct SineCase {
    AudioFormat format;
};

std::string sineCaseName(const testing::TestParamInfo<SineCase>& param) {
    const AudioFormat& format = param.param.format;
    const char* types[] = {"float32", "float64", "int16", "int32"};
    return std::to_string(static_cast<int>(format.sampleRate)) + "Hz_" + std::to_string(format.channelCount) + "ch_" +
           types[static_cast<int>(format.sampleType)] + (format.interleaved ? "_interleaved" : "_planar");
}

class AudioConverterSineTest : public testing::TestWithParam<SineCase> {};

// A 1 kHz sine on every channel comes out as the same 1 kHz sine at 16 kHz:
// same length, same amplitude, and in phase from the first sample (no
// priming delay).
TEST_P(AudioConverterSineTest, OneKilohertzSineKeepsLengthAmplitudeAndPhase) {
    const AudioFormat format = GetParam().format;
    AudioConverter converter;
    const Converted run = convertStream(converter, makeStream(format, 1.0, 1024, [](double t, std::uint32_t) { return sine(1000, 0.5, t); }), 1500);
    EXPECT_NEAR(static_cast<double>(run.all.size()), 16000, 2);
    // The first and last few milliseconds border on silence inside the filter.
    EXPECT_LT(maxError(run.all, 80, 15920, [](double t) { return sine(1000, 0.5, t); }), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioConverterSineTest,
                         testing::Values(SineCase{{44100, 2, Type::float32, true}}, SineCase{{48000, 2, Type::int16, true}},
                                         SineCase{{8000, 1, Type::int16, false}}, SineCase{{22050, 1, Type::float64, false}},
                                         SineCase{{96000, 6, Type::int32, false}}, SineCase{{192000, 2, Type::float32, false}},
                                         SineCase{{16000, 2, Type::int16, true}}),
                         sineCaseName);

TEST(AudioConverterTest, DownMixIsTheAverageOfTheChannels) {
    AudioConverter converter;
    const Converted opposite = convertStream(
        converter, makeStream({44100, 2, Type::float32, true}, 0.5, 1024, [](double t, std::uint32_t c) { return (c == 0 ? 1 : -1) * sine(440, 0.8, t); }), 4096);
    ASSERT_NEAR(static_cast<double>(opposite.all.size()), 8000, 2);
    for (float sample : opposite.all) ASSERT_NEAR(sample, 0.0f, 1e-6f);

    converter.reset();
    const double levels[] = {0.3, 0.6, -0.3};
    const Converted average = convertStream(converter, makeStream({16000, 3, Type::float32, false}, 0.1, 256, [&](double, std::uint32_t c) { return levels[c]; }), 4096);
    ASSERT_EQ(average.all.size(), 1600u);
    for (float sample : average.all) ASSERT_NEAR(sample, 0.2f, 1e-6f);
}

TEST(AudioConverterTest, ConvertingInTinyPiecesEqualsConvertingAtOnce) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    const AudioFormat format{44100, 2, Type::float32, true};
    const AudioBuffer whole = makeBuffer(format, 22050, [&](std::uint32_t, std::uint32_t) { return noise(random); });
    std::vector<AudioBuffer> pieces;
    const auto interleaved = whole.samples<float>(0);
    for (std::uint32_t start = 0; start < whole.frameLength(); start += 10)
        pieces.emplace_back(format, interleaved.data() + std::size_t{start} * 2, std::min(10u, whole.frameLength() - start));

    AudioConverter atOnce;
    AudioConverter piecewise;
    const Converted expected = convertStream(atOnce, {whole}, 20000);
    const Converted actual = convertStream(piecewise, pieces, 7);
    ASSERT_EQ(actual.all.size(), expected.all.size());
    for (std::size_t n = 0; n < expected.all.size(); ++n) ASSERT_NEAR(actual.all[n], expected.all[n], 1e-5f) << "at " << n;
}

TEST(AudioConverterTest, EndOfStreamDrainsTheHeldBackTail) {
    AudioConverter converter;
    const auto wave = [](double t) { return sine(1000, 0.5, t); };
    const Converted run = convertStream(converter, makeStream({48000, 1, Type::float32, false}, 0.5, 1024, [&](double t, std::uint32_t) { return wave(t); }), 2048);
    EXPECT_LT(run.beforeDrain.size(), 7990u);  // the resampler's lookahead waits for more input
    EXPECT_NEAR(static_cast<double>(run.all.size()), 8000, 1);
    EXPECT_LT(maxError(run.all, run.beforeDrain.size(), 7980, wave), 0.01);  // the tail is the audio, not silence

    // The stream is over: no more input is asked for until a reset.
    AudioBuffer output(AudioFormat::mono16k(), 64);
    bool asked = false;
    const auto after = converter.convert(output, [&](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
        asked = true;
        status = AudioConverter::InputStatus::haveData;
        return nullptr;
    });
    EXPECT_EQ(after.status, Status::endOfStream);
    EXPECT_EQ(output.frameLength(), 0u);
    EXPECT_FALSE(asked);

    converter.reset();
    const Converted again = convertStream(converter, makeStream({48000, 1, Type::float32, false}, 0.1, 1024, [&](double t, std::uint32_t) { return wave(t); }), 2048);
    EXPECT_NEAR(static_cast<double>(again.all.size()), 1600, 1);
    EXPECT_LT(maxError(again.all, 40, 1560, wave), 0.01);
}

TEST(AudioConverterTest, FormatChangesMidStreamLoseNoAudio) {
    // One continuous tone, delivered in three formats one after another.
    const auto wave = [](double t) { return sine(500, 0.5, t); };
    const auto tone = [&](double t, std::uint32_t) { return wave(t); };
    std::vector<AudioBuffer> buffers = makeStream({48000, 2, Type::float32, true}, 0.5, 1024, tone);
    for (AudioBuffer& b : makeStream({44100, 1, Type::int16, false}, 0.5, 1024, tone, 0.5)) buffers.push_back(std::move(b));
    for (AudioBuffer& b : makeStream(AudioFormat::mono16k(), 0.25, 1024, tone, 1.0)) buffers.push_back(std::move(b));

    AudioConverter converter;
    const Converted run = convertStream(converter, buffers, 1500);
    EXPECT_NEAR(static_cast<double>(run.all.size()), 20000, 3);
    // Away from the joins, where each run starts and ends against silence, the tone is intact.
    EXPECT_LT(maxError(run.all, 80, 7920, wave), 0.01);
    EXPECT_LT(maxError(run.all, 8080, 15920, wave), 0.01);
    EXPECT_LT(maxError(run.all, 16080, 20000, wave), 0.01);
}

// Pieces of `whole` (interleaved float) of random sizes from 1 to `largest` frames.
std::vector<AudioBuffer> cutAtRandom(const AudioBuffer& whole, std::uint32_t largest, std::mt19937& random) {
    std::uniform_int_distribution<std::uint32_t> size(1, largest);
    const auto samples = whole.samples<float>(0);
    const std::uint32_t channels = whole.format().channelCount;
    std::vector<AudioBuffer> pieces;
    for (std::uint32_t start = 0; start < whole.frameLength();) {
        const std::uint32_t frames = std::min(size(random), whole.frameLength() - start);
        pieces.emplace_back(whole.format(), samples.data() + std::size_t{start} * channels, frames);
        start += frames;
    }
    return pieces;
}

std::vector<float> concatenated(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Rates that are whole multiples of 16 kHz take a path of their own: the
// output must not depend on how the input or the output is cut up, down to the bit.
TEST(AudioConverterTest, WholeFactorRatesGiveTheSameBitsHoweverTheAudioIsCut) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    for (double rate : {32000.0, 48000.0, 96000.0}) {
        const AudioFormat format{rate, 2, Type::float32, true};
        const AudioBuffer whole = makeBuffer(format, static_cast<std::uint32_t>(rate / 4) + 1, [&](std::uint32_t, std::uint32_t) { return noise(random); });
        AudioConverter atOnce;
        const Converted expected = convertStream(atOnce, {whole}, 20000);
        for (std::uint32_t largest : {5u, 700u, 4096u}) {
            AudioConverter piecewise;
            const Converted actual = convertStream(piecewise, cutAtRandom(whole, largest, random), largest % 97 + 1);
            EXPECT_EQ(actual.all, expected.all) << rate << " Hz in pieces of up to " << largest;
        }
    }
}

struct ToneCase {
    double rate;
    double frequency;
};

// A tone the speech band keeps comes out with its amplitude and in phase from
// the first sample; one above the new Nyquist limit of 8 kHz is filtered out
// rather than folded back into the speech band.
TEST(AudioConverterTest, WholeFactorRatesKeepTheSpeechBandAndSuppressWhatWouldAlias) {
    const ToneCase kept[] = {{48000, 100}, {48000, 3400}, {48000, 6900}, {32000, 6900}, {96000, 6900}};
    for (const ToneCase& tone : kept) {
        const auto wave = [&](double t) { return sine(tone.frequency, 0.5, t); };
        AudioConverter converter;
        const Converted run = convertStream(converter, makeStream({tone.rate, 1, Type::float32, false}, 0.25, 1024, [&](double t, std::uint32_t) { return wave(t); }), 1500);
        ASSERT_EQ(run.all.size(), 4000u);
        // 0.01 dB of ripple is about 0.0006 on an amplitude of 0.5; the filter's
        // reach (2 ms) at each end borders on silence.
        EXPECT_LT(maxError(run.all, 40, 3960, wave), 0.001) << tone.frequency << " Hz at " << tone.rate << " Hz";
    }
    const ToneCase removed[] = {{48000, 8000}, {48000, 8300}, {48000, 11000}, {48000, 15900}, {48000, 23000}, {32000, 8100}, {96000, 9000}, {96000, 40000}};
    for (const ToneCase& tone : removed) {
        AudioConverter converter;
        const Converted run = convertStream(converter, makeStream({tone.rate, 1, Type::float32, false}, 0.25, 1024, [&](double t, std::uint32_t) { return sine(tone.frequency, 0.5, t); }), 1500);
        ASSERT_EQ(run.all.size(), 4000u);
        // 60 dB below the tone's amplitude.
        EXPECT_LT(maxError(run.all, 40, 3960, [](double) { return 0.0; }), 0.0005) << tone.frequency << " Hz at " << tone.rate << " Hz";
    }
}

// The drained stream has as many samples as whole groups of `factor` input
// samples (what the general resampler gives, too), and only the filter's reach
// into the future waits for the end.
TEST(AudioConverterTest, WholeFactorRatesDrainToTheExpectedLength) {
    for (double rate : {32000.0, 48000.0, 96000.0}) {
        const auto factor = static_cast<std::uint32_t>(rate / 16000);
        for (std::uint32_t frames : {1u, factor - 1, factor, factor + 1, 200u, 24001u}) {
            AudioConverter converter;
            const Converted run = convertStream(converter, makeStream({rate, 1, Type::float32, false}, frames / rate, 512, [](double t, std::uint32_t) { return sine(440, 0.5, t); }), 333);
            EXPECT_EQ(run.all.size(), frames / factor) << frames << " frames at " << rate << " Hz";
            EXPECT_GE(run.beforeDrain.size() + 33, run.all.size()) << frames << " frames at " << rate << " Hz";
        }
    }
}

// A 48 kHz stream that switches to 44.1 kHz and back: each run is drained
// before the next starts from silence, so the whole equals the three parts
// converted on their own, and the tone goes on across the joins.
TEST(AudioConverterTest, SwitchingFromAWholeFactorRateAndBackLosesNothing) {
    const auto wave = [](double t) { return sine(700, 0.5, t); };
    const auto tone = [&](double t, std::uint32_t) { return wave(t); };
    const std::vector<AudioBuffer> first = makeStream({48000, 2, Type::float32, true}, 0.5, 1024, tone);
    const std::vector<AudioBuffer> second = makeStream({44100, 2, Type::int16, true}, 0.5, 1024, tone, 0.5);
    const std::vector<AudioBuffer> third = makeStream({48000, 2, Type::float32, true}, 0.5, 1024, tone, 1.0);
    std::vector<AudioBuffer> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end());

    AudioConverter converter;
    const Converted run = convertStream(converter, all, 1500);
    AudioConverter alone;
    const std::vector<float> firstAlone = convertStream(alone, first, 1500).all;
    alone.reset();
    const std::vector<float> secondAlone = convertStream(alone, second, 1500).all;
    alone.reset();
    const std::vector<float> thirdAlone = convertStream(alone, third, 1500).all;
    EXPECT_EQ(run.all, concatenated({firstAlone, secondAlone, thirdAlone}));
    ASSERT_EQ(firstAlone.size(), 8000u);
    EXPECT_NEAR(static_cast<double>(secondAlone.size()), 8000, 1);
    EXPECT_EQ(thirdAlone.size(), 8000u);
    EXPECT_LT(maxError(firstAlone, 40, 7960, wave), 0.001);
    EXPECT_LT(maxError(thirdAlone, 40, 7960, [&](double t) { return wave(1.0 + t); }), 0.001);
}

// A reset in the middle of a stream forgets the audio the filter held back.
TEST(AudioConverterTest, ResetMidStreamStartsAfresh) {
    const auto tone = [](double t, std::uint32_t) { return sine(1000, 0.5, t); };
    const std::vector<AudioBuffer> stream = makeStream({48000, 1, Type::float32, false}, 0.1, 1000, tone);
    AudioConverter fresh;
    const std::vector<float> expected = convertStream(fresh, stream, 512).all;

    AudioConverter converter;
    AudioBuffer output(AudioFormat::mono16k(), 64);
    const AudioBuffer other = makeBuffer({48000, 1, Type::float32, false}, 3000, [](std::uint32_t, std::uint32_t) { return 0.9; });
    bool given = false;
    converter.convert(output, [&](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
        status = given ? AudioConverter::InputStatus::noDataNow : AudioConverter::InputStatus::haveData;
        given = true;
        return &other;
    });
    converter.reset();
    EXPECT_EQ(convertStream(converter, stream, 512).all, expected);
}

TEST(AudioConverterTest, DataAnswerWithoutFramesCountsAsNothingForNow) {
    AudioConverter converter;
    AudioBuffer output(AudioFormat::mono16k(), 64);
    const AudioBuffer empty(AudioFormat::mono16k(), 64);
    int asked = 0;
    const auto result = converter.convert(output, [&](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
        status = AudioConverter::InputStatus::haveData;
        return ++asked == 1 ? nullptr : &empty;
    });
    EXPECT_EQ(result.status, Status::inputRanDry);
    EXPECT_EQ(asked, 1);
}

TEST(AudioConverterTest, UnconvertibleAudioIsReportedWithADescription) {
    const AudioFormat unusable[] = {{0, 1, Type::float32, false}, {10'000'000, 1, Type::float32, false}, {48000, 0, Type::float32, false}};
    for (const AudioFormat& format : unusable) {
        EXPECT_FALSE(AudioConverter::canConvert(format)) << format.sampleRate;
        AudioConverter converter;
        const AudioBuffer input(format, std::vector<float>(64).data(), 64);
        AudioBuffer output(AudioFormat::mono16k(), 64);
        const auto result = converter.convert(output, [&](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
            status = AudioConverter::InputStatus::haveData;
            return &input;
        });
        EXPECT_EQ(result.status, Status::error);
        EXPECT_FALSE(result.errorDescription.empty());
        EXPECT_EQ(result.errorDescription.back(), '.');
    }
    for (double rate : {8000.0, 11025.0, 192000.0}) EXPECT_TRUE(AudioConverter::canConvert({rate, 2, Type::int32, true}));

    AudioConverter converter;
    AudioBuffer stereoOutput(AudioFormat{16000, 2, Type::float32, false}, 64);
    EXPECT_EQ(converter.convert(stereoOutput, [](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
                   status = AudioConverter::InputStatus::noDataNow;
                   return nullptr;
               }).status,
              Status::error);
}

}  // namespace
}  // namespace ondine
