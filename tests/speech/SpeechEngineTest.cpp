#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeRecognizer.h"
#include "platform/AudioBuffer.h"
#include "platform/AudioFormat.h"
#include "platform/MainQueue.h"
#include "platform/Task.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechIssue.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakePlatform;
using testing::FakeRecognizer;
using testing::numberedBuffer;
using Kind = SpeechRecognitionError::Kind;
using Caption = std::pair<std::string, bool>;

struct StartOutcome {
    SpeechAudioSink sink;
    std::exception_ptr error;
    bool done = false;
};

Task<void> startInto(SpeechEngine& engine, std::string locale, SpeechEngine::OnCaption onCaption,
                     SpeechEngine::OnFailure onFailure, StartOutcome& outcome) {
    try {
        auto starting = engine.start(std::move(locale), std::move(onCaption), std::move(onFailure));
        outcome.sink = co_await std::move(starting);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    outcome.done = true;
}

std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return "cancelled";
    } catch (const std::exception& e) {
        return e.what();
    }
}

class SpeechEngineTest : public ::testing::Test {
protected:
    ~SpeechEngineTest() override {
        engine.stop();
        queue.runUntilIdle();  // lets cancelled timers unwind
    }

    StartOutcome& beginStart(const std::string& locale = "en-US") {
        outcomes.emplace_back(std::make_unique<StartOutcome>());
        StartOutcome& outcome = *outcomes.back();
        spawn(startInto(
            engine, locale, [this](const std::string& text, bool isFinal) { captions.emplace_back(text, isFinal); },
            [this](const std::string& sentence) { failures.push_back(sentence); }, outcome));
        return outcome;
    }
    void start() {
        StartOutcome& outcome = beginStart();
        queue.runUntilIdle();
        ASSERT_TRUE(outcome.done);
        ASSERT_FALSE(outcome.error) << messageOf(outcome.error);
        sink = outcome.sink;
    }
    // Moves the clock to `until`, one buffer every half second, numbered in order.
    void feedUntil(Duration until) {
        while (queue.now() + 500ms <= until) {
            queue.advance(500ms);
            sink(numberedBuffer(nextBuffer++));
        }
    }
    template <class Deliver>
    void deliver(Deliver deliverResult) {
        deliverResult();
        queue.runUntilIdle();
    }

    ManualQueue queue;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    FakeRecognizer& recognizer = *platform->recognizer;
    SpeechEngine engine{queue, platform, [](std::function<void()> job) { job(); }};
    std::vector<std::unique_ptr<StartOutcome>> outcomes;
    SpeechAudioSink sink;
    std::vector<Caption> captions;
    std::vector<std::string> failures;
    int nextBuffer = 0;
};

// After 50 s the request is drained: the next one takes the audio at once,
// the old one's text is finalised (by the recogniser's final result, or by
// the 2 s grace running out), and recognition goes on in the new request.
// Every buffer lands in exactly one request, in order.
TEST_F(SpeechEngineTest, rotatesAfterFiftySecondsWithoutLosingAudio) {
    for (const bool recognizerFinishes : {true, false}) {
        SCOPED_TRACE(recognizerFinishes ? "final result" : "grace runs out");
        engine.stop();
        queue.runUntilIdle();
        recognizer.requests.clear();
        recognizer.recognitions.clear();
        captions.clear();
        nextBuffer = 0;
        const Duration origin = queue.now();

        start();
        feedUntil(origin + 20s);
        deliver([&] { recognizer.partial("it was the best of times"); });
        feedUntil(origin + 49500ms);
        // The next request is ready from 40 s on; without a pause it takes no audio before the limit.
        ASSERT_EQ(recognizer.requests.size(), 2u);
        EXPECT_FALSE(recognizer.requests[0]->ended());
        EXPECT_TRUE(recognizer.requests[1]->numbers().empty());

        feedUntil(origin + 51s);
        ASSERT_EQ(recognizer.requests.size(), 2u);
        EXPECT_TRUE(recognizer.requests[0]->ended());
        EXPECT_EQ(recognizer.recognitions.size(), 1u) << "and not begun while the old one finishes";
        EXPECT_TRUE(engine.isDraining());

        if (recognizerFinishes) {
            deliver([&] { recognizer.final("it was the best of times it was"); });
            EXPECT_THAT(captions, ElementsAre(Caption{"it was the best of times", false},
                                              Caption{"it was the best of times it was", true}));
            EXPECT_FALSE(recognizer.recognitions[0].task->cancelled);
        } else {
            feedUntil(origin + 51500ms);
            EXPECT_EQ(recognizer.recognitions.size(), 1u);
            feedUntil(origin + 52s);
            EXPECT_THAT(captions, ElementsAre(Caption{"it was the best of times", false},
                                              Caption{"it was the best of times", true}));
            EXPECT_TRUE(recognizer.recognitions[0].task->cancelled);
        }
        ASSERT_EQ(recognizer.recognitions.size(), 2u);
        EXPECT_EQ(recognizer.recognitions[1].request, recognizer.requests[1]);
        EXPECT_FALSE(engine.isDraining());

        feedUntil(origin + 60s);
        deliver([&] { recognizer.partial("it was the worst"); });
        EXPECT_EQ(captions.back(), (Caption{"it was the worst", false}));

        std::vector<int> all = recognizer.requests[0]->numbers();
        const std::vector<int> second = recognizer.requests[1]->numbers();
        EXPECT_EQ(all.size(), 99u) << "the old request has the audio up to the 50 s mark";
        all.insert(all.end(), second.begin(), second.end());
        std::vector<int> expected(static_cast<std::size_t>(nextBuffer));
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(all, expected);
    }
}

