/*
 * Converts PCM buffers of any supported format into 16 kHz mono float for speech recognition,
 * holding over whatever does not fit. convert() alternates between deliver(), which drains held
 * audio into the output, and the input callback, whose buffers take() down-mixes and appends to a
 * deque of Stretches, one per run of a single input rate. deliver() works only on the front
 * Stretch and picks a plain copy at 16 kHz, the Decimator for whole multiples of 16 kHz, or
 * libsamplerate for other rates. A Stretch leaves the deque only once it is closed and fully
 * drained, so the decimator and resampler state always belong to the front run. endOfStream closes
 * the last Stretch and sets ended_, and later loops keep draining its tail.
 */
#include "platform/AudioConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ondine {
namespace {

constexpr double targetRate = 16000.0;

// Medium quality keeps speech clean up to the new Nyquist limit at a cost far
// below real time, which matters because conversion runs on the audio thread.
constexpr int resamplerType = SRC_SINC_MEDIUM_QUALITY;

// Integer samples are scaled into [-1, 1): int16 -32768 becomes -1.0 and 32767 becomes about
// 0.99997.
float toFloat(float sample) { return sample; }
float toFloat(double sample) { return static_cast<float>(sample); }
float toFloat(std::int16_t sample) { return static_cast<float>(sample) * (1.0f / 32768.0f); }
// The int32 range is scaled in double and rounded to float once at the end.
float toFloat(std::int32_t sample) { return static_cast<float>(static_cast<double>(sample) * (1.0 / 2147483648.0)); }

// Writes the average of the buffer's channels, frame by frame, to `out`.
template <class Sample>
void downMix(const AudioBuffer& buffer, float* out) {
    const AudioFormat& format = buffer.format();
    const std::uint32_t frames = buffer.frameLength();
    const std::uint32_t channels = format.channelCount;
    if (channels == 1) {
        const auto in = buffer.samples<Sample>(0);
        for (std::uint32_t f = 0; f < frames; ++f) out[f] = toFloat(in[f]);
        return;
    }
    // Averaging, not summing, keeps the mix in range: stereo samples 0.8 and 0.4 give 0.6.
    const float scale = 1.0f / static_cast<float>(channels);
    if (format.interleaved) {
        const auto in = buffer.samples<Sample>(0);
        for (std::uint32_t f = 0; f < frames; ++f) {
            // In interleaved data frame f starts at sample f × channels.
            const Sample* frame = in.data() + static_cast<std::size_t>(f) * channels;
            float sum = 0;
            for (std::uint32_t c = 0; c < channels; ++c) sum += toFloat(frame[c]);
            out[f] = sum * scale;
        }
        return;
    }
    // Channel by channel keeps each pass over contiguous memory.
    std::fill(out, out + frames, 0.0f);
    for (std::uint32_t c = 0; c < channels; ++c) {
        const auto in = buffer.samples<Sample>(c);
        for (std::uint32_t f = 0; f < frames; ++f) out[f] += toFloat(in[f]);
    }
    for (std::uint32_t f = 0; f < frames; ++f) out[f] *= scale;
}

// The whole factor by which `rate` is above the target rate, or 0 when it is
// not a whole multiple of it (or not above it).
std::uint32_t wholeFactor(double rate) {
    // For example 48000 gives 3 and 32000 gives 2, while 44100 (2.75625) gives 0. 16000 gives 1,
    // which fails the factor >= 2 test because the plain copy handles it.
    const double factor = rate / targetRate;
    return factor >= 2 && factor == std::floor(factor) ? static_cast<std::uint32_t>(factor) : 0;
}

}  // namespace

// Frees the libsamplerate state when the unique_ptr lets go of it.
void AudioConverter::ResamplerDeleter::operator()(SRC_STATE_tag* state) const {
    src_delete(state);
}

AudioConverter::AudioConverter() = default;
AudioConverter::~AudioConverter() = default;

bool AudioConverter::canConvert(const AudioFormat& format) {
    // The finite and positive checks run first, so the ratio handed to libsamplerate is never
    // infinite or NaN.
    return format.channelCount > 0 && std::isfinite(format.sampleRate) && format.sampleRate > 0 &&
           src_is_valid_ratio(targetRate / format.sampleRate) != 0;
}

// Setting resamplerRate_ to 0 makes the next resampling pass set its ratio again.
void AudioConverter::reset() {
    stretches_.clear();
    if (decimator_) decimator_->reset();
    if (resampler_) src_reset(resampler_.get());
    resamplerRate_ = 0;
    ended_ = false;
}

