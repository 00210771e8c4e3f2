/*
 * Drives AudioCapture against a private audio server per test. Each start and stop runs as a task
 * that the test pumps on its own main queue until it finishes, and the test then checks what
 * reached the buffer and failure callbacks. The AudioCaptureTest fixture gathers every buffer into
 * CapturedAudio and every failure sentence into a vector. A test can then play tones, crash the
 * server, move streams or switch or remove outputs, and judge the capture by its level at chosen
 * frequencies. Parameterised suites repeat server loss for each source and output change for two
 * kinds of change. StaleFailureTest holds one post from another thread back, so an old capture's
 * failure arrives after a restart.
 */
#include "capture/AudioCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "capture/CapturableApplication.h"
#include "capture/CaptureServerFixture.h"
#include "platform/AudioPlayer.h"
#include "platform/TaskOutcome.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using testing::CaptureServerTest;
using testing::PrivatePulseServer;
using testing::pumpUntil;
using testing::rms;
using testing::startTask;
using testing::toneLevel;

// Shared by most suites below. Subclasses pass their own sink lists through the inherited
// constructor.
class AudioCaptureTest : public CaptureServerTest {
protected:
    using CaptureServerTest::CaptureServerTest;

    // Starts a capture and pumps the queue until the start task ends, whether it succeeds or
    // fails, so the returned outcome already holds its error or message. Buffers go to `audio` and
    // failure sentences to `failures`.
    std::shared_ptr<testing::TaskOutcome> start(AudioSource source, std::optional<std::string> application = {}) {
        auto outcome = startTask(capture.start(
            source, std::move(application), [this](AudioBuffer buffer) { audio.add(buffer); },
            [this](const std::string& message) { failures.push_back(message); }));
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(pumpUntil(queue, [&] { return outcome->finished; }));
        return outcome;
    }
    // Stops and waits for the stop task, which must end without an error even when nothing is
    // running.
    void stop() {
        const auto outcome = startTask(capture.stop());
        EXPECT_TRUE(pumpUntil(queue, [&] { return outcome->finished; }));
        EXPECT_EQ(outcome->error, nullptr);
    }
    // Keeps the main queue going for a while, to see that nothing more comes.
    void keepRunning(std::chrono::milliseconds span) {
        // The predicate is never true, so pumpUntil runs for the whole span, and its false result
        // is ignored on purpose.
        pumpUntil(queue, [] { return false; }, span);
    }
    // Waits until the total captured at kRate reaches `seconds`. The total counts from the
    // capture's start, so callers that want more audio add it to audio.seconds(kRate).
    bool heard(double seconds) {
        return pumpUntil(queue, [&] { return audio.seconds(kRate) >= seconds; });
    }
    // Seconds of captured audio louder than a whisper, in 10 ms steps.
    double loudSeconds(double rate) const {
        const auto samples = audio.samples();
        // 10 ms windows: at 48000 Hz a step is 480 frames, and a trailing partial window is not
        // counted.
        const auto step = static_cast<std::size_t>(rate / 100);
        double loud = 0;
        for (std::size_t at = 0; at + step <= samples.size(); at += step) {
            // A 0.5-amplitude sine has an RMS of about 0.354 (0.5/√2), so a window of tone counts
            // and a quiet window does not. A one-second tone fills 100 windows, giving 1.0.
            if (rms({samples.data() + at, step}) > 0.1) loud += 0.01;
        }
        return loud;
    }

    ManualQueue queue;
    testing::CapturedAudio audio;
    std::vector<std::string> failures;
    // capture is declared after queue, audio and failures. It is therefore built after them and
    // destroyed before them, while its callbacks still point at those members.
    AudioCapture capture{queue};
};

