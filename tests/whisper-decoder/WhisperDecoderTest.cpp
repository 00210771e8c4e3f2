/*
 * Tests the policy of WhisperDecoder: which queued clip is decoded next, which model decodes it,
 * which results are shown, when English is produced, and how failures, backlog, cancel and finish
 * end a run. Each test builds a decoder through the fixture's start, feeding ScriptedBridge models
 * whose replies are scripted ahead and taken in order. Each test then submits clips and runs the
 * captured inference loops with decodeAll. Callbacks land on a ManualQueue with a virtual clock,
 * so stall limits can be crossed with advance. Assertions read the recorded event lines, or the
 * shared call log that both models write to.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ScriptedBridge.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/Task.h"
#include "whisper/decoder/WhisperDecoder.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedBridge;
using Call = ScriptedBridge::Call;
using Reply = ScriptedBridge::Reply;

// Builds a clip whose samples all hold `level`. Its audio range is derived from the id, so id 4
// gives 4000..4500; tests read these numbers back in the "range" events.
WhisperClip clip(std::uint64_t id, std::size_t samples, bool isFinal = false, float level = 0.0f) {
    return {id, std::vector<float>(samples, level), isFinal, {static_cast<std::int64_t>(id) * 1000,
                                                               static_cast<std::int64_t>(id) * 1000 + 500}};
}
// 20000 samples is the default length: long enough that no test's final is padded unless it asks
// for a shorter clip.
WhisperClip finalClip(std::uint64_t id, std::size_t samples = 20000) { return clip(id, samples, true); }

// An empty language leaves sourceLanguage unset, so the reply carries no detected language; the
// language confidence is set either way.
Reply transcription(std::string text, float draft = 0.9f, std::string language = {}, float languageConfidence = 1.0f) {
    Reply reply;
    reply.text = std::move(text);
    reply.draftConfidence = draft;
    if (!language.empty()) reply.sourceLanguage = std::move(language);
    reply.languageConfidence = languageConfidence;
    return reply;
}

// How a test's decoder is made: German captions of German speech, one
// model, every callback but onEnglishFirst, the loop run by the test.
struct Options {
    // Positional: performance mode, spoken language, target language, then auto-detect (false
    // here). German to German makes every caption carry the "| target" mark.
    WhisperDecoder::Settings settings{CaptionPerformanceMode::balanced, "de", "de", false};
    bool preview = false;
    bool large = false;
    bool draftCallback = true;
    bool englishFirst = false;
    bool identifySpeakers = false;
    WhisperDecoder::SpeakerIdentifier speakerIdentifier;  // instead of the test's own
    // When true, loops are posted to the fixture's real inferenceThread instead of being kept for
    // decodeAll.
    bool realThread = false;
    WhisperDecoder::Executor executor;  // instead of the test's own
};

// Policy tests: the inference loop runs on the test thread when the test
// says so, and callbacks run on a queue in virtual time. Every callback is
// written to `events` as one line, so order and content are checked at once.
class WhisperDecoderTest : public ::testing::Test {
protected:
    // Each call replaces both bridges and the decoder, so a test may call start once per case. It
    // does not clear events, decodedClips or the log; case loops clear those themselves. Both
    // bridges write to the one shared log, so its records keep the true order of calls across
    // models.
    void start(Options options = {}) {
        // The bridge's name is what transcriptions() and the log's model field report, e.g.
        // "primary 20000".
        primary = std::make_shared<ScriptedBridge>("primary", options.large, log);
        if (options.preview) preview = std::make_shared<ScriptedBridge>("preview", false, log);
        WhisperDecoderCallbacks callbacks;
        // Every callback turns into one line in events, so a single vector comparison checks both
        // order and content.
        callbacks.onAudioRange = [this](std::uint64_t id, WhisperClip::Range range) {
            record("range", id, std::to_string(range.lower) + ".." + std::to_string(range.upper));
        };
        // The detail line is "text | language", with " | target" appended only when the decoder
        // says the source already is the target language.
        callbacks.onCaption = [this](std::uint64_t id, const std::string& text, bool isFinal, bool sourceIsTarget,
                                     const std::string& language) {
            record(isFinal ? "final" : "partial", id,
                   text + " | " + language + (sourceIsTarget ? " | target" : ""));
        };
        callbacks.onEnglish = [this](std::uint64_t id, const std::string& source, const std::string& english) {
            record("english", id, source + " -> " + english);
        };
        if (options.draftCallback)
            callbacks.onEnglishDraft = [this](std::uint64_t id, const std::string& source, const std::string& english) {
                record("draft", id, source + " -> " + english);
            };
        if (options.englishFirst)
            callbacks.onEnglishFirst = [this](std::uint64_t id, const std::string& language, const std::string& english,
                                              WhisperClip::Range) { record("first", id, language + " " + english); };
        // Failure and backlog lines carry no clip id, only the decoder's message.
        callbacks.onFailure = [this](const std::string& message) { events.push_back("failure " + message); };
        callbacks.onBacklog = [this](const std::string& message) { events.push_back("backlog " + message); };
        // Kept out of events so the caption-level tests need not list a "decoded" line for every
        // clip.
        callbacks.onClipDecoded = [this](std::uint64_t id, bool isFinal) {
            decodedClips.push_back(std::to_string(id) + (isFinal ? " final" : " partial"));
        };
        callbacks.onPhraseClosed = [this](std::uint64_t id, std::chrono::nanoseconds) { closedPhrases.push_back(id); };
        // An explicit executor wins, then the real thread. Otherwise each loop is parked in
        // `loops` and nothing decodes until the test calls decodeAll, which lets a test queue
        // several clips before any decode starts.
        WhisperDecoder::Executor executor;
        if (options.executor)
            executor = options.executor;
        else if (options.realThread)
            executor = [this](std::function<void()> loop) { inferenceThread.post(std::move(loop)); };
        else
            executor = [this](std::function<void()> loop) { loops.push_back(std::move(loop)); };
        // An identifier passed in the options is used as is; identifySpeakers replaces it with one
        // that only records the sample count.
        WhisperDecoder::SpeakerIdentifier identifySpeaker = options.speakerIdentifier;
        if (options.identifySpeakers)
            identifySpeaker = [this](std::uint64_t id, std::span<const float> samples) {
                // Only the count is captured, not the span, because the span's samples need not
                // outlive the call; posting puts the line in events in queue order after the
                // callbacks already posted.
                queue.post([this, id, count = samples.size()] {
                    record("speaker", id, std::to_string(count) + " samples");
                });
            };
        decoder =
            WhisperDecoder::create(queue, primary, preview, options.settings, identifySpeaker, callbacks, executor);
    }

    // German speech captioned in English, with English streamed before each
    // final's transcription; the next prepare finds German.
    void startEnglishFirst() {
        // Captions in English while German is spoken, with onEnglishFirst set, so finals take the
        // stream-English-first path.
        Options options;
        options.settings.target = "en";
        options.englishFirst = true;
        start(options);
        Reply prepared;
        prepared.sourceLanguage = "de";
        // The scripted prepare reply reports German, standing for the language the prepared clip
        // is found to be in.
        primary->script(Call::prepare, prepared);
    }

    // Event format is "kind id: detail", e.g. "final 1: eins | de | target".
    void record(const char* kind, std::uint64_t id, const std::string& detail) {
        events.push_back(std::string(kind) + " " + std::to_string(id) + ": " + detail);
    }

    // Runs every inference loop started so far, then delivers the callbacks.
    void decodeAll() {
        // Loops run first in, first out. Each one is moved out before it is popped and run, so a
        // loop or callback that starts another loop can append to the deque safely.
        while (!loops.empty()) {
            auto loop = std::move(loops.front());
            loops.pop_front();
            loop();
        }
        // Loops only post their callbacks; running the queue is what delivers them into events.
        queue.runUntilIdle();
    }

    std::vector<std::string> eventsOf(const std::string& kind) const {
        std::vector<std::string> matching;
        for (const auto& event : events)
            if (event.starts_with(kind + " ")) matching.push_back(event);
        return matching;
    }

    // Which model decoded each transcription, with its length: "preview 20000".
    std::vector<std::string> transcriptions() const {
        std::vector<std::string> result;
        for (const auto& record : log->records)
            if (record.call == Call::transcribe || record.call == Call::prepare)
                result.push_back(record.model + " " + std::to_string(record.samples));
        return result;
    }

    // Every call to the progress callback pushes how many clips were left. `result` stays empty
    // until finish completes, so a test can tell "not yet" from true or false. The closing event
    // is pushed after result is set.
    Task<void> finishInto(std::optional<bool>& result, std::vector<int>& progress) {
        auto finishing = decoder->finish([&progress](int left) { progress.push_back(left); });
        result = co_await std::move(finishing);
        events.push_back(*result ? "finished" : "gave up");
    }

    // Callbacks and timers run only when the test drives this queue; advance moves its virtual
    // clock and fires what falls due.
    ManualQueue queue;
    std::shared_ptr<ScriptedBridge::Log> log = std::make_shared<ScriptedBridge::Log>();
    std::shared_ptr<ScriptedBridge> primary;
    std::shared_ptr<ScriptedBridge> preview;
    std::vector<std::string> events;
    std::vector<std::string> decodedClips;  // onClipDecoded, kept apart from the events shown
    std::vector<std::uint64_t> closedPhrases;  // onPhraseClosed
    std::deque<std::function<void()>> loops;
    std::shared_ptr<WhisperDecoder> decoder;
    // The engine's inference thread, for the tests that decode for real.
    // Declared last: it joins before the rest of the fixture goes.
    SerialQueue inferenceThread{"ondine.whisper"};
};

// The one sentence every processing failure reports, prefixed as the failure callback records it.
const std::string kProcessingFailure = "failure " + std::string(WhisperDecoder::processingFailure);

// Submission order is partial 3, final 1, newer partial 3, final 2. The decoder takes both finals
// first, then only the newest partial (31000 samples), so the 30000-sample partial is never
// decoded.
TEST_F(WhisperDecoderTest, DecodesEveryFinalBeforeTheNewestPartial) {
    start();
    primary->script(Call::transcribe, transcription("eins"));
    primary->script(Call::transcribe, transcription("zwei"));
    primary->script(Call::transcribe, transcription("drei"));
    decoder->submit(clip(3, 30000));  // replaced by the newer partial of the same utterance
    decoder->submit(finalClip(1, 21000));
    decoder->submit(clip(3, 31000));
    decoder->submit(finalClip(2, 23000));
    // Both finals count as queued before any loop has run.
    EXPECT_EQ(decoder->snapshot().finals, 2);
    decodeAll();
    EXPECT_EQ(transcriptions(), (std::vector<std::string>{"primary 21000", "primary 23000", "primary 31000"}));
    EXPECT_EQ(eventsOf("final"), (std::vector<std::string>{"final 1: eins | de | target", "final 2: zwei | de | target"}));
    EXPECT_EQ(eventsOf("partial"), std::vector<std::string>{"partial 3: drei | de | target"});

    log->records.clear();
    // A partial followed by its own utterance's final is dropped, so only the 26000-sample final
    // is decoded.
    decoder->submit(clip(4, 25000));  // removed by the final of its utterance
    decoder->submit(finalClip(4, 26000));
    decodeAll();
    EXPECT_EQ(transcriptions(), std::vector<std::string>{"primary 26000"});
    // Each final told the model, so an abortable partial decode of its utterance stops.
    EXPECT_EQ(primary->finalizedClips(), (std::vector<std::uint64_t>{1, 2, 4}));
    // Once everything is decoded the loop has ended and no finals are left.
    const auto state = decoder->snapshot();
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.finals, 0);
}

// The range reaches the owner before the caption of the same clip. An 8000-sample final is padded,
// and the model sees 17600 samples.
TEST_F(WhisperDecoderTest, PostsTheRangeBeforeTheCaptionAndPadsShortClips) {
    start();
    primary->scriptTranscription("Guten Tag");
    decoder->submit(finalClip(4, 8000));
    decodeAll();
    EXPECT_EQ(events, (std::vector<std::string>{"range 4: 4000..4500", "final 4: Guten Tag | de | target"}));
    EXPECT_EQ(transcriptions(), std::vector<std::string>{"primary 17600"});
}

// The backlog alert is sent once, when either the count of waiting finals or their total length
// crosses a bar. From then on partials are refused, but every final already queued is still
// decoded.
TEST_F(WhisperDecoderTest, WarnsOnceOfABacklogAndStillDecodesEveryFinal) {
    struct Case {
        const char* name;
        int finals;
        std::size_t samples;
        int alertAt;  // the final whose submission sends the message (1-based)
    };
    // Twelve 20000-sample finals trip the count. 150000-sample finals trip the length: two make
    // 300000, three make 450000, past 400000, so the alert comes with the third.
    const Case cases[] = {{"twelve finals", 13, 20000, 12}, {"over 400000 samples", 4, 150000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        log->records.clear();
        start();
        for (int i = 1; i <= c.finals; ++i) {
            primary->scriptTranscription("Satz " + std::to_string(i));
            decoder->submit(finalClip(static_cast<std::uint64_t>(i), c.samples));
            // Callbacks are delivered but no loop is run, so the finals pile up undecoded.
            queue.runUntilIdle();
            EXPECT_EQ(eventsOf("backlog").size(), i >= c.alertAt ? 1u : 0u) << "after final " << i;
            EXPECT_EQ(decoder->acceptsAudio(), i < c.alertAt);
        }
        EXPECT_EQ(eventsOf("backlog").front(), "backlog " + std::string(WhisperDecoder::backlogMessage));
        // acceptsAudio is already false, so this partial never reaches a model.
        decoder->submit(clip(99, 20000));  // dropped from now on
        decodeAll();
        EXPECT_EQ(eventsOf("final").size(), static_cast<std::size_t>(c.finals));
        EXPECT_TRUE(eventsOf("partial").empty());
        EXPECT_EQ(transcriptions().size(), static_cast<std::size_t>(c.finals));
    }
}

// No-speech markers in brackets, whitespace-only text and cut-off partials are decoded but produce
// no event at all, not even a range.
TEST_F(WhisperDecoderTest, PlaceholdersAndCutOffPreviewsShowNothing) {
    struct Case {
        Reply reply;
        bool isFinal;
    };
    const Case cases[] = {
        {transcription("[BLANK_AUDIO]"), false},
        {transcription(" [Music] "), false},
        {transcription("[silence]\n"), true},
        {transcription("  "), true},
        // A partial that ran into its token budget has no confidence.
        {transcription("Das ist abgeschn", 0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.text);
        log->records.clear();
        start();
        primary->script(Call::transcribe, c.reply);
        decoder->submit(clip(1, 20000, c.isFinal));
        decodeAll();
        EXPECT_EQ(transcriptions(), std::vector<std::string>{"primary 20000"});
        EXPECT_TRUE(events.empty());
    }
}

// onClipDecoded fires for each clip whose decode came back ready, whether or not its text was
// shown; a superseded decode is not ready and is not reported.
TEST_F(WhisperDecoderTest, EveryReadyTranscriptionIsReportedShownOrNot) {
    // Closing is reported once, for the final clip, whatever its decode gives.
    start();
    primary->script(Call::transcribe, transcription("Das ist abgeschn", 0.0f));  // cut off: not shown
    Reply superseded;
    superseded.result = WhisperBridge::superseded;
    primary->script(Call::transcribe, superseded);  // never ready
    primary->scriptTranscription("Das ist alles");
    // Three rounds of one utterance: a cut-off partial, a superseded partial, then the final, each
    // decoded before the next is submitted.
    for (const WhisperClip& next : {clip(1, 20000), clip(1, 25000), finalClip(1)}) {
        decoder->submit(next);
        decodeAll();
    }
    EXPECT_EQ(decodedClips, (std::vector<std::string>{"1 partial", "1 final"}));
    EXPECT_EQ(closedPhrases, std::vector<std::uint64_t>{1});
    EXPECT_EQ(events, (std::vector<std::string>{"range 1: 1000..1500", "final 1: Das ist alles | de | target"}));
}

// The second reply repeats the first partial's text word for word and is not posted again; a
// changed text is posted.
TEST_F(WhisperDecoderTest, RepeatedPartialIsNotPostedAgain) {
    start();
    primary->scriptTranscription("Hallo zusammen");
    primary->scriptTranscription("Hallo zusammen");
    primary->scriptTranscription("Hallo zusammen, wie");
    for (std::size_t length : {20000, 25000, 30000}) {
        decoder->submit(clip(1, length));
        decodeAll();
    }
    EXPECT_EQ(eventsOf("partial"), (std::vector<std::string>{"partial 1: Hallo zusammen | de | target",
                                                             "partial 1: Hallo zusammen, wie | de | target"}));
}

// Auto-detect with French as target. The final of utterance 1 comes back empty, so it reuses that
// utterance's last shown partial, language and target mark included. Utterance 2 never had a
// partial, so its empty final shows nothing.
TEST_F(WhisperDecoderTest, EmptyFinalTakesItsLastPartial) {
    Options options;
    options.settings.autoDetect = true;
    options.settings.target = "fr";
    start(options);
    Reply partial = transcription("Bonjour à tous", 0.9f, "fr", 0.5f);
    // detectedTarget marks the reply's speech as being the target language, which is what puts " |
    // target" on the caption.
    partial.detectedTarget = true;
    primary->script(Call::transcribe, partial);
    primary->script(Call::transcribe, transcription("", 0.0f, "en", 0.9f));  // the final of utterance 1
    primary->script(Call::transcribe, transcription("", 0.0f, "en", 0.9f));  // the final of utterance 2
    decoder->submit(clip(1, 20000));
    decodeAll();
    decoder->submit(finalClip(1, 30000));
    decodeAll();
    decoder->submit(finalClip(2, 30000));  // its last partial belongs to another utterance
    decodeAll();
    EXPECT_EQ(eventsOf("partial"), std::vector<std::string>{"partial 1: Bonjour à tous | fr | target"});
    EXPECT_EQ(eventsOf("final"), std::vector<std::string>{"final 1: Bonjour à tous | fr | target"});
}

// Translation is asked for only when the target is English and the detected speech is not; German
// to French and English to English make no translate call.
TEST_F(WhisperDecoderTest, EnglishWorkOnlyWhenEnglishIsWantedAndNotSpoken) {
    struct Case {
        const char* target;
        const char* source;
        bool english;
    };
    // The three cases run in one fixture, so the closing check sees events from all of them; only
    // the last case adds an english line.
    const Case cases[] = {{"de", "fr", false}, {"en", "en", false}, {"en", "de", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " from " + c.source);
        events.clear();
        log->records.clear();
        Options options;
        options.settings.autoDetect = true;
        options.settings.target = c.target;
        options.draftCallback = false;
        start(options);
        primary->scriptTranscription("Guten Morgen", 0.9f, c.source);
        primary->script(Call::translate, transcription("Good morning"));
        decoder->submit(finalClip(1));
        decodeAll();
        EXPECT_EQ(primary->calls(Call::translate).size(), c.english ? 1u : 0u);
        EXPECT_EQ(eventsOf("english").size(), c.english ? 1u : 0u);
    }
    EXPECT_EQ(eventsOf("english"), std::vector<std::string>{"english 1: Guten Morgen -> Good morning"});
}

// Each final's English says nothing beyond its source: it matches "Ok Berlin" except for case and
// punctuation, or it is blank, or it is a no-speech marker. Translation still runs for every
// final, but nothing is posted and nothing counts as a failure.
TEST_F(WhisperDecoderTest, EnglishThatSaysNothingNewIsNotPosted) {
    Options options;
    options.settings.target = "en";
    options.draftCallback = false;
    start(options);
    const std::vector<std::string> englishes = {"OK, Berlin!", "  ", "ok berlin", "[BLANK_AUDIO]"};
    for (const auto& english : englishes) {
        primary->scriptTranscription("Ok Berlin");
        primary->script(Call::translate, transcription(english));
    }
    for (std::uint64_t id = 1; id <= englishes.size(); ++id) decoder->submit(finalClip(id));
    decodeAll();
    EXPECT_EQ(eventsOf("final").size(), englishes.size());
    EXPECT_EQ(primary->calls(Call::translate).size(), englishes.size());
    EXPECT_TRUE(eventsOf("english").empty());
    EXPECT_TRUE(eventsOf("failure").empty());
}

// A failed translation of a final posts that final's caption, reports the translation failure and
// stops the run. The second final gets no caption, and at least one cancel reaches the model.
TEST_F(WhisperDecoderTest, FailedEnglishOfAFinalStopsTheRun) {
    Options options;
    options.settings.target = "en";
    options.draftCallback = false;
    start(options);
    primary->scriptTranscription("Guten Morgen");
    Reply failed;
    failed.result = WhisperBridge::failed;
    primary->script(Call::translate, failed);
    decoder->submit(finalClip(1));
    decoder->submit(finalClip(2));
    decodeAll();
    EXPECT_EQ(eventsOf("final").size(), 1u);
    EXPECT_EQ(eventsOf("failure"),
              std::vector<std::string>{"failure " + std::string(WhisperDecoder::translationFailure)});
    EXPECT_TRUE(decoder->snapshot().stopped);
    EXPECT_GE(primary->cancelCount(), 1);
}

// Utterance 1, auto-detected, captioned in English: its first partial is
// rejected on the preview model and decoded again on the primary model,
// which confirms French. With `interimEnglish` that partial's English is
// shown too.
class ConfirmedLanguageTest : public WhisperDecoderTest {
protected:
    // Sets up the state the later tests start from. The preview's low draft confidence (0.3)
    // rejects it, the primary decodes the same 20000 samples, and its French with the given
    // language confidence may confirm the utterance's language. The caption has no target mark
    // because the target is English. Log and events are cleared, so each caller sees only what it
    // does next.
    void confirmFrench(float languageConfidence = 0.75f, const char* interimEnglish = nullptr) {
        events.clear();
        log->records.clear();
        Options options;
        options.settings = {CaptionPerformanceMode::balanced, "de", "en", true};
        options.preview = true;
        start(options);
        preview->script(Call::transcribe, transcription("Bon jour", 0.3f, "fr", 0.9f));
        primary->script(Call::transcribe, transcription("Bonjour tout le monde", 0.9f, "fr", languageConfidence));
        if (interimEnglish) primary->script(Call::translate, transcription(interimEnglish));
        decoder->submit(clip(1, 20000));
        decodeAll();
        ASSERT_EQ(transcriptions(), (std::vector<std::string>{"preview 20000", "primary 20000"}));
        ASSERT_EQ(eventsOf("partial"), std::vector<std::string>{"partial 1: Bonjour tout le monde | fr"});
        ASSERT_EQ(eventsOf("draft").size(), interimEnglish ? 1u : 0u);
        log->records.clear();
        events.clear();
    }
};

TEST_F(ConfirmedLanguageTest, ConfirmedLanguageHoldsForTheUtterancesLaterPartials) {
    struct Case {
        float confidence;
        bool interim;
        std::size_t next;
        const char* model;
        const char* language;
        bool detect;
    };
    // With French confirmed at 0.75 and no interim English, later partials of utterance 1 stay on
    // the preview without detection up to 54400 samples; one sample more goes to the primary with
    // detection on. Once interim English exists the bar drops back to 38400. At 0.65 the language
    // is not confirmed, so even 20000 goes to the primary.
    const Case cases[] = {
        {0.75f, false, 40000, "preview", "fr", false},
        {0.75f, false, 54400, "preview", "fr", false},
        {0.75f, false, 54401, "primary", "de", true},
        // Once the utterance has interim English, the usual limit holds again.
        {0.75f, true, 38400, "preview", "fr", false},
        {0.75f, true, 38401, "primary", "de", true},
        // Not confirmed: the rejected preview sent the utterance to the primary model.
        {0.65f, false, 20000, "primary", "de", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.confidence) + (c.interim ? " with English" : "") + " then " +
                     std::to_string(c.next));
        confirmFrench(c.confidence, c.interim ? "Hello everyone" : nullptr);
        preview->scriptTranscription("Bonjour mes amis", 0.9f, "fr");
        primary->scriptTranscription("Bonjour mes amis", 0.9f, "fr", 0.9f);
        decoder->submit(clip(1, c.next));
        decodeAll();
        const auto calls = log->records;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].model, c.model);
        EXPECT_EQ(calls[0].language, c.language);
        EXPECT_EQ(calls[0].detect, c.detect);
        // Whichever model decodes, the caption is the scripted French text.
        EXPECT_EQ(eventsOf("partial"), std::vector<std::string>{"partial 1: Bonjour mes amis | fr"});
    }
}

// After confirmation, a preview partial that agrees with the opening shows its English at
// confidence 0.4 when the preview's draft confidence is 0.7, but not when it is 0.59.
TEST_F(ConfirmedLanguageTest, AgreeingPreviewNeedsLessConfidentEnglish) {
    struct Case {
        float draft;
        bool shown;
    };
    // The English is 0.4 sure: enough after a confident preview that agrees
    // with the opening, not otherwise.
    for (const Case& c : {Case{0.7f, true}, Case{0.59f, false}}) {
        SCOPED_TRACE(c.draft);
        confirmFrench();
        preview->scriptTranscription("Bonjour mes amis", c.draft, "fr");
        // The English is scripted on the preview because the translation runs on the model that
        // prepared the clip.
        preview->script(Call::translate, transcription("Hello my friends", 0.4f));  // the clip is prepared there
        decoder->submit(clip(1, 30000));
        decodeAll();
        ASSERT_EQ(transcriptions(), std::vector<std::string>{"preview 30000"});
        EXPECT_EQ(eventsOf("draft").size(), c.shown ? 1u : 0u);
    }
}

// A confident preview alone does not confirm the language; 40000 samples would stay on the preview
// if it did, but here the primary decodes.
TEST_F(WhisperDecoderTest, PreviewResultDoesNotConfirmTheLanguage) {
    Options options;
    options.settings.autoDetect = true;
    options.preview = true;
    start(options);
    preview->scriptTranscription("Bonjour tout le monde", 0.9f, "fr", 0.95f);
    decoder->submit(clip(1, 20000));
    decodeAll();
    ASSERT_EQ(eventsOf("partial").size(), 1u);
    log->records.clear();
    decoder->submit(clip(1, 40000));  // a confirmed language would keep this on the preview model
    decodeAll();
    ASSERT_FALSE(log->records.empty());
    EXPECT_EQ(log->records[0].model, "primary");
}

// Confirmation belongs to one utterance: utterance 2 starts on the preview with detection on
// again.
TEST_F(ConfirmedLanguageTest, NextUtteranceDetectsAgain) {
    confirmFrench();
    decoder->submit(clip(2, 20000));
    decodeAll();
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].model, "preview");
    EXPECT_TRUE(log->records[0].detect);
}

TEST_F(ConfirmedLanguageTest, RejectedPreviewFallsBackToThePrimaryModelWhenLongEnough) {
    struct Case {
        const char* previewText;
        float draft;
        std::size_t length;
        const char* shown;  // nothing when empty
    };
    const Case cases[] = {
        {"Bonjour mes amis", 0.5f, 30000, "preview"},  // agrees, confident enough
        {"Bonjour mes amis", 0.3f, 38399, ""},         // agrees, too short for a second decode
        {"Bonjour mes amis", 0.3f, 38400, "primary"},
        {"Salut mes amis", 0.9f, 28799, ""},           // disagrees: a shorter bar
        {"Salut mes amis", 0.9f, 28800, "primary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.previewText) + " " + std::to_string(c.length));
        confirmFrench();
        preview->scriptTranscription(c.previewText, c.draft, "fr");
        primary->scriptTranscription("Bonjour mes chers amis", 0.9f, "fr", 0.9f);
        decoder->submit(clip(1, c.length));
        decodeAll();
        const auto shown = eventsOf("partial");
        if (std::string(c.shown).empty()) {
            EXPECT_TRUE(shown.empty());
            EXPECT_EQ(transcriptions(), std::vector<std::string>{"preview " + std::to_string(c.length)});
        } else if (std::string(c.shown) == "preview") {
            EXPECT_EQ(shown, std::vector<std::string>{"partial 1: " + std::string(c.previewText) + " | fr"});
        } else {
            EXPECT_EQ(shown, std::vector<std::string>{"partial 1: Bonjour mes chers amis | fr"});
            EXPECT_EQ(transcriptions(), (std::vector<std::string>{"preview " + std::to_string(c.length),
                                                                  "primary " + std::to_string(c.length)}));
        }
    }
}

TEST_F(WhisperDecoderTest, ModelChoiceFollowsModeLengthAndLanguage) {
    struct Case {
        CaptionPerformanceMode mode;
        const char* spoken;
        std::size_t length;
        bool isFinal;
        const char* model;
    };
    // Fast keeps partials on the preview even at 150000 samples. Balanced switches above 38400 and
    // accurate above 25600. A final always goes to the primary, and so does a partial in "yue"
    // speech, even in fast mode.
    const Case cases[] = {
        {CaptionPerformanceMode::fast, "de", 150000, false, "preview"},
        {CaptionPerformanceMode::balanced, "de", 38400, false, "preview"},
        {CaptionPerformanceMode::balanced, "de", 38401, false, "primary"},
        {CaptionPerformanceMode::accurate, "de", 25600, false, "preview"},
        {CaptionPerformanceMode::accurate, "de", 25601, false, "primary"},
        {CaptionPerformanceMode::fast, "de", 20000, true, "primary"},
        {CaptionPerformanceMode::fast, "yue", 20000, false, "primary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spoken) + " " + std::to_string(c.length));
        log->records.clear();
        Options options;
        options.settings = {c.mode, c.spoken, "en", false};
        options.preview = true;
        start(options);
        decoder->submit(clip(1, c.length, c.isFinal));
        decodeAll();
        ASSERT_FALSE(log->records.empty());
        EXPECT_EQ(log->records[0].model, c.model);
    }
}

// Each of these previews counts as doubtful: draft confidence 0.57, language confidence 0.79, or a
// failed decode. The clip is then decoded again on the primary, later partials of the utterance go
// straight there, and a failed preview raises no failure.
TEST_F(WhisperDecoderTest, DoubtfulPreviewsGoToThePrimaryModel) {
    struct Case {
        const char* name;
        Reply preview;
    };
    Reply failedPreview;
    failedPreview.result = WhisperBridge::failed;
    const Case cases[] = {
        {"low draft confidence", transcription("Hallo", 0.57f, "de", 0.9f)},
        {"unsure of the language", transcription("Hallo", 0.9f, "de", 0.79f)},
        {"preview failed", failedPreview},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        log->records.clear();
        Options options;
        options.settings.autoDetect = true;
        options.preview = true;
        start(options);
        preview->script(Call::transcribe, c.preview);
        primary->scriptTranscription("Hallo Welt", 0.9f, "de", 0.5f);
        primary->scriptTranscription("Hallo Welt, wie", 0.9f, "de", 0.5f);
        decoder->submit(clip(1, 20000));
        decodeAll();
        decoder->submit(clip(1, 25000));  // the utterance stays on the primary model
        decodeAll();
        EXPECT_EQ(transcriptions(), (std::vector<std::string>{"preview 20000", "primary 20000", "primary 25000"}));
        EXPECT_EQ(eventsOf("partial").size(), 2u);
        EXPECT_TRUE(eventsOf("failure").empty());
    }
}

// A failed primary transcription reports one processing failure, stops the run and refuses audio.
// It drops the second final and cancels the model. A later call to fail and a further final add
// nothing, so the first sentence stays the only one.
TEST_F(WhisperDecoderTest, FailureOnThePrimaryModelIsReportedOnce) {
    start();
    Reply failed;
    failed.result = WhisperBridge::failed;
    primary->script(Call::transcribe, failed);
    decoder->submit(finalClip(1));
    decoder->submit(finalClip(2));
    decodeAll();
    EXPECT_EQ(events, std::vector<std::string>{kProcessingFailure});
    EXPECT_TRUE(decoder->snapshot().stopped);
    EXPECT_FALSE(decoder->acceptsAudio());
    EXPECT_EQ(transcriptions().size(), 1u);
    EXPECT_GE(primary->cancelCount(), 1);

    decoder->fail("The audio input format changed unexpectedly.");
    decoder->submit(finalClip(3));
    decodeAll();
    EXPECT_EQ(events, std::vector<std::string>{kProcessingFailure});
}

// An exception, from the model or from the speaker identifier, ends the run with the single
// processing failure. From the identifier it comes after final 1 has been shown. Either way the
// second final is never decoded.
TEST_F(WhisperDecoderTest, WorkThatThrowsEndsTheRunWithOneSentence) {
    for (const bool inModel : {true, false}) {
        SCOPED_TRACE(inModel ? "the model throws" : "speaker identification throws");
        events.clear();
        log->records.clear();
        Options options;
        // Speaker identification runs only for finals with text, so this throws on final 1 after
        // its transcription.
        if (!inModel) options.speakerIdentifier = [](std::uint64_t, std::span<const float>) { throw std::bad_alloc(); };
        start(options);
        primary->scriptTranscription("eins");
        primary->scriptTranscription("zwei");
        // Every bridge call throws, including the first transcription.
        if (inModel) primary->onCall([](const ScriptedBridge::Record&) { throw std::runtime_error("out of memory"); });
        decoder->submit(finalClip(1));
        decoder->submit(finalClip(2));
        decodeAll();
        if (inModel) {
            EXPECT_EQ(events, std::vector<std::string>{kProcessingFailure});
        } else {
            EXPECT_EQ(events, (std::vector<std::string>{"range 1: 1000..1500", "final 1: eins | de | target",
                                                        kProcessingFailure}));
        }
        EXPECT_EQ(transcriptions(), std::vector<std::string>{"primary 20000"}) << "the second final is dropped";
        const auto state = decoder->snapshot();
        EXPECT_TRUE(state.stopped);
        EXPECT_FALSE(state.running);
        EXPECT_EQ(state.finals, 0);
    }
}

// An executor that cannot start a thread is a processing failure. The second final does not try
// again: one attempt in all, and the run ends stopped and not running.
TEST_F(WhisperDecoderTest, NoThreadToDecodeOnIsAFailure) {
    int attempts = 0;
    Options options;
    options.executor = [&attempts](std::function<void()>) {
        ++attempts;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    start(options);
    decoder->submit(finalClip(1));
    decoder->submit(finalClip(2));
    queue.runUntilIdle();
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(events, std::vector<std::string>{kProcessingFailure});
    EXPECT_EQ(decoder->snapshot().running, false);
    EXPECT_EQ(decoder->snapshot().stopped, true);
}

// A superseded result is no error: nothing is shown and the run goes on.
TEST_F(WhisperDecoderTest, SupersededDecodeShowsNothing) {
    start();
    Reply superseded;
    superseded.result = WhisperBridge::superseded;
    primary->script(Call::transcribe, superseded);
    decoder->submit(clip(1, 20000));
    decodeAll();
    EXPECT_EQ(transcriptions(), std::vector<std::string>{"primary 20000"});
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(decoder->snapshot().stopped);
}

// Streamed English prefixes reach onEnglishFirst before the range and caption of the same final;
// the bracketed prefix is not shown. The final English is posted last. The English and the source
// transcription come from a single prepare, and no translate call is made.
TEST_F(WhisperDecoderTest, FinalStreamsItsEnglishFirst) {
    startEnglishFirst();
    Reply streamed = transcription("Hello there, friend.");
    streamed.prefixes = {"Hello", "[inaudible", "Hello there,"};
    primary->script(Call::streamEnglish, streamed);
    primary->script(Call::decodeSource, transcription("Hallo, mein Freund."));
    decoder->submit(finalClip(1));
    decodeAll();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "first 1: de Hello",
                          "first 1: de Hello there,",
                          "first 1: de Hello there, friend.",
                          "range 1: 1000..1500",
                          "final 1: Hallo, mein Freund. | de",
                          "english 1: Hallo, mein Freund. -> Hello there, friend.",
                      }));
    // One prepared clip: the English and the transcription share its encoder run.
    EXPECT_EQ(primary->calls(Call::prepare).size(), 1u);
    EXPECT_TRUE(primary->calls(Call::translate).empty());
}

// A streamed no-speech marker is not shown and does not count as English, so a second English
// stream is run for the caption. The caption then carries no English line.
TEST_F(WhisperDecoderTest, StreamedEnglishThatIsANoSpeechMarkerIsNotShown) {
    startEnglishFirst();
    primary->script(Call::streamEnglish, transcription(" [BLANK_AUDIO] "));
    primary->script(Call::decodeSource, transcription("Hallo."));
    decoder->submit(finalClip(1));
    decodeAll();
    // Streamed first, and as the marker is no English, once more for the final caption.
    EXPECT_EQ(primary->calls(Call::streamEnglish).size(), 2u);
    EXPECT_EQ(events, (std::vector<std::string>{"range 1: 1000..1500", "final 1: Hallo. | de"}));
}

// Drafts streamed for a final are compared with the utterance's interim English, "Hello my dear
// friend" (20 characters). A prefix that equals it, or is shorter and different ("Hello", "Hi my
// dear"), is not shown. One that continues it, or differs but is at least as long ("Hi there my
// good friend", 23), is shown, even when shorter than the previous draft shown.
TEST_F(WhisperDecoderTest, StreamedDraftNeverShortensTheInterimEnglish) {
    Options options;
    options.settings.target = "en";
    start(options);
    // The partial's English becomes the utterance's interim English.
    primary->scriptTranscription("Hallo mein lieber Freund");
    primary->script(Call::translate, transcription("Hello my dear friend", 0.7f));
    decoder->submit(clip(1, 20000));
    decodeAll();
    ASSERT_EQ(eventsOf("draft"),
              std::vector<std::string>{"draft 1: Hallo mein lieber Freund -> Hello my dear friend"});
    events.clear();

    primary->scriptTranscription("Hallo mein lieber Freund, wie geht's?");
    Reply streamed = transcription("Hello my dear friend, how are you?");
    streamed.prefixes = {
        "Hello",                      // shorter and different
        "Hello my dear friend",       // the same as shown
        "Hi my dear",                 // shorter and different
        "Hello my dear friend, how",  // continues it
        "Hi there my good friend",    // different, but no shorter
    };
    primary->script(Call::streamEnglish, streamed);
    decoder->submit(finalClip(1, 40000));
    decodeAll();
    const std::string source = "Hallo mein lieber Freund, wie geht's?";
    EXPECT_EQ(eventsOf("draft"), (std::vector<std::string>{"draft 1: " + source + " -> Hello my dear friend, how",
                                                           "draft 1: " + source + " -> Hi there my good friend"}));
    EXPECT_EQ(eventsOf("english"),
              std::vector<std::string>{"english 1: " + source + " -> Hello my dear friend, how are you?"});
}

// A partial's interim English is skipped when another utterance's clip is waiting by the time its
// transcription runs. Its own final waiting does not stop it.
TEST_F(WhisperDecoderTest, InterimEnglishWaitsForOtherUtterances) {
    struct Case {
        const char* name;
        std::vector<WhisperClip> arriving;  // submitted while the partial of utterance 1 decodes
        bool english;
    };
    const Case cases[] = {
        {"nothing waits", {}, true},
        {"its own final waits", {finalClip(1)}, true},
        {"another utterance's final waits", {finalClip(2)}, false},
        {"another utterance's partial waits", {clip(2, 20000)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        log->records.clear();
        Options options;
        options.settings.target = "en";
        start(options);
        primary->scriptTranscription("Hallo mein lieber Freund");
        primary->script(Call::translate, transcription("Hello my dear friend", 0.7f));
        bool submitted = false;
        // Runs on the first bridge call only, so the arriving clips are submitted while utterance
        // 1's partial is being decoded; std::exchange makes later calls return at once.
        primary->onCall([&](const ScriptedBridge::Record&) {
            if (std::exchange(submitted, true)) return;
            for (const auto& arriving : c.arriving) decoder->submit(arriving);
        });
        decoder->submit(clip(1, 20000));
        decodeAll();
        ASSERT_FALSE(transcriptions().empty());
        EXPECT_EQ(transcriptions().front(), "primary 20000");
        EXPECT_EQ(primary->calls(Call::translate).size(), c.english ? 1u : 0u);
        EXPECT_EQ(eventsOf("draft").size(), c.english ? 1u : 0u);
        // Clears the hook so the next case's start does not carry it over.
        primary->onCall({});
    }
}

// On the large model the 0.3-sure English of the first partial is not shown, so the utterance has
// no interim English. The next partial then prepares, translates and decodes its source, in that
// order. It shows the English against the caption already on screen first, then against the new
// caption.
TEST_F(WhisperDecoderTest, LargeModelGivesTheLastPartialInterimEnglish) {
    Options options;
    options.settings.target = "en";
    options.large = true;
    start(options);
    primary->scriptTranscription("Hallo mein");
    primary->script(Call::translate, transcription("Hello my", 0.3f));  // too unsure to show
    decoder->submit(clip(1, 20000));
    decodeAll();
    ASSERT_TRUE(eventsOf("draft").empty());
    log->records.clear();

    Reply prepared;
    prepared.sourceLanguage = "de";
    prepared.languageConfidence = 0.7f;
    primary->script(Call::prepare, prepared);
    primary->script(Call::translate, transcription("Hello my friend", 0.6f));
    primary->script(Call::decodeSource, transcription("Hallo mein Freund"));
    decoder->submit(clip(1, 24000));
    decodeAll();
    std::vector<Call> calls;
    for (const auto& record : primary->calls()) calls.push_back(record.call);
    EXPECT_EQ(calls, (std::vector<Call>{Call::prepare, Call::translate, Call::decodeSource}));
    // First for the caption shown, then, the source being stable, for the new one.
    EXPECT_EQ(eventsOf("draft"), (std::vector<std::string>{"draft 1: Hallo mein -> Hello my friend",
                                                           "draft 1: Hallo mein Freund -> Hello my friend"}));
    // The prepare is made with clip id 0.
    EXPECT_EQ(primary->calls(Call::prepare)[0].clipID, 0u);
}

// A no-speech marker as interim English is neither shown nor kept: the next partial asks for
// English again, while the marker's own clip does not repeat the request (two translate calls for
// two partials).
TEST_F(WhisperDecoderTest, LargeModelInterimEnglishThatIsANoSpeechMarkerIsNoEnglish) {
    Options options;
    options.settings.target = "en";
    options.large = true;
    start(options);
    primary->scriptTranscription("Hallo mein");
    primary->script(Call::translate, transcription("Hello my", 0.3f));  // too unsure to show
    decoder->submit(clip(1, 20000));
    decodeAll();
    ASSERT_EQ(eventsOf("partial").size(), 1u);

    Reply prepared;
    prepared.sourceLanguage = "de";
    prepared.languageConfidence = 0.9f;
    primary->script(Call::prepare, prepared);
    primary->script(Call::translate, transcription("[BLANK_AUDIO]", 0.9f));
    primary->script(Call::decodeSource, transcription("Hallo mein Freund"));
    decoder->submit(clip(1, 24000));
    decodeAll();
    EXPECT_EQ(eventsOf("partial").size(), 2u);
    EXPECT_TRUE(eventsOf("draft").empty());
    EXPECT_EQ(primary->calls(Call::translate).size(), 2u) << "the marker is not asked for again";

    // The utterance still has no interim English: its next partial tries
    // again, and cannot be cut short by its final.
    log->records.clear();
    primary->script(Call::prepare, prepared);
    primary->script(Call::translate, transcription("Hello my friend", 0.9f));
    primary->script(Call::decodeSource, transcription("Hallo mein Freund, wie"));
    decoder->submit(clip(1, 30000));
    decodeAll();
    std::vector<Call> calls;
    for (const auto& record : primary->calls()) calls.push_back(record.call);
    EXPECT_EQ(calls, (std::vector<Call>{Call::prepare, Call::translate, Call::decodeSource}));
    EXPECT_EQ(primary->calls(Call::prepare)[0].clipID, 0u);
    const auto drafts = eventsOf("draft");
    ASSERT_FALSE(drafts.empty());
    EXPECT_EQ(drafts[0], "draft 1: Hallo mein Freund -> Hello my friend");
}

// Only finals with text are identified by speaker, on the final's own 12000 samples. A partial is
// not identified, and a final with empty text is not either; the padding the model gets is not
// what the identifier sees.
TEST_F(WhisperDecoderTest, FinalPhrasesWithTextAreIdentifiedBySpeaker) {
    Options options;
    options.identifySpeakers = true;
    start(options);
    primary->scriptTranscription("Guten");
    primary->scriptTranscription("Guten Morgen");
    primary->scriptTranscription("");
    decoder->submit(clip(1, 32000));
    decodeAll();
    decoder->submit(clip(1, 12000, true));  // identified on its own samples, not the padded ones
    decoder->submit(clip(2, 32000, true));  // says nothing
    decodeAll();
    EXPECT_EQ(events, (std::vector<std::string>{
                          "range 1: 1000..1500",
                          "partial 1: Guten | de | target",
                          "range 1: 1000..1500",
                          "final 1: Guten Morgen | de | target",
                          "speaker 1: 12000 samples",
                      }));
}

// finish reports progress at once (two finals left), then completes only after the loop has
// decoded everything. Its "finished" line comes after the callbacks of both finals.
TEST_F(WhisperDecoderTest, FinishReturnsWhenDecodingEndsAndAfterItsCallbacks) {
    start();
    primary->scriptTranscription("eins");
    primary->scriptTranscription("zwei");
    decoder->submit(finalClip(1));
    decoder->submit(finalClip(2));
    std::optional<bool> result;
    std::vector<int> progress;
    spawn(finishInto(result, progress));
    EXPECT_FALSE(result);
    EXPECT_EQ(progress, std::vector<int>{2});
    // A partial wakes finish for a look that comes only once the loop below
    // has decoded everything and queued its callbacks.
    decoder->submit(clip(3, 20000));
    // Running the loops from inside the queue means no virtual time passes, so only the end of
    // decoding can complete finish, not a timeout.
    queue.post([this] {
        while (!loops.empty()) {
            auto loop = std::move(loops.front());
            loops.pop_front();
            loop();
        }
    });
    // The clock stands still: the end of the decoding wakes finish.
    queue.runUntilIdle();
    EXPECT_EQ(result, true);
    EXPECT_EQ(events, (std::vector<std::string>{"range 1: 1000..1500", "final 1: eins | de | target",
                                                "range 2: 2000..2500", "final 2: zwei | de | target", "finished"}));
}

// idle completes at once with nothing queued. With a final queued it waits until the loop has run,
// however long the queue runs first.
TEST_F(WhisperDecoderTest, IdleReturnsOnceTheLoopEnds) {
    start();
    bool idle = false;
    const auto waitForIdle = [](WhisperDecoder& subject, bool& done) -> Task<void> {
        co_await subject.idle();
        done = true;
    };
    spawn(waitForIdle(*decoder, idle));
    EXPECT_TRUE(idle) << "nothing to decode";

    idle = false;
    decoder->submit(finalClip(1));
    spawn(waitForIdle(*decoder, idle));
    queue.runUntilIdle();
    EXPECT_FALSE(idle);
    decodeAll();
    EXPECT_TRUE(idle);
}

// With nothing queued, finish completes true after one run of the queue and never reports
// progress.
TEST_F(WhisperDecoderTest, FinishWithNothingQueuedTakesOnePassThroughTheQueue) {
    start();
    std::optional<bool> result;
    std::vector<int> progress;
    spawn(finishInto(result, progress));
    EXPECT_FALSE(result);
    queue.runUntilIdle();
    EXPECT_EQ(result, true);
    EXPECT_TRUE(progress.empty());
}

// Each case's loop is never run, so finish sees no progress. 200 ms before the limit it is still
// waiting and nothing is cancelled; 100 ms after it gives up with false, stops the run and cancels
// the model once. The limit is the default for a small model, a longer one for the large model, or
// the setting when given.
TEST_F(WhisperDecoderTest, FinishGivesUpAfterTheStallLimit) {
    struct Case {
        const char* name;
        bool large;
        std::optional<Duration> setting;
        Duration limit;
    };
    const Case cases[] = {
        {"small model", false, std::nullopt, WhisperDecoder::defaultStallLimit},
        {"large model", true, std::nullopt, WhisperDecoder::largeModelStallLimit},
        {"limit set by the owner", false, 30min, 30min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.large = c.large;
        options.settings.stallLimit = c.setting;
        start(options);
        decoder->submit(finalClip(1));  // its loop is never run: decoding is stuck
        std::optional<bool> result;
        std::vector<int> progress;
        spawn(finishInto(result, progress));
        queue.advance(c.limit - 200ms);
        EXPECT_FALSE(result);
        EXPECT_EQ(primary->cancelCount(), 0);
        queue.advance(300ms);
        EXPECT_EQ(result, false);
        EXPECT_TRUE(decoder->snapshot().stopped);
        EXPECT_EQ(primary->cancelCount(), 1);
        // Drops the stuck loop so the next case starts from an empty deque.
        loops.clear();
    }
}

// A decode far longer than the stall limit, as a final of a big model takes
// on a busy machine, is not a stall while its encoder runs and tokens keep
// finishing; once they stop, the limit counts from the last one.
TEST_F(WhisperDecoderTest, EveryStepOfADecodeIsProgress) {
    struct Case {
        const char* name;
        int steps;  // one every 5 s of the decode
        bool stuckAfterwards;
    };
    const Case cases[] = {{"a minute of steps", 12, false}, {"stuck after three steps", 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        log->records.clear();
        start();
        primary->scriptTranscription("langsam");
        decoder->submit(finalClip(1));
        std::optional<bool> result;
        std::vector<int> progress;
        spawn(finishInto(result, progress));
        // Runs during the transcription: each 5 s of virtual time brings one step of the decode,
        // so 12 steps span a minute without tripping the stall limit.
        primary->onCall([&](const ScriptedBridge::Record&) {
            for (int i = 0; i < c.steps; ++i) {
                queue.advance(5s);
                primary->step();
            }
            queue.advance(1ms);  // the last step is seen
            if (!c.stuckAfterwards) return;
            // From here on no step comes: 200 ms short of the limit, counted from the last step,
            // finish still waits; 100 ms past it, finish gives up.
            queue.advance(WhisperDecoder::defaultStallLimit - 200ms);
            EXPECT_FALSE(result) << "8 s after the last step, not after the first";
            queue.advance(300ms);
            EXPECT_EQ(result, false);
        });
        decodeAll();
        EXPECT_EQ(primary->calls(Call::transcribe).size(), 1u);
        if (c.stuckAfterwards) {
            EXPECT_EQ(events, std::vector<std::string>{"gave up"});
        } else {
            EXPECT_EQ(result, true);
            EXPECT_EQ(events, (std::vector<std::string>{"range 1: 1000..1500", "final 1: langsam | de | target",
                                                        "finished"}));
        }
        primary->onCall({});
    }
}

// A decoder cancelled before finish makes finish false at once. Cancelling the task that awaits
// finish stops the run too, and the queued final is never decoded even when its loop runs later.
TEST_F(WhisperDecoderTest, FinishIsFalseWhenStoppedOrCancelled) {
    start();
    decoder->cancel();
    std::optional<bool> result;
    std::vector<int> progress;
    spawn(finishInto(result, progress));
    EXPECT_EQ(result, false);

    start();
    decoder->submit(finalClip(1));
    result.reset();
    const TaskHandle finishing = spawn(finishInto(result, progress));
    queue.advance(200ms);
    finishing.cancel();
    queue.runUntilIdle();
    EXPECT_EQ(result, false);
    EXPECT_TRUE(decoder->snapshot().stopped);
    decodeAll();
    EXPECT_TRUE(transcriptions().empty()) << "the queued final is dropped undecoded";
    EXPECT_TRUE(eventsOf("final").empty());
}

// The default executor: decoding on a thread of its own.
TEST_F(WhisperDecoderTest, DecodesOnItsOwnThreadAndDrains) {
    Options options;
    options.realThread = true;
    start(options);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        primary->scriptTranscription("Satz " + std::to_string(id));
        decoder->submit(finalClip(id));
    }
    std::optional<bool> result;
    std::vector<int> progress;
    spawn(finishInto(result, progress));
    // Real-time bound so a hung thread fails the test instead of blocking it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!result && std::chrono::steady_clock::now() < deadline) {
        // Virtual time moves only once the real thread is idle, so a slow
        // machine cannot look like a stall.
        if (decoder->snapshot().running) {
            std::this_thread::sleep_for(1ms);
            queue.runUntilIdle();
        } else {
            queue.advance(100ms);
        }
    }
    EXPECT_EQ(result, true);
    EXPECT_EQ(eventsOf("final").size(), 3u);
    EXPECT_EQ(events.back(), "finished");
    for (const auto& record : primary->calls()) EXPECT_EQ(record.threadName, "ondine.whisper");
}

// The model holds the decode until the test has cancelled, so the cancel hits a decode already in
// progress. The loop ends, nothing is reported, and a final submitted afterwards is not queued.
TEST_F(WhisperDecoderTest, CancelStopsADecodeInProgress) {
    Options options;
    options.realThread = true;
    start(options);
    primary->holdDecodes();
    primary->scriptTranscription("nie gezeigt");
    decoder->submit(finalClip(1));
    ASSERT_TRUE(primary->waitUntilHeld());
    decoder->cancel();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits in real time for the inference thread to leave its loop before the queue is drained.
    while (decoder->snapshot().running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    queue.runUntilIdle();
    EXPECT_FALSE(decoder->snapshot().running);
    // The cancelled decode failed, but a cancelled run reports nothing.
    EXPECT_TRUE(events.empty());
    decoder->submit(finalClip(2));
    EXPECT_EQ(decoder->snapshot().finals, 0);
    EXPECT_EQ(transcriptions(), std::vector<std::string>{"primary 20000"});
}

}  // namespace
}  // namespace ondine