AudioConverter::Result AudioConverter::convert(AudioBuffer& output, const InputBlock& input) {
    if (output.format() != AudioFormat::mono16k())
        return {OutputStatus::error, "The converted audio needs a 16 kHz mono 32-bit float output buffer."};
    const std::uint32_t capacity = output.frameCapacity();
    if (capacity == 0) return {OutputStatus::error, "The converted audio needs an output buffer with room for at least one frame."};
    // The frame length is raised to the full capacity so that the sample span covers every slot;
    // finish() lowers it to what was written.
    output.setFrameLength(capacity);
    float* out = output.samples<float>(0).data();
    std::uint32_t produced = 0;
    // Each return goes through this lambda, so even on error the output's frame length matches the
    // frames already written.
    const auto finish = [&](OutputStatus status, std::string error = {}) {
        output.setFrameLength(produced);
        return Result{status, std::move(error)};
    };

    for (;;) {
        // Held audio is delivered before any new input is asked for, so audio from earlier calls
        // comes out first.
        if (std::string error = deliver(out, capacity, produced); !error.empty())
            return finish(OutputStatus::error, std::move(error));
        if (produced == capacity) return finish(OutputStatus::haveData);
        // This check follows deliver(), so held audio goes out before endOfStream is reported.
        if (ended_) return finish(OutputStatus::endOfStream);

        InputStatus status = InputStatus::noDataNow;
        // The callback is told how many output frames are still wanted, not how many input frames
        // would fill them.
        const AudioBuffer* buffer = input(capacity - produced, status);
        switch (status) {
        case InputStatus::haveData:
            // An answer without frames would have us ask again forever.
            if (buffer == nullptr || buffer->frameLength() == 0) return finish(OutputStatus::inputRanDry);
            if (std::string error = take(*buffer); !error.empty()) return finish(OutputStatus::error, std::move(error));
            break;
        case InputStatus::noDataNow:
            return finish(OutputStatus::inputRanDry);
        case InputStatus::endOfStream:
            // Closing the last run lets deliver() flush its tail through the decimator's finish()
            // or the resampler's end_of_input.
            if (!stretches_.empty()) stretches_.back().closed = true;
            ended_ = true;
            // Looping back to deliver() drains the now closed run.
            break;
        }
    }
}

std::string AudioConverter::take(const AudioBuffer& buffer) {
    const AudioFormat& format = buffer.format();
    if (!canConvert(format)) {
        if (format.channelCount == 0) return "Audio without channels can’t be converted for speech recognition.";
        char rate[32];
        // %.10g prints the rate without trailing zeros, for example 44100 or 0.5.
        std::snprintf(rate, sizeof rate, "%.10g", format.sampleRate);
        return std::string("Audio at a sample rate of ") + rate + " Hz can’t be converted for speech recognition.";
    }
    const std::uint32_t frames = buffer.frameLength();
    // Returning before any run is opened keeps an empty buffer from splitting the current run.
    if (frames == 0) return {};

    // A new rate starts a new run; the one before it is drained first, so its
    // last milliseconds come out ahead of the new audio rather than being lost.
    if (stretches_.empty() || stretches_.back().closed || stretches_.back().rate != format.sampleRate) {
        if (!stretches_.empty()) stretches_.back().closed = true;
        stretches_.push_back(Stretch{format.sampleRate, {}, 0, false});
    }
    Stretch& stretch = stretches_.back();
    // The consumed prefix is dropped once it is at least half the vector, so erasing stays cheap
    // overall: with 1000 samples and used at 600, 600 are erased and 400 stay.
    if (stretch.used > 0 && stretch.used >= stretch.samples.size() / 2) {
        stretch.samples.erase(stretch.samples.begin(), stretch.samples.begin() + static_cast<std::ptrdiff_t>(stretch.used));
        stretch.used = 0;
    }
    const std::size_t start = stretch.samples.size();
    // Down-mixing leaves one mono sample per input frame.
    stretch.samples.resize(start + frames);
    float* out = stretch.samples.data() + start;
    switch (format.sampleType) {
    case AudioFormat::SampleType::float32: downMix<float>(buffer, out); break;
    case AudioFormat::SampleType::float64: downMix<double>(buffer, out); break;
    case AudioFormat::SampleType::int16: downMix<std::int16_t>(buffer, out); break;
    case AudioFormat::SampleType::int32: downMix<std::int32_t>(buffer, out); break;
    }
    return {};
}

