/*
 * Tests the whisper engine against a fake system whose model opens return scripted bridges, whose
 * voices always hear one speaker, and whose loader and inference work is held in HeldWork queues
 * until a test drains them. Each test starts a run through the startRun coroutine, which records
 * the sink, the issue text or the cancellation in a Started. It then feeds phrases into the sink
 * and alternates between running inference jobs and the ManualQueue, so that events the decoder
 * posts reach the Events log as strings. Loads must run before the main queue for a start to
 * finish. finishRun stores finish's result in an optional that stays empty until the drain
 * decides.
 */
#include "whisper/engine/WhisperEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "voices/SpeakerIdentification.h"
#include "whisper-decoder/ScriptedBridge.h"
#include "whisper/bridge/WhisperIssue.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedBridge;

// Work handed to another thread in production, run here when the test says.
class HeldWork {
public:
    // Jobs are queued, never run here. The lambda captures this, so the HeldWork must outlive any
    // engine given it; in the fixture the engine is declared after system and so is destroyed
    // first.
    std::function<void(std::function<void()>)> executor() {
        return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
    }
    void runAll() {
        // Loops until the queue is empty, so jobs that running jobs enqueue also run within the
        // same call.
        while (!jobs_.empty()) {
            // The job is taken out of the deque before it runs, so it may push more work without
            // touching the function being executed.
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            job();
        }
    }
    bool empty() const { return jobs_.empty(); }

private:
    std::deque<std::function<void()>> jobs_;
};

// The system as the engine sees it: model files that open as scripted
// models, memory, voices, and the threads it would start.
struct FakeSystem {
    // Only these two paths open. The flag is passed to ScriptedBridge as its second argument; the
    // preview cases open a preview beside large.bin but not beside base.bin.
    std::map<std::string, bool> largeModels{{"/models/base.bin", false}, {"/models/large.bin", true}};
    // Appended on every successful open, repeats included; tests compare its size before and after
    // a start to count reloads.
    std::vector<std::string> opened;
    // Holds the latest bridge per path: reopening a file replaces the entry, so at() returns the
    // most recent run's model.
    std::map<std::string, std::shared_ptr<ScriptedBridge>> models;
    // 8 << 30 bytes is 8 GiB; nullopt stands for memory that cannot be determined.
    std::optional<std::uint64_t> memory = 8ull << 30;
    bool voicesAvailable = true;
    // Opening a model, or the voices, throws what no caller expects.
    bool outOfMemory = false;
    bool voicesThrow = false;
    std::optional<Duration> stallLimit;
    HeldWork loads;
    HeldWork inference;

    // Every lambda captures this, so this FakeSystem must outlive the engine built from these
    // services.
    WhisperEngineServices services() {
        return {
            .openModel = [this](const std::filesystem::path& url) -> std::shared_ptr<WhisperBridge> {
                // Checked before the path lookup, so even a known file fails; the start-failure
                // cases expect this bad_alloc to reach the caller as modelUnavailable.
                if (outOfMemory) throw std::bad_alloc();
                const auto known = largeModels.find(url.string());
                // Any path not in largeModels, including one spelled differently, fails here and
                // is not recorded in opened.
                if (known == largeModels.end()) throw WhisperIssue(std::string(WhisperIssue::modelUnavailable));
                opened.push_back(url.string());
                auto model = std::make_shared<ScriptedBridge>(url.string(), known->second);
                models[url.string()] = model;
                return model;
            },
            .makeVoices = [this]() -> std::shared_ptr<SpeakerIdentification> {
                // Both a null result and the throw below are expected to end the start with
                // SpeakerIdentification::loadFailureMessage.
                if (!voicesAvailable) return nullptr;
                if (voicesThrow) throw std::runtime_error("the extractor went away");
                // Every window sounds the same: one speaker throughout.
                const auto sameVoice = [](void*, const float*, std::int32_t, float* output) {
                    std::fill(output, output + SpeakerEvidence::kDimension, 0.0f);
                    output[0] = 1.0f;
                    return std::int32_t{1};
                };
                return std::make_shared<SpeakerIdentification>(nullptr, [](void*) {}, sameVoice, true);
            },
            .availableMemory = [this] { return memory; },
            .loader = loads.executor(),
            .inference = inference.executor(),
            .stallLimit = stallLimit,
        };
    }
};