// Spoken audio: a steady level well above what counts as quiet.
AudioBuffer speechBuffer(std::uint32_t frames) {
    const std::vector<float> samples(frames, 0.05f);
    return AudioBuffer(AudioFormat::mono16k(), samples.data(), frames);
}
// A pause: a faint hiss, below what counts as speech.
AudioBuffer pauseBuffer(std::uint32_t frames) {
    std::vector<float> samples(frames);
    for (std::uint32_t i = 0; i < frames; ++i) samples[i] = i % 2 == 0 ? 0.002f : -0.002f;
    return AudioBuffer(AudioFormat::mono16k(), samples.data(), frames);
}

// In the last 10 s before the 50 s limit the request is switched at the first
// pause, so the new request does not start in the middle of a word; a pause
// earlier than that is no reason to switch, a gap between words too short to
// be a pause neither, and without a pause the limit still holds.
TEST_F(SpeechEngineTest, switchesRequestsAtTheFirstPauseOfTheLastTenSeconds) {
    struct Pause {
        Duration at;
        Duration length;
    };
    struct Case {
        const char* name;
        std::vector<Pause> pauses;
        Duration switchAt;  // where the first request's audio ends (the buffer arriving at 50 s goes to the next)
    };
    const std::vector<Case> cases = {
        {"a pause at 44 s", {{44s, 300ms}}, 44200ms},
        {"the first of two pauses", {{43s, 1s}, {47s, 1s}}, 43200ms},
        {"no pause", {}, 49900ms},
        {"a pause before the window", {{30s, 2s}}, 49900ms},
        {"a pause before the window and one inside", {{30s, 2s}, {46s, 500ms}}, 46200ms},
        {"a gap too short to be a pause", {{45s, 100ms}}, 49900ms},
        {"a pause running into the window", {{39700ms, 600ms}}, 40s},
    };
    constexpr Duration step = 100ms;
    constexpr std::uint32_t framesPerStep = 1600;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        engine.stop();
        queue.runUntilIdle();
        recognizer.requests.clear();
        recognizer.recognitions.clear();
        captions.clear();
        const Duration origin = queue.now();
        start();
        deliver([&] { recognizer.partial("once upon a time"); });
        const auto quietAt = [&](Duration t) {
            for (const Pause& pause : testCase.pauses) {
                if (t >= pause.at && t < pause.at + pause.length) return true;
            }
            return false;
        };
        // Each buffer arrives once its last frame has been heard.
        for (Duration heard = 0s; heard < 53s; heard += step) {
            queue.advance(origin + heard + step - queue.now());
            sink(quietAt(heard) ? pauseBuffer(framesPerStep) : speechBuffer(framesPerStep));
            queue.runUntilIdle();
        }

        ASSERT_GE(recognizer.requests.size(), 2u);
        const auto seconds = [](std::uint64_t frames) { return static_cast<double>(frames) / 16000.0; };
        EXPECT_DOUBLE_EQ(seconds(recognizer.requests[0]->frames()),
                         std::chrono::duration<double>(testCase.switchAt).count());
        EXPECT_DOUBLE_EQ(seconds(recognizer.requests[0]->frames() + recognizer.requests[1]->frames()), 53.0)
            << "every buffer went to one of the two requests";
        EXPECT_TRUE(recognizer.requests[0]->ended());
        // The old request's text is final 2 s after the switch, and the new one is recognised.
        EXPECT_THAT(captions, ElementsAre(Caption{"once upon a time", false}, Caption{"once upon a time", true}));
        ASSERT_EQ(recognizer.recognitions.size(), 2u);
        EXPECT_EQ(recognizer.recognitions[1].request, recognizer.requests[1]);
    }
}

