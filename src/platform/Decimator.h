#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ondine {

// Lowers the sample rate of mono float audio by a whole factor (48 kHz to
// 16 kHz is a factor of 3) with a linear-phase low-pass FIR filter, computing
// only the samples it keeps.
//
// The filter is a Kaiser-windowed sinc, 64 × factor + 1 taps long (64 input
// samples per output sample, plus a centre tap). With the output at 16 kHz it
// is flat to 7 kHz within 0.01 dB and at least 64 dB down from 8 kHz, the new
// Nyquist limit, on, so what lies above folds back below the noise of speech
// recordings. The band from 7 to 8 kHz is all the room the filter has to fall,
// and that narrow a fall is what sets its length: at 48 taps per output
// sample it only reaches 37 dB.
//
// Output sample k is the filtered input at sample k × factor, so nothing is
// delayed; the audio counts as silence before its first sample. The filter
// reaches half its length into the future, so that much input waits until
// more arrives or finish() pads the end with silence. A stream of n samples
// gives n / factor samples (rounded down), the way the general resampler
// counts them. Output depends only on the samples, not on how they were cut
// into pieces.
//
// Once its buffer has grown to the largest piece it is given, it allocates
// no more.
class Decimator {
public:
    // `factor` ≥ 2. The band edges sit at fixed fractions of the output rate.
    explicit Decimator(std::uint32_t factor);

    std::uint32_t factor() const { return factor_; }
    const std::vector<float>& taps() const { return taps_; }

    // Appends input; nothing more may come after finish() until reset().
    void push(const float* samples, std::size_t count);
    // The end of the stream: the future the filter still needs is silence.
    void finish();
    // Writes up to `capacity` output samples that are ready and returns how many.
    std::size_t pull(float* out, std::size_t capacity);
    // Whether finish() was called and every output sample has been pulled.
    bool drained() const { return finished_ && produced_ == finalCount_; }

    // Back to the start of a new stream (the filter and buffer stay).
    void reset();

private:
    std::uint32_t factor_;
    std::size_t half_;            // taps on each side of the centre tap
    std::vector<float> taps_;     // 2 × half_ + 1, symmetric, summing to 1
    std::vector<float> history_;  // input from the next output's window start on
    std::size_t windowStart_ = 0; // index in history_ where the next output's window starts
    std::uint64_t received_ = 0;  // input samples pushed in this stream
    std::uint64_t produced_ = 0;  // output samples pulled in this stream
    std::uint64_t finalCount_ = 0;
    bool finished_ = false;
};

}  // namespace ondine