// A loud tone followed by silence long enough to end the phrase.
AudioBuffer phrase(std::uint32_t voiced = 16000) {
    // With the default 16000 voiced samples, that is 28000 samples at 16 kHz: 1 s of tone, then
    // 0.75 s during which nothing is written.
    const std::uint32_t total = voiced + 12000;
    AudioBuffer buffer(AudioFormat::mono16k(), total);
    buffer.setFrameLength(total);
    auto samples = buffer.samples<float>(0);
    // A 220 Hz sine at amplitude 0.2, loud enough to count as voiced.
    for (std::uint32_t i = 0; i < voiced; ++i) samples[i] = 0.2f * std::sin(2.0f * 3.14159265f * 220.0f * i / 16000.0f);
    return buffer;
}

struct Events {
    std::vector<std::string> log;
    std::vector<std::string> failures;

    // Failure and backlog messages share the failures list, so a test that expects it empty rules
    // out both.
    WhisperRunCallbacks callbacks() {
        return {
            .onCaption = [this](std::uint64_t id, const std::string& text, bool isFinal, bool) {
                // The suffix " final" appears only for final captions; the fourth argument is
                // ignored.
                log.push_back("caption " + std::to_string(id) + " " + text + (isFinal ? " final" : ""));
            },
            .onEnglish = [this](std::uint64_t id, const std::string&, const std::string& english) {
                log.push_back("english " + std::to_string(id) + " " + english);
            },
            .onFailure = [this](const std::string& message) { failures.push_back(message); },
            .onBacklog = [this](const std::string& message) { failures.push_back(message); },
            .onSourceLanguage = [this](std::uint64_t id, const std::string& language) {
                log.push_back("language " + std::to_string(id) + " " + language);
            },
            .onAudioRange = [this](std::uint64_t id, WhisperClip::Range) { log.push_back("range " + std::to_string(id)); },
            .onSpeaker = [this](std::uint64_t id, std::optional<int> speaker) {
                log.push_back("speaker " + std::to_string(id) + " " + (speaker ? std::to_string(*speaker) : "none"));
            },
            .onVoiceEvidence = [this](std::uint64_t id, const SpeakerEvidence& evidence) {
                log.push_back("evidence " + std::to_string(id) + " cluster " + std::to_string(evidence.cluster));
            },
            .onEnglishDraft = {},
            .onEnglishFirst = {},
        };
    }
};

// How a start ended.
struct Started {
    std::optional<WhisperAudioSink> sink;
    std::optional<std::string> issue;
    bool cancelled = false;
    bool done = false;
};

// Only TaskCancelled and WhisperIssue are caught. Any other exception leaves out.done false and
// propagates out of the task.
Task<void> startRun(WhisperEngine& engine, WhisperRunOptions options, WhisperRunCallbacks callbacks, Started& out) {
    try {
        auto starting = engine.start(std::move(options), std::move(callbacks));
        out.sink = co_await std::move(starting);
    } catch (const TaskCancelled&) {
        out.cancelled = true;
    } catch (const WhisperIssue& issue) {
        out.issue = issue.errorDescription();
    }
    out.done = true;
}

Task<void> finishRun(WhisperEngine& engine, std::optional<bool>& drained) {
    auto finishing = engine.finish([](int) {});
    // drained is written only after the await resumes, so callers can poll it for a decision.
    drained = co_await std::move(finishing);
}

WhisperRunOptions options(std::string model, CaptionLanguage spoken = CaptionLanguage::german,
                          CaptionLanguage target = CaptionLanguage::german) {
    WhisperRunOptions run;
    run.modelPath = std::move(model);
    run.spoken = spoken;
    run.target = target;
    return run;
}