TEST_F(SpeechEngineTest, ignoresResultsOfAnEarlierRequest) {
    start();
    deliver([&] { recognizer.partial("first words"); });
    feedUntil(50s);
    deliver([&] { recognizer.final("first words", 0); });
    ASSERT_EQ(recognizer.recognitions.size(), 2u);
    const auto before = captions;

    deliver([&] { recognizer.partial("late partial", 0); });
    deliver([&] { recognizer.final("late final", 0); });
    deliver([&] { recognizer.error(Kind::other, "late error", 0); });
    EXPECT_EQ(captions, before);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(recognizer.recognitions.size(), 2u);
}

TEST_F(SpeechEngineTest, reportsEachChangeOfTextOnceAndTheLastAsFinal) {
    start();
    deliver([&] { recognizer.partial("good"); });
    deliver([&] { recognizer.partial("good morning"); });
    deliver([&] { recognizer.partial("good morning"); });
    deliver([&] { recognizer.partial(""); });
    feedUntil(52s);  // the recogniser never finishes: the grace runs out
    EXPECT_THAT(captions, ElementsAre(Caption{"good", false}, Caption{"good morning", false},
                                      Caption{"good morning", true}));
}

// A final result before the 50 s are up starts the next request at once; the
// old request's timer dies with it.
TEST_F(SpeechEngineTest, finalResultStartsTheNextRequestAtOnce) {
    start();
    feedUntil(10s);
    deliver([&] { recognizer.final("short phrase"); });
    EXPECT_THAT(captions, ElementsAre(Caption{"short phrase", true}));
    ASSERT_EQ(recognizer.recognitions.size(), 2u);
    EXPECT_TRUE(recognizer.requests[0]->ended());
    EXPECT_EQ(recognizer.requests[0]->numbers().size(), 20u);

    feedUntil(59500ms);
    EXPECT_FALSE(engine.isDraining()) << "no drain at the first request's 50 s";
    EXPECT_FALSE(recognizer.requests[1]->ended());
    feedUntil(60s);
    EXPECT_TRUE(engine.isDraining()) << "the second request drains 50 s after it began";
    EXPECT_TRUE(recognizer.requests[1]->ended());
}

// Transient errors are retried after 0.4, 0.8 and 1.2 s; the fourth in a row
// stops the engine with one sentence. New text resets the count.
TEST_F(SpeechEngineTest, retriesThreeTransientErrorsAndGivesUpOnTheFourth) {
    struct Case {
        std::vector<std::string> events;  // "error" or a partial text
        bool stillRunning;
    };
    const std::vector<Case> cases = {
        {{"error", "error", "error"}, true},
        {{"error", "error", "error", "error"}, false},
        {{"error", "error", "error", "words", "error", "error", "error"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.events));
        engine.stop();
        queue.runUntilIdle();
        failures.clear();
        start();
        int inARow = 0;
        for (const std::string& event : c.events) {
            if (event != "error") {
                deliver([&] { recognizer.partial(event); });
                inARow = 0;
                continue;
            }
            const std::size_t begun = recognizer.recognitions.size();
            deliver([&] { recognizer.error(Kind::transient); });
            if (++inARow > SpeechEngine::kMaxRetries) break;
            const Duration delay = SpeechEngine::kRetryStep * inARow;
            queue.advance(delay - 1ms);
            EXPECT_EQ(recognizer.recognitions.size(), begun) << "no new request before " << delay.count() << " ns";
            queue.advance(1ms);
            EXPECT_EQ(recognizer.recognitions.size(), begun + 1);
        }
        EXPECT_EQ(engine.isRunning(), c.stillRunning);
        if (c.stillRunning) {
            EXPECT_TRUE(failures.empty());
        } else {
            EXPECT_THAT(failures, ElementsAre("The speech recognizer disconnected. Start captions again."));
            sink(numberedBuffer(1));  // the sink of a stopped engine goes nowhere
            queue.advance(5s);
            EXPECT_EQ(failures.size(), 1u);
        }
    }
}

