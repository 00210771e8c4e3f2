/*
 * Implements the transcribe command. It plays an audio file into a WhisperEngine the way a capture
 * would and prints each engine callback as one JSON line. run parses the options, then runs a
 * LoopQueue whose first posted job spawns the transcribe coroutine. That coroutine starts the
 * engine, feeds fixed-size buffers either at the clock's pace or whenever the engine is idle,
 * finishes the run, and quits the queue. Transcription holds the state both sides share: the
 * callbacks record failures and output errors in it, and run reads the outcome once the queue has
 * stopped.
 */
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "UsageError.h"
#include "platform/AudioBuffer.h"
#include "platform/AudioFileError.h"
#include "platform/AudioFileReader.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "whisper/bridge/WhisperIssue.h"
#include "whisper/bridge/WhisperModelHandle.h"
#include "whisper/engine/WhisperEngine.h"

namespace ondine::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kBufferFrames = 1024;  // what a capture delivers at a time

// State for one run, shared by the coroutine and the engine callbacks; the referenced queue,
// engine and reader must stay alive until queue.run returns, which run arranges by scoping them
// around it.
struct Transcription {
    LoopQueue& queue;
    WhisperEngine& engine;
    AudioFileReader& reader;
    WhisperRunOptions options;
    bool realtime = false;
    // Set only once the engine has started, so "ms" counts from the first fed audio and leaves out
    // model loading.
    Duration origin{};
    std::optional<std::string> failure;
    // Set by the first failed write; print then writes nothing more, and going() ends the feed
    // loop.
    bool outputFailed = false;
    // What engine.finish resolved to; it stays false when the loop stopped before the file ended,
    // and run reports that as a failure.
    bool drained = false;

    // Elapsed queue time since origin, truncated to whole milliseconds; for example, 1.2345 s
    // gives 1234.
    std::int64_t milliseconds() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(queue.now() - origin).count();
    }
    // Stamps the event with "ms" and writes it as one line; on the first failed write it stops the
    // engine so no more events are produced.
    void print(Json event) {
        if (outputFailed) return;
        event["ms"] = milliseconds();
        // Decoded text can hold broken UTF-8 only if the model produced it; keep the line readable anyway.
        const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        if (writeStandardOutput(line) != kSuccess) {
            outputFailed = true;
            engine.stop(false);
        }
    }
    // Takes the event by value, adds the phrase's position in the audio as start_ms and end_ms,
    // and returns it.
    static Json range(Json event, WhisperClip::Range milliseconds) {
        event["start_ms"] = milliseconds.lower;
        event["end_ms"] = milliseconds.upper;
        return event;
    }
    // The feed loop and the finishing step continue only while no failure has been recorded,
    // output still works, and the engine reports that it is running.
    bool going() const { return !failure && !outputFailed && engine.isRunning(); }

    // Each callback prints its own event type. onFailure also stores the message, which makes
    // going() false and lets run report it. onSpeaker and onVoiceEvidence are given no handler, so
    // those events are never printed.
    WhisperRunCallbacks callbacks() {
        return {
            .onCaption = [this](std::uint64_t id, const std::string& text, bool isFinal, bool sourceEqualsTarget) {
                print({{"event", "caption"}, {"id", id}, {"text", text}, {"final", isFinal},
                       {"source_equals_target", sourceEqualsTarget}});
            },
            .onEnglish = [this](std::uint64_t id, const std::string& source, const std::string& english) {
                print({{"event", "english"}, {"id", id}, {"source", source}, {"english", english}});
            },
            .onFailure = [this](const std::string& message) {
                print({{"event", "failure"}, {"message", message}});
                failure = message;
            },
            .onBacklog = [this](const std::string& message) { print({{"event", "backlog"}, {"message", message}}); },
            .onSourceLanguage = [this](std::uint64_t id, const std::string& language) {
                print({{"event", "source_language"}, {"id", id}, {"language", language}});
            },
            .onAudioRange = [this](std::uint64_t id, WhisperClip::Range milliseconds) {
                print(range({{"event", "audio_range"}, {"id", id}}, milliseconds));
            },
            .onSpeaker = {},
            .onVoiceEvidence = {},
            .onEnglishDraft = [this](std::uint64_t id, const std::string& source, const std::string& english) {
                print({{"event", "english_draft"}, {"id", id}, {"source", source}, {"english", english}});
            },
            .onEnglishFirst = [this](std::uint64_t id, const std::string& language, const std::string& english,
                                     WhisperClip::Range milliseconds) {
                print(range({{"event", "english_first"}, {"id", id}, {"language", language}, {"english", english}},
                            milliseconds));
            },
        };
    }
};