class WhisperEngineTest : public ::testing::Test {
protected:
    // spawn runs the coroutine until it suspends; loads are drained before the main queue so the
    // loaded model can be handed back on the main queue.
    Started start(WhisperRunOptions run) {
        Started started;
        spawn(startRun(engine, std::move(run), events.callbacks(), started));
        system.loads.runAll();
        queue.runUntilIdle();
        return started;
    }
    // Feeds one phrase and lets everything it causes happen.
    void speak(const WhisperAudioSink& sink) {
        sink(phrase());
        settle();
    }
    void settle() {
        // Four rounds of inference then the main queue, because a decoder step posts to the main
        // queue and main-queue work can hand new jobs to inference.
        for (int i = 0; i < 4; ++i) {
            system.inference.runAll();
            queue.runUntilIdle();
        }
    }
    std::optional<bool> finish() {
        std::optional<bool> drained;
        spawn(finishRun(engine, drained));
        // Up to ten rounds, each advancing the manual clock by 100 ms so timed waits can fire. If
        // the drain is still undecided after that, nullopt is returned.
        for (int i = 0; i < 10 && !drained; ++i) {
            settle();
            queue.advance(100ms);
        }
        return drained;
    }

    // queue and system are declared before engine because its initializer uses both.
    ManualQueue queue;
    FakeSystem system;
    WhisperEngine engine{queue, system.services()};
    Events events;
};

TEST_F(WhisperEngineTest, ASecondStartReplacesAFirstStillLoading) {
    Started first;
    Started second;
    // Both starts are spawned before any load runs, so two loads are queued; the first run is
    // cancelled, and opened counting 2 shows both loads still executed.
    spawn(startRun(engine, options("/models/base.bin"), events.callbacks(), first));
    spawn(startRun(engine, options("/models/base.bin"), events.callbacks(), second));
    system.loads.runAll();
    queue.runUntilIdle();

    EXPECT_TRUE(first.cancelled);
    EXPECT_FALSE(first.sink);
    ASSERT_TRUE(second.sink);
    EXPECT_EQ(system.opened.size(), 2u);

    // Only the second run's model decodes, and its events arrive.
    const auto& model = system.models.at("/models/base.bin");
    model->scriptTranscription("hallo");
    speak(*second.sink);
    // The run's first phrase carries id 1: range, detected language and final caption arrive in
    // this order.
    EXPECT_EQ(events.log, (std::vector<std::string>{"range 1", "language 1 de", "caption 1 hallo final"}));
}

TEST_F(WhisperEngineTest, SpeakersOfFinalPhrasesFollowTheirCaptions) {
    WhisperRunOptions run = options("/models/base.bin");
    run.identifySpeakers = true;
    const Started started = start(run);
    ASSERT_TRUE(started.sink);
    system.models.at("/models/base.bin")->scriptTranscription("hallo");
    (*started.sink)(phrase(32000));
    settle();
    EXPECT_EQ(events.log, (std::vector<std::string>{"range 1", "language 1 de", "caption 1 hallo final", "speaker 1 1",
                                                    "evidence 1 cluster 1"}));
}

TEST_F(WhisperEngineTest, TheOwnersStallLimitHoldsForTheDrain) {
    // A separate system and engine, so the one-minute stallLimit is set before the engine reads
    // services; the fixture's engine stays unused.
    FakeSystem fake;
    fake.stallLimit = 1min;
    WhisperEngine subject(queue, fake.services());
    Started started;
    spawn(startRun(subject, options("/models/base.bin"), events.callbacks(), started));
    fake.loads.runAll();
    queue.runUntilIdle();
    ASSERT_TRUE(started.sink);
    (*started.sink)(phrase());  // its decoding never starts
    std::optional<bool> drained;
    spawn(finishRun(subject, drained));
    // fake.inference is never run, so the drain can only end by stalling: undecided at 59 s, false
    // once 61 s have passed.
    queue.advance(59s);
    EXPECT_FALSE(drained) << "well past the decoder's own 8 s";
    queue.advance(2s);
    EXPECT_EQ(drained, false);
    // Stops the run before subject and fake go out of scope.
    subject.stop(false);
}