TEST_F(SpeechEngineTest, mapsOtherErrorsToARestartOrOneSentence) {
    struct Case {
        Kind kind;
        std::optional<std::string> failure;  // none: the next request begins after 0.25 s
    };
    const std::vector<Case> cases = {
        {Kind::noSpeech, std::nullopt},
        {Kind::modelMissing,
         "Install the speech model for the selected spoken language, then start captions again."},
        {Kind::other, "The recognizer said no."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        engine.stop();
        queue.runUntilIdle();
        failures.clear();
        start();
        const std::size_t begun = recognizer.recognitions.size();
        deliver([&] { recognizer.error(c.kind, "The recognizer said no."); });
        if (c.failure) {
            EXPECT_THAT(failures, ElementsAre(*c.failure));
            EXPECT_FALSE(engine.isRunning());
        } else {
            queue.advance(249ms);
            EXPECT_EQ(recognizer.recognitions.size(), begun);
            queue.advance(1ms);
            EXPECT_EQ(recognizer.recognitions.size(), begun + 1);
            EXPECT_TRUE(failures.empty());
        }
    }
}

TEST_F(SpeechEngineTest, stopDuringTheDrainDeliversNothingAfterwards) {
    start();
    deliver([&] { recognizer.partial("almost done"); });
    feedUntil(51s);
    ASSERT_TRUE(engine.isDraining());
    const auto before = captions;

    engine.stop();
    EXPECT_TRUE(recognizer.requests[1]->ended()) << "the upcoming request is told the audio has ended";
    EXPECT_TRUE(recognizer.recognitions[0].task->cancelled);
    deliver([&] { recognizer.final("almost done now", 0); });
    queue.advance(60s);
    EXPECT_EQ(captions, before);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(recognizer.recognitions.size(), 1u);
    EXPECT_FALSE(queue.hasPending()) << "no timer is left";
}

// The controller may stop the engine from inside the caption callback.
TEST_F(SpeechEngineTest, aCaptionCallbackMayStopTheEngine) {
    StartOutcome stopping;
    spawn(startInto(
        engine, "en-US",
        [this](const std::string& text, bool isFinal) {
            captions.emplace_back(text, isFinal);
            if (isFinal) engine.stop();
        },
        [](const std::string&) {}, stopping));
    queue.runUntilIdle();
    ASSERT_TRUE(stopping.sink);
    const std::size_t begun = recognizer.recognitions.size();
    deliver([&] { recognizer.partial("stop here"); });
    deliver([&] { recognizer.final("stop here"); });
    EXPECT_EQ(captions.back(), (Caption{"stop here", true}));
    EXPECT_FALSE(engine.isRunning());
    EXPECT_EQ(recognizer.recognitions.size(), begun) << "no request begins after the stop";
}

TEST_F(SpeechEngineTest, startFailsWithOneSentenceWhenTheLocaleCannotBeRecognized) {
    const std::string unavailable =
        "On-device speech recognition is unavailable for English (United States). Install its speech model, or "
        "choose another spoken language.";
    const std::string temporarily = "Speech recognition is temporarily unavailable. Try starting captions again.";
    struct Case {
        std::string name;
        std::function<void(FakePlatform&)> setUp;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no recognizer", [](FakePlatform& p) { p.recognizer = nullptr; }, unavailable},
        {"another language", [](FakePlatform& p) { p.recognizer = std::make_shared<FakeRecognizer>("fr-FR"); },
         unavailable},
        {"not on the device", [](FakePlatform& p) { p.recognizer->onDevice = false; }, unavailable},
        {"not available now", [](FakePlatform& p) { p.recognizer->available = false; }, temporarily},
        {"load fails", [](FakePlatform& p) { p.throwsOnLoad = true; }, temporarily},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto broken = std::make_shared<FakePlatform>();
        c.setUp(*broken);
        SpeechEngine other(queue, broken, [](std::function<void()> job) { job(); });
        StartOutcome outcome;
        spawn(startInto(other, "en-US", {}, {}, outcome));
        queue.runUntilIdle();
        ASSERT_TRUE(outcome.done);
        EXPECT_EQ(messageOf(outcome.error), c.message);
        EXPECT_FALSE(other.isRunning());
    }
}

// A start overtaken by a stop or by another start fails as cancelled, and
// only the newest start's sink feeds a request.
TEST_F(SpeechEngineTest, anOvertakenStartIsCancelled) {
    std::vector<std::function<void()>> loads;
    SpeechEngine deferred(queue, platform, [&loads](std::function<void()> job) { loads.push_back(std::move(job)); });
    const auto startDeferred = [&](StartOutcome& outcome) {
        spawn(startInto(deferred, "en-US", {}, {}, outcome));
    };

    StartOutcome stopped;
    startDeferred(stopped);
    deferred.stop();
    StartOutcome first, second;
    startDeferred(first);
    startDeferred(second);
    for (auto& load : loads) load();
    queue.runUntilIdle();

    EXPECT_EQ(messageOf(stopped.error), "cancelled");
    EXPECT_EQ(messageOf(first.error), "cancelled");
    ASSERT_FALSE(second.error) << messageOf(second.error);
    ASSERT_EQ(recognizer.requests.size(), 1u);
    second.sink(numberedBuffer(7));
    EXPECT_THAT(recognizer.requests[0]->numbers(), ElementsAre(7));
    deferred.stop();
    queue.runUntilIdle();
}

// Makes the fake recogniser on whatever thread asks, once the test opens the
// gate, and notes that thread.
class GatedPlatform final : public SpeechRecognitionPlatform {
public:
    std::vector<std::string> supportedLocales() const override { return {"en-US"}; }
    bool canMakeRecognizer(const std::string&) const override { return true; }
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string&) override {
        loadedOn = std::this_thread::get_id();
        gate.wait();
        return recognizer;
    }

    std::promise<void> opening;
    std::shared_future<void> gate = opening.get_future().share();
    std::shared_ptr<FakeRecognizer> recognizer = std::make_shared<FakeRecognizer>();
    std::thread::id loadedOn;  // read once the load's result has reached the queue
};

