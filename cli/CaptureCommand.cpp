/*
 * Records one audio source into a 16-bit WAV file for the capture command. The options are
 * checked, then capture starts on a loop queue. The audio threads queue their buffers in a
 * Recording, and every 100 ms the main loop converts them to 16 kHz mono floats. This goes on
 * until the length passes, Ctrl-C sets the flag or capture reports an error. Once the loop quits,
 * the converter is drained, the samples are written through an atomic file write, and one line
 * gives the length heard, the wall time and the peak level.
 */
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "UsageError.h"
#include "capture/AudioCapture.h"
#include "platform/AtomicFile.h"
#include "platform/AudioConverter.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"

namespace ondine::cli {

namespace {

using namespace std::chrono_literals;

// The upper bound for --seconds; the usage message in secondsGiven quotes the same 3600, so the
// two change together.
constexpr double kMaximumSeconds = 3600;

// Without --seconds a recording lasts 5 seconds. The whole text must be a number: "2.5" gives 2.5,
// while "2.5s" leaves end short of the text's end and is refused, as are 0, negative values and
// NaN, which fails !(seconds > 0) where seconds <= 0 would let it pass.
double secondsGiven(const std::optional<std::string>& text) {
    if (!text) return 5;
    double seconds = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (error != std::errc() || end != text->data() + text->size() || !(seconds > 0) || seconds > kMaximumSeconds) {
        throw UsageError("--seconds takes a number of seconds above 0 and at most 3600.");
    }
    return seconds;
}

// The audio threads hand buffers over here; the main loop converts them.
class Recording {
public:
    // Called on the audio threads; the lock is held only while the buffer is appended, so capture
    // never waits for a conversion to finish.
    void add(AudioBuffer buffer) {
        const std::lock_guard guard(lock_);
        waiting_.push_back(std::move(buffer));
    }
    // Converts what arrived so far to 16 kHz mono; `last` drains the converter.
    std::optional<std::string> convert(bool last) {
        // Everything queued so far is swapped out under the lock and the lock is released at once,
        // so audio threads keep adding while this call converts.
        std::deque<AudioBuffer> arrived;
        {
            const std::lock_guard guard(lock_);
            arrived.swap(waiting_);
        }
        // Every buffer stays alive until the conversion is over.
        std::size_t next = 0;
        // Output comes in chunks of up to 4096 frames; the loop asks again as long as the
        // converter reports that it filled the chunk with data.
        AudioBuffer output(AudioFormat::mono16k(), 4096);
        while (true) {
            const auto result = converter_.convert(output, [&](std::uint32_t, AudioConverter::InputStatus& status) -> const AudioBuffer* {
                if (next < arrived.size()) {
                    status = AudioConverter::InputStatus::haveData;
                    return &arrived[next++];
                }
                // With no buffers left the converter is told to wait for more during the
                // recording, or, when last is set, that the stream has ended so it gives out what
                // it still holds.
                status = last ? AudioConverter::InputStatus::endOfStream : AudioConverter::InputStatus::noDataNow;
                return nullptr;
            });
            // The chunk's samples are appended before the status is checked, so output that came
            // with an error or a final status is kept too.
            const auto samples = output.samples<float>(0);
            samples_.insert(samples_.end(), samples.begin(), samples.end());
            if (result.status == AudioConverter::OutputStatus::error) return result.errorDescription;
            // Any status other than haveData or error ends this call with no failure; the next
            // call resumes with the same converter_.
            if (result.status != AudioConverter::OutputStatus::haveData) return std::nullopt;
        }
    }
    const std::vector<float>& samples() const { return samples_; }

private:
    std::mutex lock_;
    std::deque<AudioBuffer> waiting_;
    AudioConverter converter_;
    std::vector<float> samples_;
};

// A 16-bit PCM WAV file of 16 kHz mono samples.
std::string wavBytes(const std::vector<float>& samples) {
    // Two bytes per sample. The 3600-second limit gives at most 57,600,000 samples, 115,200,000
    // bytes, which fits the 32-bit size fields of the header.
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string bytes;
    bytes.reserve(44 + dataBytes);
    // Appends value little-endian in size bytes, as RIFF stores numbers: put(16000, 4) adds 0x80,
    // 0x3E, 0x00, 0x00.
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    bytes += "RIFF";
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // sample data, the 44-byte header minus "RIFF" and this field.
    put(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    // The fmt chunk's body is the 16 bytes of the six fields below.
    put(16, 4);
    put(1, 2);          // PCM
    put(1, 2);          // one channel
    put(16000, 4);      // frames per second
    put(16000 * 2, 4);  // bytes per second
    put(2, 2);          // bytes per frame
    put(16, 2);         // bits per sample
    bytes += "data";
    put(dataBytes, 4);
    for (const float sample : samples) {
        // Samples beyond full scale are clamped before scaling, so 1.2 becomes 32767 rather than
        // wrapping; -1 gives -32767, and the cast to uint16 keeps its two's-complement bits
        // (0x8001) for put.
        const auto value = static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        put(static_cast<std::uint16_t>(value), 2);
    }
    return bytes;
}

// Formats value with a fixed count of decimals: fixed(4.5, 2) gives "4.50".
std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Written by the SIGINT handler and read by the record loop; being atomic, the handler's write is
// seen by the loop on the main thread.
std::atomic<bool> interrupted{false};

// Shared by the record task and run: failure keeps only the first error, and recordedSeconds is
// the wall time from the start of capture to the end of the loop.
struct Run {
    std::optional<std::string> failure;
    double recordedSeconds = 0;
    bool done = false;
};

// Runs on the main loop. It starts capture, then polls in steps of at most 100 ms, converting what
// arrived, until the length passes, Ctrl-C or a failure. Capture is then stopped in every case but
// cancellation, and the queue is quit so run can go on.
Task<void> record(LoopQueue& queue, AudioCapture& capture, AudioSourceChoice source, double seconds, Recording& recording,
                  Run& run) {
    try {
        auto starting = capture.start(
            source.source, source.application, [&recording](AudioBuffer buffer) { recording.add(std::move(buffer)); },
            [&run](const std::string& message) {
                // Only the first error reported by capture is kept.
                if (!run.failure) run.failure = message;
            });
        co_await std::move(starting);
        const Duration begin = queue.now();
        const auto length = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
        while (!run.failure && !interrupted && queue.now() - begin < length) {
            // The last pause is cut to what remains: with 5 s asked and 4.95 s gone, it sleeps 50
            // ms.
            auto pause = sleepFor(queue, std::min<Duration>(100ms, length - (queue.now() - begin)));
            co_await pause;
            if (auto error = recording.convert(false)) run.failure = error;
        }
        // Wall time, which can exceed the samples heard when a source delivers audio only while
        // something plays.
        run.recordedSeconds = std::chrono::duration<double>(queue.now() - begin).count();
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& error) {
        run.failure = error.what();
    }
    auto stopping = capture.stop();
    co_await std::move(stopping);
    run.done = true;
    // Quitting the loop lets queue.run() in run return.
    queue.quit();
}

// Checks the options before anything starts, so usage mistakes throw UsageError; failures after
// that give status 1 with one sentence.
int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"source", 's', true}, {"seconds", 't', true}, {"output", 'o', true}});
    if (!arguments.positionals().empty()) throw UsageError("unexpected argument \"" + arguments.positionals().front() + "\".");
    const auto sourceName = arguments.value("source");
    if (!sourceName) throw UsageError("--source is required.");
    const AudioSourceChoice source = audioSourceNamed(*sourceName);
    const double seconds = secondsGiven(arguments.value("seconds"));
    const auto output = arguments.value("output");
    if (!output) throw UsageError("-o FILE.wav is required.");

    // Ctrl-C ends the recording early and keeps what was heard.
    struct sigaction action {};
    // A lambda without captures converts to the plain function pointer that sa_handler needs; it
    // only sets the atomic flag.
    action.sa_handler = [](int) { interrupted = true; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);

    LoopQueue queue;
    Recording recording;
    Run outcome;
    {
        // Scoped so capture is destroyed as soon as the loop returns, before the final conversion
        // and the file write.
        AudioCapture capture(queue);
        // The record task is spawned from inside the loop, so it starts once queue.run() runs, and
        // run resumes when record quits the queue.
        queue.post([&] { spawn(record(queue, capture, source, seconds, recording, outcome)); });
        queue.run();
    }
    // A failure while recording stops here, before the drain, and no file is written.
    if (outcome.failure) return report(kFailure, *outcome.failure);
    // The final convert passes last, so the converter's remaining samples join the file.
    if (auto error = recording.convert(true)) return report(kFailure, *error);

    const auto& samples = recording.samples();
    // The file is written before the summary, so a write failure is reported instead of the
    // summary line.
    if (auto error = writeFileAtomically(*output, wavBytes(samples))) return report(kFailure, *error);
    float peak = 0;
    for (const float sample : samples) peak = std::max(peak, std::abs(sample));
    // 16,000 samples per second: 80,000 samples read as 5.00 s.
    const double heard = static_cast<double>(samples.size()) / 16000;
    std::string line = "Recorded " + fixed(heard, 2) + " s of " + source.description + " in " +
                       fixed(outcome.recordedSeconds, 2) + " s into " + *output;
    // dBFS is relative to full scale 1.0: a peak of 0.5 gives 20 * log10(0.5), about -6.0; a zero
    // peak would give minus infinity, hence the silent wording.
    line += peak > 0 ? "; the loudest sample is at " + fixed(20 * std::log10(peak), 1) + " dBFS.\n"
                     : "; it was silent.\n";
    // The exit status is that of writing the summary, so a closed pipe still gives 1.
    return writeStandardOutput(line);
}

}  // namespace

// The command's row for CommandTable; the help text is what --help prints after the usage line.
extern const Command captureCommand{
    "capture",
    "--source system|microphone|app:IDENTIFIER [--seconds N] -o FILE.wav",
    "record what Ondine hears from an audio source, to check it before captioning",
    R"(Captures one audio source the way captioning does, converts it to 16 kHz
mono (what speech recognition receives) and writes it as a 16-bit WAV file,
then says how much was heard and how loud it was.

Sources:
  system               everything the computer plays (the default output)
  microphone           the default input
  app:IDENTIFIER       one application's audio; "ondine-cli apps" lists the
                       applications playing audio and their identifiers

Options:
  -s, --source SOURCE  what to record
  -t, --seconds N      how long to record (default 5, at most 3600); Ctrl-C
                       stops early and keeps what was heard
  -o, --output FILE    the WAV file to write

Sources deliver audio only while something plays: an application's audio or
an idle output can give less than N seconds. A failure (no audio server, the
application not playing, the device changing) prints one sentence and gives
exit status 1; a usage mistake gives 2.
)",
    run};

}  // namespace ondine::cli