TEST_F(WhisperEngineTest, EventsAlreadyPostedByAStoppedRunAreDropped) {
    const Started started = start(options("/models/base.bin"));
    ASSERT_TRUE(started.sink);
    system.models.at("/models/base.bin")->scriptTranscription("hallo");
    (*started.sink)(phrase());
    // The transcription ran and its result is queued, but the main queue has not run yet.
    system.inference.runAll();  // the decoder has posted its caption...
    engine.stop(false);         // ...but the run ends before the main queue delivers it
    queue.runUntilIdle();
    // One transcribe call proves decoding happened; the empty log proves the stopped run's queued
    // events were discarded.
    EXPECT_EQ(system.models.at("/models/base.bin")->calls(ScriptedBridge::Call::transcribe).size(), 1u);
    EXPECT_TRUE(events.log.empty());
    EXPECT_FALSE(engine.isRunning());
}

TEST_F(WhisperEngineTest, ModelsAreKeptOnlyAfterADrainedRunForTheSameFile) {
    const struct {
        const char* name;
        bool finishFirst;
        bool preserving;
        bool reusing;
        const char* nextModel;
        std::size_t opensAfterwards;
    } cases[] = {
        {"drained, kept, reused, same file", true, true, true, "/models/base.bin", 0},
        {"another file", true, true, true, "/models/large.bin", 1},
        {"not reused", true, true, false, "/models/base.bin", 1},
        {"not kept", true, false, true, "/models/base.bin", 1},
        {"stopped without draining", false, true, true, "/models/base.bin", 1},
    };
    // Each case builds its own system and engine but shares the fixture's queue and events.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem fake;
        WhisperEngine subject(queue, fake.services());
        Started first;
        spawn(startRun(subject, options("/models/base.bin"), events.callbacks(), first));
        fake.loads.runAll();
        queue.runUntilIdle();
        ASSERT_TRUE(first.sink);
        if (c.finishFirst) {
            std::optional<bool> drained;
            spawn(finishRun(subject, drained));
            // Up to five rounds of inference, each advancing 100 ms, for the empty run to drain;
            // the case requires true.
            for (int i = 0; i < 5 && !drained; ++i) {
                fake.inference.runAll();
                queue.advance(100ms);
            }
            ASSERT_EQ(drained, true);
        }
        // preserving is passed to stop as the request to keep the model; reusing is set on the
        // next run's options.
        subject.stop(c.preserving);
        // Taken before the second start, which would replace the map entry if the file were opened
        // again.
        const auto firstModel = fake.models.at("/models/base.bin");
        const std::size_t opensBefore = fake.opened.size();

        WhisperRunOptions next = options(c.nextModel);
        next.reusingModels = c.reusing;
        Started second;
        spawn(startRun(subject, next, events.callbacks(), second));
        fake.loads.runAll();
        queue.runUntilIdle();
        ASSERT_TRUE(second.sink);
        // Only a drained run that is stopped with preserving, and a next start on the same file
        // that also asks for reuse, avoids a new open.
        EXPECT_EQ(fake.opened.size() - opensBefore, c.opensAfterwards);

        if (c.opensAfterwards == 0) {
            // The kept model was cancelled when its run stopped; it decodes again.
            firstModel->scriptTranscription("wieder da");
            events.log.clear();
            (*second.sink)(phrase());
            for (int i = 0; i < 3; ++i) {
                fake.inference.runAll();
                queue.runUntilIdle();
            }
            ASSERT_FALSE(events.log.empty());
            // The id starts again at 1 in the new run.
            EXPECT_EQ(events.log.back(), "caption 1 wieder da final");
            EXPECT_TRUE(events.failures.empty());
        }
    }
}