// Without a runner handed in, the engine loads on a worker thread it owns.
class SpeechEngineLoadingTest : public ::testing::Test {
protected:
    // Lets the load finish and runs what it posts to the queue.
    void finishLoad() {
        platform->opening.set_value();
        while (!queue.hasPending()) std::this_thread::yield();
        queue.runUntilIdle();
    }

    ManualQueue queue;
    std::shared_ptr<GatedPlatform> platform = std::make_shared<GatedPlatform>();
    std::optional<SpeechEngine> engine{std::in_place, queue, platform};
    StartOutcome outcome;
};

TEST_F(SpeechEngineLoadingTest, loadsTheRecognizerOnAThreadOfItsOwn) {
    spawn(startInto(*engine, "en-US", {}, {}, outcome));
    queue.runUntilIdle();
    EXPECT_FALSE(outcome.done);
    finishLoad();
    ASSERT_TRUE(outcome.done);
    ASSERT_FALSE(outcome.error) << messageOf(outcome.error);
    EXPECT_NE(platform->loadedOn, std::this_thread::get_id());
    outcome.sink(numberedBuffer(3));
    EXPECT_THAT(platform->recognizer->requests.at(0)->numbers(), ElementsAre(3));
    engine.reset();
    queue.runUntilIdle();
}

// The engine goes while its recogniser loads: the start ends as cancelled
// once the load is done, and the worker is joined with the last of the engine.
TEST_F(SpeechEngineLoadingTest, anEngineDestroyedWhileLoadingCancelsItsStart) {
    spawn(startInto(*engine, "en-US", {}, {}, outcome));
    queue.runUntilIdle();
    engine.reset();
    finishLoad();
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(messageOf(outcome.error), "cancelled");
    EXPECT_TRUE(platform->recognizer->recognitions.empty());
}

TEST(SpeechEngineLocales, pickTheLanguagesOwnLocaleFirstThenTheOthersInOrder) {
    FakePlatform platform;
    platform.locales = {"fr-CA", "en-US", "en-GB", "zh-TW", "zh-CN", "pt-PT", "de-CH", "de-AT", "ja-JP"};
    platform.broken = {"de-AT", "ja-JP"};
    const auto supported = SpeechEngine::supportedSourceLocales(platform);
    std::map<std::string, std::string> found;
    for (const auto& [language, locale] : supported) found[std::string(language.rawValue())] = locale.identifier;
    EXPECT_EQ(found, (std::map<std::string, std::string>{
                         {"en", "en-US"},       // its own locale, though en-GB sorts first
                         {"fr", "fr-CA"},       // the only French one
                         {"zh-Hans", "zh-CN"},  // Traditional Chinese does not stand for it
                         {"pt", "pt-PT"},       // pt-BR is not there
                         {"de", "de-CH"},       // de-AT sorts first but cannot be made
                     }));  // Japanese: its only locale cannot be made
}

}  // namespace
}  // namespace ondine
