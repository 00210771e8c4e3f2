/*
 * Runs the segment command. It reads an audio file, brings it to 16 kHz mono, feeds it to a
 * WhisperSegmenter in 160-sample chunks and prints each emitted clip as one JSON line. A file
 * already in that format is fed straight from the reader; any other goes through an AudioConverter
 * that pulls from the reader. ChunkedFeed holds the segmenter and the emit callback by reference,
 * so both must outlive it, as they do in run.
 */
#include <string>
#include <vector>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "UsageError.h"
#include "platform/AudioBuffer.h"
#include "platform/AudioConverter.h"
#include "platform/AudioFileError.h"
#include "platform/AudioFileReader.h"
#include "platform/AudioFormat.h"
#include "whisper/segmenter/WhisperSegmenter.h"

namespace ondine::cli {

namespace {

// The segmenter is fed the way the live input feeds it: 10 ms at a time.
constexpr std::size_t kChunk = 160;
// The number of frames per read from the file and per conversion pass.
constexpr std::uint32_t kBufferFrames = 8192;

// Builds the JSON by hand with the fields in a fixed order. No field is a string, so nothing needs
// escaping.
std::string json(const WhisperClip& clip) {
    return "{\"id\": " + std::to_string(clip.id) + ", \"final\": " + (clip.final ? "true" : "false") +
           ", \"start_ms\": " + std::to_string(clip.audioRange.lower) +
           ", \"end_ms\": " + std::to_string(clip.audioRange.upper) +
           ", \"samples\": " + std::to_string(clip.samples.size()) + "}\n";
}

// Collects 16 kHz mono samples and hands them on in whole 10 ms chunks.
class ChunkedFeed {
public:
    ChunkedFeed(WhisperSegmenter& segmenter, const WhisperSegmenter::Emit& emit) : segmenter_(segmenter), emit_(emit) {}

    void add(std::span<const float> samples) {
        pending_.insert(pending_.end(), samples.begin(), samples.end());
        std::size_t at = 0;
        // Feeds every whole chunk and keeps the rest for the next call. For example, 8192 samples
        // give 51 chunks (8160 samples) and leave 32; the next 8192 raise that to 8224, which
        // again gives 51 chunks and leaves 64.
        for (; pending_.size() - at >= kChunk; at += kChunk) {
            segmenter_.feed(std::span<const float>(pending_.data() + at, kChunk), emit_);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    void finish() {
        // The last, shorter remainder is still fed before the segmenter is finished, so the end of
        // the file is not lost.
        if (!pending_.empty()) segmenter_.feed(pending_, emit_);
        pending_.clear();
        segmenter_.finish(emit_);
    }

private:
    WhisperSegmenter& segmenter_;
    const WhisperSegmenter::Emit& emit_;
    std::vector<float> pending_;
};

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"mode", 'm', true}});
    const CaptionPerformanceMode mode = performanceModeNamed(arguments.value("mode"));
    const std::string& input = arguments.onePositional("the audio file");

    int status = kSuccess;
    WhisperSegmenter segmenter(mode);
    // After the first failed write the callback stops writing, so the status returned is that
    // first failure.
    const WhisperSegmenter::Emit emit = [&status](WhisperClip clip) {
        if (status == kSuccess) status = writeStandardOutput(json(clip));
    };
    ChunkedFeed feed(segmenter, emit);
    try {
        AudioFileReader reader(input);
        AudioBuffer buffer(reader.processingFormat(), kBufferFrames);
        if (reader.processingFormat() == AudioFormat::mono16k()) {
            // Already what the segmenter consumes: fed as read, sample for sample.
            for (reader.read(buffer); buffer.frameLength() > 0; reader.read(buffer)) feed.add(buffer.samples<float>(0));
        } else {
            AudioConverter converter;
            AudioBuffer converted(AudioFormat::mono16k(), kBufferFrames);
            std::optional<AudioFileError> readError;
            const AudioConverter::InputBlock pull = [&](std::uint32_t, AudioConverter::InputStatus& inputStatus)
                -> const AudioBuffer* {
                // A read error is caught inside the pull block instead of being thrown through the
                // converter. It is recorded, reported to the converter as end of stream, and
                // rethrown after the loop so that it still gives kBadInput.
                try {
                    reader.read(buffer);
                } catch (const AudioFileError& error) {
                    readError = error;
                    buffer.setFrameLength(0);
                }
                inputStatus = buffer.frameLength() > 0 ? AudioConverter::InputStatus::haveData
                                                       : AudioConverter::InputStatus::endOfStream;
                return &buffer;
            };
            while (true) {
                const auto result = converter.convert(converted, pull);
                // The samples are fed before the status is checked, so output from the final
                // end-of-stream pass is kept.
                feed.add(converted.samples<float>(0));
                if (result.status == AudioConverter::OutputStatus::error) {
                    // A conversion error gives kFailure and returns without finishing the
                    // segmenter.
                    return report(kFailure, result.errorDescription);
                }
                if (result.status == AudioConverter::OutputStatus::endOfStream) break;
            }
            if (readError) throw *readError;
        }
    } catch (const AudioFileError& error) {
        return report(kBadInput, error.what());
    }
    // This is reached only after the whole file was read, so only then is the segmenter told the
    // audio has ended.
    feed.finish();
    return status;
}

}  // namespace

extern const Command segmentCommand{
    "segment",
    "[--mode fast|balanced|accurate] AUDIO-FILE",
    "cut an audio file into utterances the way live captioning does",
    R"(Reads an audio file (WAV, FLAC, Ogg and the other formats libsndfile reads),
converts it to 16 kHz mono (a file that already is 16 kHz mono is used
unchanged), feeds it to the utterance segmenter 10 ms at a time and prints one
JSON object per clip, one per line:

  {"id": 1, "final": false, "start_ms": 1000, "end_ms": 1840, "samples": 16640}

id numbers the utterance; its partial snapshots have "final": false and its
last clip "final": true. start_ms and end_ms bound the speech in the file in
milliseconds; samples counts the clip's 16 kHz samples, pre-roll included.

Options:
  -m, --mode MODE  fast, balanced (the default) or accurate: how often partial
                   clips are cut

An unreadable audio file or a usage mistake gives exit status 2.
)",
    run};

}  // namespace ondine::cli