// Fills out from index produced up to capacity using the front run, and returns an error sentence
// or an empty string. produced is updated in place, so frames written before an error still count.
std::string AudioConverter::deliver(float* out, std::uint32_t capacity, std::uint32_t& produced) {
    while (produced < capacity && !stretches_.empty()) {
        Stretch& stretch = stretches_.front();
        const std::size_t available = stretch.samples.size() - stretch.used;

        // Only a rate of exactly 16000 is copied sample for sample.
        if (stretch.rate == targetRate) {
            const std::size_t count = std::min<std::size_t>(available, capacity - produced);
            std::memcpy(out + produced, stretch.samples.data() + stretch.used, count * sizeof(float));
            stretch.used += count;
            produced += static_cast<std::uint32_t>(count);
            // Samples remain only when the output is full, and the loop condition then ends the
            // loop.
            if (stretch.used < stretch.samples.size()) continue;
            if (stretch.closed) {
                stretches_.pop_front();
                continue;
            }
            // The open run stays at the front but empty, so the next take() appends to it.
            stretch.samples.clear();
            stretch.used = 0;
            break;
        }

        if (const std::uint32_t factor = wholeFactor(stretch.rate); factor != 0) {
            // A change of factor, for example from a 48 kHz run to a 32 kHz run, replaces the
            // decimator.
            if (!decimator_ || decimator_->factor() != factor) decimator_.emplace(factor);
            // All remaining input is pushed at once, whatever room the output has left, so the
            // run's vector can be emptied.
            if (available > 0) decimator_->push(stretch.samples.data() + stretch.used, available);
            stretch.samples.clear();
            stretch.used = 0;
            // finish() is called only for a closed run, so its tail is flushed through the filter.
            if (stretch.closed) decimator_->finish();
            produced += static_cast<std::uint32_t>(decimator_->pull(out + produced, capacity - produced));
            if (decimator_->drained()) {
                // The next run starts from silence.
                stretches_.pop_front();
                decimator_->reset();
                continue;
            }
            // Either the output is full or the decimator waits for more input.
            if (!stretch.closed) break;
            continue;
        }

        // The resampler is created on first use, with one channel, and then reused for every later
        // run.
        if (!resampler_) {
            int error = 0;
            resampler_.reset(src_new(resamplerType, 1, &error));
            if (!resampler_) return std::string("The audio resampler could not be created (") + src_strerror(error) + ").";
        }
        const double ratio = targetRate / stretch.rate;
        // The ratio is set only when the rate changes: for 44100 Hz it is 16000 / 44100, about
        // 0.363.
        if (resamplerRate_ != stretch.rate) {
            src_set_ratio(resampler_.get(), ratio);
            resamplerRate_ = stretch.rate;
        }
        SRC_DATA data{};
        data.data_in = stretch.samples.data() + stretch.used;
        data.input_frames = static_cast<long>(available);
        data.data_out = out + produced;
        data.output_frames = static_cast<long>(capacity - produced);
        // end_of_input tells libsamplerate to flush its held lookahead, which happens only for a
        // closed run.
        data.end_of_input = stretch.closed ? 1 : 0;
        data.src_ratio = ratio;
        if (const int error = src_process(resampler_.get(), &data); error != 0)
            return std::string("The audio could not be resampled (") + src_strerror(error) + ").";
        // Both counters advance by exactly what libsamplerate consumed and generated in this pass.
        stretch.used += static_cast<std::size_t>(data.input_frames_used);
        produced += static_cast<std::uint32_t>(data.output_frames_gen);

        if (stretch.used < stretch.samples.size()) {
            // Input is left only when the output is full.
            if (data.input_frames_used == 0 && data.output_frames_gen == 0) break;
            continue;
        }
        if (!stretch.closed) {
            // Everything is inside the resampler, which keeps the lookahead it
            // needs until more audio or the end arrives.
            stretch.samples.clear();
            stretch.used = 0;
            break;
        }
        // A closed run whose input is all consumed can still give more tail on the next pass, so
        // only a pass that generates nothing counts as drained.
        if (data.output_frames_gen == 0) {
            // Drained: the next run starts from silence at its own rate.
            stretches_.pop_front();
            src_reset(resampler_.get());
            // A fresh resampler has no rate, so the next run sets its own ratio.
            resamplerRate_ = 0;
        }
    }
    return {};
}

}  // namespace ondine