// System capture must hold a one-second tone at the level it was written, and nothing but 48 kHz
// mono float buffers.
TEST_F(AudioCaptureTest, SystemAudioHoldsWhatAPlayerPlays) {
    ASSERT_EQ(start(AudioSource::system)->error, nullptr);
    AudioPlayer player(tone(440, 1.0));
    player.play();
    // Waits for playback to end, then for the full tone and a quiet last 0.1 s, so that no tail is
    // still on its way.
    ASSERT_TRUE(pumpUntil(queue, [&] { return !player.isPlaying(); }));
    // The whole tone, then quiet again.
    ASSERT_TRUE(pumpUntil(queue, [&] { return loudSeconds(kRate) >= 0.95 && rms(audio.last(0.1, kRate)) < 0.01; }));
    stop();

    // 1.0 ± 0.05 allows between 95 and 105 loud 10 ms windows.
    EXPECT_NEAR(loudSeconds(kRate), 1.0, 0.05);
    const auto samples = audio.samples();
    double level = 0;
    // The window is 4800 frames, or 0.1 s. At 440 Hz that is exactly 44 cycles, so a window that
    // lies wholly inside the tone measures it cleanly. Taking the maximum skips the windows that
    // straddle the tone's edges.
    const auto window = static_cast<std::size_t>(kRate / 10);
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        level = std::max(level, toneLevel({samples.data() + at, window}, 440, kRate));
    }
    EXPECT_NEAR(level, 0.5, 0.05);
    for (const AudioFormat& format : audio.formats()) {
        EXPECT_EQ(format, (AudioFormat{kRate, 1, AudioFormat::SampleType::float32, false}));
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(AudioCaptureTest, ApplicationAudioHoldsThatApplicationAloneAndFollowsItsStreams) {
    // A second program playing 1000 Hz, which must never leak into tone-a's capture.
    const auto a = server.play(tone(440), "tone-a", "Tone A");
    const auto b = server.play(tone(1000), "tone-b", "Tone B");
    // Both streams must exist before the start, because the start only looks up applications that
    // are playing.
    ASSERT_TRUE(waitForPlaybackStreams(2));
    ASSERT_EQ(start(AudioSource::application, "tone-a")->error, nullptr);
    ASSERT_TRUE(heard(1.0));
    const auto alone = audio.last(0.5, kRate);
    EXPECT_NEAR(toneLevel(alone, 440, kRate), 0.5, 0.05);
    // Under 0.005 is below 1% of the 0.5 tone level.
    EXPECT_LT(toneLevel(alone, 1000, kRate), 0.005);

    // A second stream of the same application joins the mix while it runs.
    auto a2 = server.play(tone(700), "tone-a", "Tone A");
    // The new 700 Hz stream counts as joined once it shows above 0.4 within the last 0.3 s.
    ASSERT_TRUE(pumpUntil(queue, [&] { return toneLevel(audio.last(0.3, kRate), 700, kRate) > 0.4; }));
    // Another 0.3 s is needed so that the window measured next lies wholly after the join.
    ASSERT_TRUE(heard(audio.seconds(kRate) + 0.3));
    const auto both = audio.last(0.3, kRate);
    EXPECT_NEAR(toneLevel(both, 440, kRate), 0.5, 0.05);
    EXPECT_NEAR(toneLevel(both, 700, kRate), 0.5, 0.05);
    EXPECT_LT(toneLevel(both, 1000, kRate), 0.005);

    // And leaves it when it ends, while the capture goes on.
    auto ending = std::move(a2);
    // Ends the player behind the second stream, while the application's first stream keeps
    // playing.
    ending->kill();
    ASSERT_TRUE(pumpUntil(queue, [&] { return toneLevel(audio.last(0.3, kRate), 700, kRate) < 0.005; }));
    ASSERT_TRUE(heard(audio.seconds(kRate) + 0.3));
    EXPECT_NEAR(toneLevel(audio.last(0.3, kRate), 440, kRate), 0.5, 0.05);
    EXPECT_TRUE(failures.empty());
    // Losing one of several streams of the captured application is not a failure.
    EXPECT_TRUE(capture.isActive());
}

TEST_F(AudioCaptureTest, TheCapturedApplicationClosingGivesOneSentenceAndNoMoreBuffers) {
    // Not const, because the test kills this player.
    auto a = server.play(tone(440), "tone-a", "Tone A");
    const auto b = server.play(tone(1000), "tone-b", "Tone B");
    ASSERT_TRUE(waitForPlaybackStreams(2));
    ASSERT_EQ(start(AudioSource::application, "tone-a")->error, nullptr);
    ASSERT_TRUE(heard(0.3));

    // tone-a's only stream ends, so the application is gone.
    a->kill();
    // Both conditions are needed: the failure sentence arrives and the capture has also stopped.
    ASSERT_TRUE(pumpUntil(queue, [&] { return !failures.empty() && !capture.isActive(); }));
    // Counts the buffers at the moment of stopping. Another 500 ms of pumping must add none.
    const std::size_t buffers = audio.bufferCount();
    keepRunning(500ms);
    // Exactly one sentence, naming the application by the name its player gave the server.
    EXPECT_THAT(failures, ::testing::ElementsAre("Tone A closed. Reopen it or choose another audio source."));
    EXPECT_EQ(audio.bufferCount(), buffers);
}

TEST_F(AudioCaptureTest, AnApplicationThatIsNotPlayingCannotBeCaptured) {
    // No stream plays in this test, so both an id and no id at all must be refused with the same
    // sentence.
    for (const auto& id : std::vector<std::optional<std::string>>{"tone-a", std::nullopt}) {
        const auto outcome = start(AudioSource::application, id);
        EXPECT_EQ(outcome->message(), "Open the app you want to caption and select it under Application audio.");
        EXPECT_FALSE(capture.isActive());
    }
}

TEST_F(AudioCaptureTest, StartingTwiceRefusesTheSecondAndKeepsTheFirst) {
    ASSERT_EQ(start(AudioSource::system)->error, nullptr);
    ASSERT_TRUE(heard(0.1));
    // The second start asks for a different source and fails with a message instead of replacing
    // the first capture.
    EXPECT_EQ(start(AudioSource::microphone)->message(), "Audio capture is already active.");
    const double before = audio.seconds(kRate);
    // Audio keeps growing after the refusal, so the first capture is still running.
    EXPECT_TRUE(heard(before + 0.2));
    EXPECT_TRUE(capture.isActive());
    EXPECT_TRUE(failures.empty());
}

TEST_F(AudioCaptureTest, StoppingTwiceOrDuringAStopReturnsAfterTheSameShutdown) {
    stop();  // nothing runs yet
    ASSERT_EQ(start(AudioSource::system)->error, nullptr);
    // Both stops are issued before any pumping, so the second one arrives while the first is still
    // shutting down.
    const auto first = startTask(capture.stop());
    const auto second = startTask(capture.stop());
    ASSERT_TRUE(pumpUntil(queue, [&] { return first->finished && second->finished; }));
    EXPECT_EQ(first->error, nullptr);
    EXPECT_EQ(second->error, nullptr);
    EXPECT_FALSE(capture.isActive());
    // A stop on a capture that has already stopped also ends cleanly.
    stop();
    // A stopped capture can start again.
    EXPECT_EQ(start(AudioSource::system)->error, nullptr);
}

TEST_F(AudioCaptureTest, WithoutAServerStartingFailsWithTheServersReason) {
    server.crash();
    // For the system source the sentence names the failing step and quotes the server's reason
    // exactly. For the microphone only the reason is checked.
    EXPECT_EQ(start(AudioSource::system)->message(),
              "Creating the system audio tap failed (audio server: Connection refused).");
    EXPECT_THAT(start(AudioSource::microphone)->message(), ::testing::HasSubstr("Connection refused"));
    EXPECT_FALSE(capture.isActive());
    // With the server unreachable, the application list is simply empty.
    EXPECT_TRUE(CapturableApplication::running().empty());
}

// Losing the server while capturing any source: one sentence, then an
// orderly stop.
class ServerLossTest : public AudioCaptureTest, public ::testing::WithParamInterface<AudioSource> {};

TEST_P(ServerLossTest, IsOneSentenceAndAnOrderlyStop) {
    // tone-a gives the application source something to capture. The same id is passed to start for
    // every source.
    const auto a = server.play(tone(440), "tone-a", "Tone A");
    ASSERT_TRUE(waitForPlaybackStreams(1));
    ASSERT_EQ(start(GetParam(), "tone-a")->error, nullptr);
    // More than two buffers show that audio is flowing before the server goes away.
    ASSERT_TRUE(pumpUntil(queue, [&] { return audio.bufferCount() > 2; }));

    server.crash();
    ASSERT_TRUE(pumpUntil(queue, [&] { return !failures.empty() && !capture.isActive(); }));
    keepRunning(300ms);
    // After another 300 ms there must still be only one sentence. The printed vector shows any
    // extra ones.
    ASSERT_EQ(failures.size(), 1u) << ::testing::PrintToString(failures);
    // The microphone reports a recording failure. System and application capture both report a
    // monitoring failure.
    EXPECT_EQ(failures[0], GetParam() == AudioSource::microphone
                               ? "Recording from the microphone failed (audio server: Connection terminated)."
                               : "Monitoring the audio output failed (audio server: Connection terminated).");
    stop();
}

std::string sourceName(const ::testing::TestParamInfo<AudioSource>& source) {
    // Indexed by the enum's value, so this order has to match the order of AudioSource's values.
    static constexpr const char* kNames[] = {"system", "application", "microphone"};
    return kNames[static_cast<int>(source.param)];
}

INSTANTIATE_TEST_SUITE_P(EverySource, ServerLossTest,
                         ::testing::Values(AudioSource::system, AudioSource::application, AudioSource::microphone),
                         sourceName);

// Two outputs, so the default can change.
class OutputChangeTest : public AudioCaptureTest, public ::testing::WithParamInterface<std::string> {
protected:
    // Two sinks, so there is another output to switch to, and one that can be removed without
    // leaving none.
    OutputChangeTest()
        : AudioCaptureTest({PrivatePulseServer::Sink{"ondine_speakers"}, PrivatePulseServer::Sink{"ondine_headphones"}}) {}

    void changeOutput() {
        // The text has to match the first value given at the instantiation below.
        if (GetParam() == "default output changed") {
            ASSERT_EQ(server.pactl({"set-default-sink", "ondine_headphones"}), 0);
            return;
        }
        // The output device disappears.
        std::istringstream modules(server.pactlOutput({"list", "short", "modules"}));
        for (std::string line; std::getline(modules, line);) {
            if (line.find("sink_name=ondine_speakers") != std::string::npos) {
                // The substring up to the first tab is the module index that unload-module
                // expects.
                ASSERT_EQ(server.pactl({"unload-module", line.substr(0, line.find('\t'))}), 0);
                return;
            }
        }
        // Reached only when no loaded module holds the speakers sink.
        FAIL() << "no module holds the default output";
    }
};

TEST_P(OutputChangeTest, EndsSystemCaptureWithOneSentenceAndNoMoreBuffers) {
    ASSERT_EQ(start(AudioSource::system)->error, nullptr);
    ASSERT_TRUE(heard(0.2));
    // Either kind of change must end the capture with the same sentence.
    changeOutput();
    ASSERT_TRUE(pumpUntil(queue, [&] { return !failures.empty() && !capture.isActive(); }));
    const std::size_t buffers = audio.bufferCount();
    keepRunning(300ms);
    EXPECT_THAT(failures,
                ::testing::ElementsAre("The audio output changed. Start captions again to use its new format."));
    EXPECT_EQ(audio.bufferCount(), buffers);
}

std::string changeName(const ::testing::TestParamInfo<std::string>& change) {
    // Index 0 is "default output changed", the first of the two values given below.
    return change.index == 0 ? "DefaultChanged" : "Removed";
}

INSTANTIATE_TEST_SUITE_P(Changes, OutputChangeTest, ::testing::Values("default output changed", "output removed"),
                         changeName);

// The main queue of a test that holds back the next work another thread
// posts (a failure on its way from an audio thread) until it is released.
class HoldingQueue final : public MainQueue {
public:
    // When armed, the first post from a thread for which isCurrentThread() is false is stored
    // instead of queued. The flag then clears, so only one post is held, and the holder gets an
    // empty DelayedWork back. Every other post goes straight to the manual queue.
    DelayedWork postAfter(Duration delay, std::function<void()> work) override {
        {
            // holdNext_ and held_ are touched both by audio threads and by the test thread.
            const std::lock_guard guard(lock_);
            if (holdNext_ && !isCurrentThread()) {
                holdNext_ = false;
                held_.emplace_back(delay, std::move(work));
                return {};
            }
        }
        return manual_.postAfter(delay, std::move(work));
    }
    Duration now() const override { return manual_.now(); }

    // Must be armed before the event whose post is to be held.
    void holdNextPostFromAnotherThread() {
        const std::lock_guard guard(lock_);
        holdNext_ = true;
    }
    bool holdsWork() const {
        const std::lock_guard guard(lock_);
        return !held_.empty();
    }
    // Hands the held work to the manual queue with its original delay, in the order it was held.
    void release() {
        const std::lock_guard guard(lock_);
        for (auto& [delay, work] : held_) manual_.postAfter(delay, std::move(work));
        held_.clear();
    }
    // Tests pump this inner queue, since held work only runs once it has been released into it.
    ManualQueue& manual() { return manual_; }

private:
    ManualQueue manual_;
    mutable std::mutex lock_;
    bool holdNext_ = false;
    std::vector<std::pair<Duration, std::function<void()>>> held_;
};

// Each start gets a failure vector of its own, so the test can tell which capture a failure was
// delivered to. A HoldingQueue replaces the ManualQueue.
class StaleFailureTest : public CaptureServerTest {
protected:
    // Two sinks, so the default output can change.
    StaleFailureTest()
        : CaptureServerTest({PrivatePulseServer::Sink{"ondine_speakers"}, PrivatePulseServer::Sink{"ondine_headphones"}}) {}

    std::shared_ptr<testing::TaskOutcome> startSystemAudio(std::vector<std::string>& failures) {
        auto outcome = startTask(capture.start(
            AudioSource::system, std::nullopt, [this](AudioBuffer buffer) { audio.add(buffer); },
            [&failures](const std::string& message) { failures.push_back(message); }));
        // Pumps the inner queue. Posts from the main thread pass through HoldingQueue unheld.
        EXPECT_TRUE(pumpUntil(queue.manual(), [&] { return outcome->finished; }));
        return outcome;
    }

    HoldingQueue queue;
    testing::CapturedAudio audio;
    // Declared after queue, so it is built after it and destroyed before it.
    AudioCapture capture{queue};
};

TEST_F(StaleFailureTest, AFailureOfAnEarlierCaptureNeverReachesTheNextOne) {
    std::vector<std::string> firstFailures;
    ASSERT_EQ(startSystemAudio(firstFailures)->error, nullptr);
    // The output changes, and the first capture's failure is held on its
    // way to the main queue while the capture is stopped and started again.
    queue.holdNextPostFromAnotherThread();
    // Changing the default output makes the first capture fail from an audio thread, and that post
    // is the one held.
    ASSERT_EQ(server.pactl({"set-default-sink", "ondine_headphones"}), 0);
    // Waits in real time rather than pumping, because held work never reaches the manual queue
    // until it is released.
    ASSERT_TRUE(testing::waitUntil([&] { return queue.holdsWork(); }));
    const auto stopping = startTask(capture.stop());
    ASSERT_TRUE(pumpUntil(queue.manual(), [&] { return stopping->finished; }));
    std::vector<std::string> secondFailures;
    ASSERT_EQ(startSystemAudio(secondFailures)->error, nullptr);

    // The first capture's failure now reaches the main queue while the second capture is running.
    queue.release();
    const double before = audio.seconds(kRate);
    // Ends on whichever comes first: 0.3 s more audio, a failure for the first capture, or the
    // capture stopping. The checks below then tell which of these happened.
    EXPECT_TRUE(pumpUntil(queue.manual(), [&] {
        return audio.seconds(kRate) > before + 0.3 || !firstFailures.empty() || !capture.isActive();
    }));
    EXPECT_TRUE(firstFailures.empty()) << ::testing::PrintToString(firstFailures);
    EXPECT_TRUE(secondFailures.empty()) << ::testing::PrintToString(secondFailures);
    EXPECT_TRUE(capture.isActive());
}

// Headphones plugged in or a Bluetooth device connected: the server moves
// playback streams to the new output, and application capture goes on.
class StreamMoveTest : public AudioCaptureTest {
protected:
    // Two sinks, so a stream can be moved from one to the other.
    StreamMoveTest()
        : AudioCaptureTest({PrivatePulseServer::Sink{"ondine_speakers"}, PrivatePulseServer::Sink{"ondine_headphones"}}) {}

    // The server's index of the playback stream that `pid` plays.
    std::string playbackStreamOf(pid_t pid) {
        // In the full sink-input list each stream's block opens with a "Sink Input #N" line, and
        // the player's pid shows up further down that block.
        std::istringstream streams(server.pactlOutput({"list", "sink-inputs"}));
        std::string index;
        for (std::string line; std::getline(streams, line);) {
            // "Sink Input #" is 12 characters long, so substr(12) leaves the index N.
            if (line.rfind("Sink Input #", 0) == 0) index = line.substr(12);
            if (line.find("application.process.id = \"" + std::to_string(pid) + "\"") != std::string::npos) return index;
        }
        // An empty result means no stream carries that pid.
        return {};
    }
    // False both when no stream was found and when pactl returns a nonzero status.
    bool moveTo(const std::string& sink, pid_t player) {
        const std::string stream = playbackStreamOf(player);
        return !stream.empty() && server.pactl({"move-sink-input", stream, sink}) == 0;
    }
    // Whether the last 0.3 s hold `frequency` at the player's level.
    bool hears(double frequency) { return toneLevel(audio.last(0.3, kRate), frequency, kRate) > 0.45; }
};

TEST_F(StreamMoveTest, ApplicationAudioFollowsItsStreamsToAnotherOutput) {
    const auto a = server.play(tone(440), "tone-a", "Tone A");
    ASSERT_TRUE(waitForPlaybackStreams(1));
    ASSERT_EQ(start(AudioSource::application, "tone-a")->error, nullptr);
    // The tone must be heard before the move, so that its return afterwards means something.
    ASSERT_TRUE(pumpUntil(queue, [&] { return hears(440); }));

    // Its only stream moves: the tone comes back from the new output. A
    // reopened recording is back within a fraction of a second; the limit
    // keeps a capture that only recovers much later from passing.
    ASSERT_TRUE(moveTo("ondine_headphones", a->pid()));
    // The total at the move. The wait below needs 0.3 s beyond it, so the window measured lies
    // after the move.
    double moved = audio.seconds(kRate);
    ASSERT_TRUE(pumpUntil(queue, [&] { return audio.seconds(kRate) > moved + 0.3 && hears(440); }, 5s));

    // One of two streams moves back: both stay in the mix.
    const auto a2 = server.play(tone(700), "tone-a", "Tone A", "ondine_headphones");
    ASSERT_TRUE(pumpUntil(queue, [&] { return hears(700); }));
    // Moves the first stream back, so the application's two streams now play on different outputs.
    ASSERT_TRUE(moveTo("ondine_speakers", a->pid()));
    moved = audio.seconds(kRate);
    ASSERT_TRUE(pumpUntil(queue, [&] { return audio.seconds(kRate) > moved + 0.3 && hears(440) && hears(700); }, 5s));
    EXPECT_NEAR(toneLevel(audio.last(0.3, kRate), 440, kRate), 0.5, 0.05);
    EXPECT_NEAR(toneLevel(audio.last(0.3, kRate), 700, kRate), 0.5, 0.05);
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    EXPECT_TRUE(capture.isActive());
}

// A microphone of its own: a mono 16-bit 44.1 kHz device whose audio the test plays.
class MicrophoneTest : public AudioCaptureTest {
protected:
    // ondine_mic is a mono s16le 44100 Hz sink. Its monitor becomes the default source, so the
    // microphone records whatever the test plays into that sink.
    MicrophoneTest()
        : AudioCaptureTest({PrivatePulseServer::Sink{"ondine_speakers"}, PrivatePulseServer::Sink{"ondine_mic", "s16le", 1, 44100}}) {
        EXPECT_EQ(server.pactl({"set-default-source", "ondine_mic.monitor"}), 0);
    }
};

TEST_F(MicrophoneTest, DeliversTheInputInItsOwnFormatIn1024FrameBuffersUntilTheInputChanges) {
    // At the device's own rate, so the server keeps the device at it.
    const auto voice = server.play(tone(440, 60, 44100), "speaker", "Speaker", "ondine_mic");
    ASSERT_TRUE(waitForPlaybackStreams(1));
    ASSERT_EQ(start(AudioSource::microphone)->error, nullptr);
    // Counted at 44100, because buffers arrive in the device's own format rather than at kRate.
    ASSERT_TRUE(pumpUntil(queue, [&] { return audio.seconds(44100) >= 1.0; }));
    EXPECT_NEAR(toneLevel(audio.last(0.5, 44100), 440, 44100), 0.5, 0.05);
    // Every buffer has to be exactly 1024 frames long.
    for (const auto length : audio.lengths()) ASSERT_EQ(length, 1024u);
    for (const auto& format : audio.formats()) {
        ASSERT_EQ(format, (AudioFormat{44100, 1, AudioFormat::SampleType::int16, true}));
    }

    // Switching the default source to the speakers' monitor counts as a change in the microphone
    // configuration.
    ASSERT_EQ(server.pactl({"set-default-source", "ondine_speakers.monitor"}), 0);
    ASSERT_TRUE(pumpUntil(queue, [&] { return !failures.empty() && !capture.isActive(); }));
    const std::size_t buffers = audio.bufferCount();
    keepRunning(300ms);
    EXPECT_THAT(failures, ::testing::ElementsAre(
                              "The microphone configuration changed. Start captions again to use the current input."));
    // No buffers arrive after the failure.
    EXPECT_EQ(audio.bufferCount(), buffers);
}

}  // namespace
}  // namespace ondine
