/*
 * Streams an audio file to a recognition input in fixed-size chunks, pacing each chunk against the
 * queue's clock so feeding never runs ahead of playback.
 */
#include "session/SampleAudio.h"

#include <chrono>
#include <optional>

#include "platform/AudioFileError.h"
#include "platform/AudioFileReader.h"
#include "platform/Paths.h"

namespace ondine::SampleAudio {

std::filesystem::path builtInSample() { return Paths::current().resourcesFolder / "SampleSpanish.wav"; }

Task<void> stream(MainQueue& queue, std::filesystem::path file, AudioInput input) {
    AudioFileReader reader(file);
    const double rate = reader.sampleRate();
    // A tenth of a second of frames, so 44100 Hz gives 4410. Any rate below 10 truncates to 0,
    // which is reported as a damaged file.
    const auto chunk = static_cast<std::uint32_t>(rate / 10);
    if (chunk == 0) throw AudioFileError::corrupt(file);
    const Duration start = queue.now();
    while (reader.framePosition() < reader.length()) {
        if (co_await taskIsCancelled()) throw TaskCancelled();
        std::optional<AudioBuffer> made;
        try {
            // If a buffer can't be built for the file's format, the failure is reported as a
            // damaged file rather than passed on as a generic exception.
            made.emplace(reader.processingFormat(), chunk);
        } catch (const std::exception&) {
            throw AudioFileError::corrupt(file);
        }
        AudioBuffer& buffer = *made;
        reader.read(buffer);
        // An empty read before the reader reaches its length would otherwise loop forever.
        if (buffer.frameLength() == 0) throw AudioFileError::corrupt(file);
        input(buffer);
        // No faster than real time: the next chunk is due when the audio fed
        // so far has had time to play.
        const auto due = start + std::chrono::duration_cast<Duration>(
                                     std::chrono::duration<double>(static_cast<double>(reader.framePosition()) / rate));
        // After 13230 frames at 44100 Hz the deadline is start + 0.3 s. If processing already took
        // longer, the wait is not positive and the next chunk is read at once.
        const Duration wait = due - queue.now();
        if (wait > Duration::zero()) {
            auto sleeping = sleepFor(queue, wait);
            co_await sleeping;
        }
    }
}

}  // namespace ondine::SampleAudio
