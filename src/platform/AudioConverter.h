#pragma once

#include "platform/AudioBuffer.h"
#include "platform/AudioFormat.h"
#include "platform/Decimator.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SRC_STATE_tag;

namespace ondine {

// Turns PCM audio of any format into what speech recognition consumes:
// 16 kHz, mono (the average of the channels), 32-bit float, non-interleaved.
// Rates that are a whole multiple of 16 kHz (32, 48, 96 kHz …) go through a
// Decimator, which is several times faster than a general resampler; other
// rates go through libsamplerate.
//
// It streams: convert() pulls input through a callback until the output
// buffer is full or the callback has nothing more for now, and keeps whatever
// it could not deliver yet for the next call. The output is not delayed — its
// first sample is the input's first sample — so the resampler holds back the
// last few milliseconds until it sees more input or the end of the stream;
// answering endOfStream drains them. 16 kHz mono float input comes out sample
// for sample unchanged.
//
// Buffers may change format between calls. Audio at a new sample rate starts
// a new resampling run after the old one has been drained, so nothing is lost
// at the change.
//
// One caller at a time: the owner serialises calls (the speech input does so
// under its lock).
class AudioConverter {
public:
    enum class InputStatus { haveData, noDataNow, endOfStream };
    enum class OutputStatus {
        haveData,     // the output buffer is full; there may be more
        inputRanDry,  // the input had nothing more for now; the output holds what there was
        endOfStream,  // the input ended and the output holds the last of it (possibly nothing)
        error,        // see Result::errorDescription; the output holds what came before
    };
    struct Result {
        OutputStatus status = OutputStatus::haveData;
        std::string errorDescription;  // one sentence, for OutputStatus::error
    };

    // Asked for more input, with how many output frames are still wanted.
    // Sets `status`; with haveData it returns a buffer that must stay valid
    // until convert() returns (nullptr or an empty buffer counts as nothing
    // for now).
    using InputBlock = std::function<const AudioBuffer*(std::uint32_t framesWanted, InputStatus& status)>;

    AudioConverter();
    ~AudioConverter();
    AudioConverter(const AudioConverter&) = delete;
    AudioConverter& operator=(const AudioConverter&) = delete;

    // Whether buffers of `format` can be converted: at least one channel and a
    // sample rate from 62.5 Hz to 4.096 MHz (the resampler's ratio limit of 256).
    static bool canConvert(const AudioFormat& format);

    // Fills `output` (which must be in AudioFormat::mono16k()) from its start,
    // up to its capacity, and sets its frame length. Once endOfStream has been
    // reported, further calls report it again with nothing until reset().
    Result convert(AudioBuffer& output, const InputBlock& input);

    // Forgets all held audio and the end of the stream, ready for a new stream.
    void reset();

private:
    // Down-mixed audio at one input rate, waiting for the resampler.
    struct Stretch {
        double rate = 0;
        std::vector<float> samples;
        std::size_t used = 0;
        bool closed = false;  // no more audio joins it: it is drained to the end
    };
    struct ResamplerDeleter {
        void operator()(SRC_STATE_tag* state) const;
    };

    std::string take(const AudioBuffer& buffer);
    std::string deliver(float* out, std::uint32_t capacity, std::uint32_t& produced);

    std::deque<Stretch> stretches_;
    std::optional<Decimator> decimator_;  // for the run at the front, when its rate is a multiple of 16 kHz
    std::unique_ptr<SRC_STATE_tag, ResamplerDeleter> resampler_;
    double resamplerRate_ = 0;  // input rate of the run the resampler is in, 0 when fresh
    bool ended_ = false;
};

}  // namespace ondine