TEST_F(WhisperEngineTest, APreviewModelOpensOnlyWhereItHelps) {
    const struct {
        const char* name;
        const char* model;
        CaptionLanguage spoken;
        CaptionLanguage target;
        bool autoDetect;
        const char* preview;
        std::optional<std::uint64_t> memory;
        bool expected;
    } cases[] = {
        {"large model, English captions", "/models/large.bin", CaptionLanguage::german, CaptionLanguage::english, false,
         "/models/base.bin", 8ull << 30, true},
        {"exactly enough memory", "/models/large.bin", CaptionLanguage::german, CaptionLanguage::english, false,
         "/models/base.bin", WhisperEngine::previewMemory, true},
        {"small primary model", "/models/base.bin", CaptionLanguage::german, CaptionLanguage::english, false,
         "/models/large.bin", 8ull << 30, false},
        {"captions not in English", "/models/large.bin", CaptionLanguage::english, CaptionLanguage::german, false,
         "/models/base.bin", 8ull << 30, false},
        {"Cantonese without detection", "/models/large.bin", CaptionLanguage::cantonese, CaptionLanguage::english,
         false, "/models/base.bin", 8ull << 30, false},
        {"Cantonese with detection", "/models/large.bin", CaptionLanguage::cantonese, CaptionLanguage::english, true,
         "/models/base.bin", 8ull << 30, true},
        {"the same file spelled differently", "/models/large.bin", CaptionLanguage::german, CaptionLanguage::english,
         false, "/models/../models/large.bin", 8ull << 30, false},
        {"no preview given", "/models/large.bin", CaptionLanguage::german, CaptionLanguage::english, false, nullptr,
         8ull << 30, false},
        {"memory short", "/models/large.bin", CaptionLanguage::german, CaptionLanguage::english, false,
         "/models/base.bin", WhisperEngine::previewMemory - 1, false},
        {"memory unknown", "/models/large.bin", CaptionLanguage::german, CaptionLanguage::english, false,
         "/models/base.bin", std::nullopt, false},
        {"preview cannot open", "/models/large.bin", CaptionLanguage::german, CaptionLanguage::english, false,
         "/models/missing.bin", 8ull << 30, false},
    };
    // The cases run one after another on the fixture's engine, each with the memory report set
    // first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.memory = c.memory;
        WhisperRunOptions run = options(c.model, c.spoken, c.target);
        run.autoDetect = c.autoDetect;
        // Left unset when the case has no preview, so the run gets the default previewModelPath.
        if (c.preview) run.previewModelPath = c.preview;
        const Started started = start(run);
        // Every case must start, including "preview cannot open": a failed preview never fails the
        // run.
        ASSERT_TRUE(started.sink) << started.issue.value_or("");
        EXPECT_EQ(engine.hasPreviewModel(), c.expected);
    }
}

TEST_F(WhisperEngineTest, StartFailuresAreOneSentenceAndLeaveNoRun) {
    const struct {
        const char* name;
        const char* model;
        bool outOfMemory;
        bool voicesAvailable;
        bool voicesThrow;
        std::string_view issue;
    } cases[] = {
        {"missing model", "/models/missing.bin", false, true, false, WhisperIssue::modelUnavailable},
        {"out of memory", "/models/base.bin", true, true, false, WhisperIssue::modelUnavailable},
        {"no voices", "/models/base.bin", false, false, false, SpeakerIdentification::loadFailureMessage},
        {"voices that throw", "/models/base.bin", false, true, true, SpeakerIdentification::loadFailureMessage},
    };
    // Every case sets all three flags, so nothing carries over from the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.outOfMemory = c.outOfMemory;
        system.voicesAvailable = c.voicesAvailable;
        system.voicesThrow = c.voicesThrow;
        WhisperRunOptions run = options(c.model);
        // Turned on so that the voices are created and their failures are reached.
        run.identifySpeakers = true;
        const Started started = start(run);
        EXPECT_EQ(started.issue, std::string(c.issue));
        EXPECT_FALSE(engine.isRunning());
        // After a failed start, neither a run nor any loaded model may remain.
        EXPECT_FALSE(engine.hasModels());
    }
}

TEST_F(WhisperEngineTest, FinishWithoutARunIsTrueAtOnce) {
    // With no run, the drain is decided at once as true.
    EXPECT_EQ(finish(), true);
}

}  // namespace
}  // namespace ondine