// Feeds the file to the engine the way capture would, then drains the run.
Task<void> transcribe(Transcription& run) {
    try {
        // start is awaited for the audio sink; origin is set only after that, so start-up time is
        // not part of any "ms" value.
        auto starting = run.engine.start(run.options, run.callbacks());
        const WhisperAudioSink sink = co_await std::move(starting);
        run.origin = run.queue.now();
        // One buffer in the reader's processing format is reused for every read, and read sets its
        // frameLength.
        AudioBuffer buffer(run.reader.processingFormat(), kBufferFrames);
        std::int64_t fed = 0;
        while (run.going()) {
            run.reader.read(buffer);
            // A zero-length read means the file is exhausted.
            if (buffer.frameLength() == 0) break;
            // Total frames fed so far, which the realtime pace is computed from.
            fed += buffer.frameLength();
            if (run.realtime) {
                // A captured buffer arrives once its last frame has been heard.
                const auto heard = std::chrono::duration_cast<Duration>(
                    std::chrono::duration<double>(static_cast<double>(fed) / run.reader.sampleRate()));
                auto pause = sleepFor(run.queue, run.origin + heard - run.queue.now());
                co_await pause;
            }
            sink(buffer);
            // Without the clock's pace the file plays as fast as the decoder
            // keeps up: the next buffer waits until it has nothing left to do.
            if (!run.realtime) co_await run.engine.idle();
        }
        // Finishing happens only after a clean end of file; an early stop skips it and leaves
        // drained false.
        if (run.going()) {
            auto finishing = run.engine.finish([](int) {});
            run.drained = co_await std::move(finishing);
        }
    } catch (const TaskCancelled&) {
        throw;
    } catch (const WhisperIssue& issue) {
        run.failure = issue.errorDescription();
    } catch (const AudioFileError& error) {
        run.failure = error.what();
    }
    // On every path except cancellation, the engine is stopped and the queue quits, which makes
    // queue.run in run return.
    run.engine.stop(false);
    run.queue.quit();
}

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"model", 'm', true},
                                      {"preview", '\0', true},
                                      {"from", 'f', true},
                                      {"to", 't', true},
                                      {"mode", '\0', true},
                                      {"realtime", 'r', false}});
    const auto model = arguments.value("model");
    if (!model) throw UsageError("--model FILE is required.");
    const std::string& input = arguments.onePositional("the audio file");

    WhisperRunOptions options;
    options.modelPath = *model;
    // --from defaults to auto, which turns on detection and leaves spoken unset; any other value
    // must name a caption language.
    const std::string from = arguments.value("from").value_or("auto");
    options.autoDetect = from == "auto";
    if (!options.autoDetect) options.spoken = captionLanguageNamed(from);
    // The caption language defaults to en when --to is absent.
    options.target = captionLanguageNamed(arguments.value("to").value_or("en"));
    options.mode = performanceModeNamed(arguments.value("mode"));
    if (const auto preview = arguments.value("preview")) options.previewModelPath = *preview;

    try {
        // Opening the reader here means an AudioFileError from the constructor gives kBadInput
        // before any engine exists; read errors during the run are caught inside transcribe
        // instead.
        AudioFileReader reader(input);
        LoopQueue queue;
        std::optional<std::string> failure;
        bool drained = false;
        {
            // The engine lives in this inner scope so that it is destroyed before waitForClosing;
            // the outcome is copied out of transcription first.
            WhisperEngine engine(queue);
            Transcription transcription{.queue = queue,
                                        .engine = engine,
                                        .reader = reader,
                                        .options = options,
                                        .realtime = arguments.has("realtime"),
                                        .origin = {},
                                        .failure = {},
                                        .outputFailed = false,
                                        .drained = false};
            // Spawning from a posted job starts the coroutine inside the running loop; queue.run
            // returns only when transcribe calls quit.
            queue.post([&] { spawn(transcribe(transcription)); });
            queue.run();
            // A failed write returns kFailure with no message and, by leaving the scope here,
            // skips waitForClosing.
            if (transcription.outputFailed) return kFailure;
            failure = transcription.failure;
            drained = transcription.drained;
        }
        // Freeing a model takes a moment; let it finish before the process ends.
        WhisperModelHandle::waitForClosing();
        // A recorded failure takes precedence over an unfinished drain, so only one message is
        // reported.
        if (failure) return report(kFailure, *failure);
        if (!drained) return report(kFailure, "Whisper stopped before it finished the captured phrases.");
        return kSuccess;
    } catch (const AudioFileError& error) {
        return report(kBadInput, error.what());
    }
}

}  // namespace

extern const Command transcribeCommand{
    "transcribe",
    "--model FILE [--preview FILE] [--from LANG|auto] [--to LANG] [--mode fast|balanced|accurate] [--realtime] AUDIO-FILE",
    "caption an audio file with a whisper model and print every caption event",
    R"(Runs whisper captioning over an audio file (WAV, FLAC, Ogg and the other
formats libsndfile reads, at any rate and channel count) as live captioning
would hear it, and prints one JSON object per line for each event of the run:

  caption          id, text, final, source_equals_target
  source_language  id, language (whisper's code), just before its caption
  audio_range      id, start_ms, end_ms (where the phrase lies in the audio)
  english          id, source, english: the English of a finished phrase
  english_draft    id, source, english: interim English
  english_first    id, language, english, start_ms, end_ms: English streamed
                   before a finished phrase's transcription
  backlog          message: whisper fell behind the audio
  failure          message: the run stopped

Every object also has "ms": milliseconds since the first audio was fed.

Options:
  -m, --model FILE     a multilingual whisper model in whisper.cpp's format
      --preview FILE   a small model for partial captions, used beside a large
                       model when the captions are in English and memory allows
  -f, --from LANG      the spoken language as a caption language code or
                       English name, or auto (the default) to detect it
  -t, --to LANG        the caption language; English (en) by default
      --mode MODE      fast, balanced (the default) or accurate
  -r, --realtime       feed the audio at the pace it plays, as a capture
                       would; without it, each piece of audio is fed as soon
                       as the decoder has caught up with the last one

An unreadable audio file or a usage mistake gives exit status 2; a model that
cannot be opened, a failed run or a failed write of the output, exit status 1.
)",
    run};

}  // namespace ondine::cli
