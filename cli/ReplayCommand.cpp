/*
 * Runs the replay command. It plays a recorded listen session back through replaySession and then
 * saves, writes or prints the rebuilt conversation. Without sharing options the replay runs in
 * virtual time. With any sharing option, replayShared gives the replay a ReplayObserver that
 * creates a ConversationSharing at start, waits out each virtual step in real time through
 * waitServing, and keeps serving after the end. The handler that StopSignals installs only sets
 * stopRequested, and waitServing polls that flag to stop waiting.
 */
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "SharingOptions.h"
#include "UsageError.h"
#include "ledger/TranscriptFormat.h"
#include "serve/ConversationSharing.h"
#include "session/SessionController.h"
#include "session/SessionRecording.h"

namespace ondine::cli {

namespace {

// While a replay is shown to other programs, work the server posts (a
// transcript to render) runs at least this often.
constexpr auto kServeSlice = std::chrono::milliseconds(20);

// Set only by the signal handler and cleared by StopSignals. Being volatile sig_atomic_t is what
// lets the handler write it and the polling loop see the write.
volatile sig_atomic_t stopRequested = 0;

// Ctrl-C or a termination request ends a served replay: the rest of the
// recording is replayed at once and the server closes.
class StopSignals {
public:
    // Cleared first so that a stop from an earlier served replay does not end this one. The
    // captureless lambda converts to the plain function pointer that sa_handler needs.
    StopSignals() {
        stopRequested = 0;
        struct sigaction action {};
        action.sa_handler = [](int) { stopRequested = 1; };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previousInterrupt_);
        ::sigaction(SIGTERM, &action, &previousTerminate_);
    }
    // Restores the handlers that were in place before, so after the replay Ctrl-C acts as it did.
    ~StopSignals() {
        ::sigaction(SIGINT, &previousInterrupt_, nullptr);
        ::sigaction(SIGTERM, &previousTerminate_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

// Waits `time` in real time, running the replay's due work every slice.
void waitServing(ManualQueue& queue, Duration time) {
    const auto end = std::chrono::steady_clock::now() + time;
    // Runs due work, then sleeps the shorter of a slice and the time left; for example, a 50 ms
    // wait sleeps 20, 20 and 10 ms. Once a stop is requested it returns at once, so every later
    // step passes without waiting.
    while (stopRequested == 0) {
        queue.runUntilIdle();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kServeSlice, end - now));
    }
}

// Replays in real time while sharing the conversation, then keeps serving
// the finished conversation until stopped.
ConversationFile replayShared(const std::string& input, const SharingOptions& options) {
    StopSignals signals;
    std::unique_ptr<ConversationSharing> sharing;
    std::vector<Subscription> subscriptions;
    std::optional<std::string> failure;
    ReplayObserver observer;
    // The sharing reads the ledger through the controller when it needs it. Its error callback
    // reports each sentence and keeps the first one for the exception thrown after the replay.
    observer.started = [&](SessionController& controller, MainQueue& queue) {
        sharing = std::make_unique<ConversationSharing>(
            queue, ConversationSharing::Options{
                       .port = options.port, .server = {}, .files = {options.liveVTT, options.liveText}, .translates = true},
            [&controller]() -> const CaptionLedger& { return controller.ledger(); },
            [&](std::string sentence) {
                report(kFailure, sentence);
                if (!failure) failure = std::move(sentence);
            });
        // This subscription forwards each ledger change to the sharing. It is kept in
        // subscriptions so it can be dropped before the sharing it uses is destroyed.
        subscriptions.push_back(controller.ledgerChanges().subscribe(
            [&](const CaptionLedger& ledger) { sharing->ledgerChanged(ledger); }));
        if (const CaptionServer* server = sharing->server())
            std::fprintf(stderr, "Sharing captions at %s\n", server->overlayAddress().c_str());
    };
    // Waiting out each virtual step in real time is what makes a served replay run at its recorded
    // pace.
    observer.beforeAdvance = [](ManualQueue& queue, Duration step) { waitServing(queue, step); };
    observer.finished = [&](SessionController& controller, ManualQueue& queue) {
        sharing->finish(controller.ledger());
        if (sharing->server() && stopRequested == 0) {
            std::fprintf(stderr, "The replay has ended; still sharing its captions until Ctrl-C.\n");
            // Waits a year of real time, so in practice only Ctrl-C or a termination request ends
            // it. It is skipped when a stop already came, or when only live files were asked for
            // and there is no server.
            waitServing(queue, std::chrono::hours(24 * 365));
        }
        // The subscriptions are cleared first so that no ledger change can reach the sharing after
        // it is reset.
        subscriptions.clear();
        sharing.reset();
    };
    ConversationFile conversation = replaySession(input, observer);
    // A sharing failure takes priority over the rebuilt conversation: run catches the
    // runtime_error and reports kFailure.
    if (failure) throw std::runtime_error(*failure);
    return conversation;
}

int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {{"save", '\0', true},
                                      {"transcript", '\0', true},
                                      {"format", 'f', true},
                                      kServeOption,
                                      kLiveVTTOption,
                                      kLiveTextOption});
    const std::string& input = arguments.onePositional("the recording");
    const auto transcript = arguments.value("transcript");
    const auto formatName = arguments.value("format");
    // --format without --transcript is a usage error; with --transcript the format defaults to
    // bilingual text.
    if (formatName && !transcript) throw UsageError("--format applies to --transcript FILE.");
    const TranscriptFormat format = formatName ? transcriptFormatNamed(*formatName) : TranscriptFormat::bilingualText;
    const SharingOptions sharing = sharingOptions(arguments);

    ConversationFile conversation;
    try {
        // SessionRecordingError is caught before the general runtime_error handler, so a recording
        // that is unreadable or cut short gives kBadInput.
        conversation = sharing.any() ? replayShared(input, sharing) : replaySession(input);
    } catch (const SessionRecordingError& error) {
        return report(kBadInput, error.what());
    } catch (const std::runtime_error& error) {
        // The caption server or a live caption file failed.
        return report(kFailure, error.what());
    }
    // Both files can be written in one run, the conversation file first; the first failure ends
    // the run with kFailure.
    if (const auto save = arguments.value("save")) {
        if (const auto failure = conversation.write(*save)) return report(kFailure, *failure);
    }
    if (transcript) {
        if (const auto failure = saveTranscript(format, conversation.lines, true, *transcript))
            return report(kFailure, *failure);
    }
    // The conversation is printed only when no file was asked for.
    if (arguments.value("save") || transcript) return kSuccess;
    return writeStandardOutput(render(TranscriptFormat::bilingualText, conversation.lines, true));
}

}  // namespace

extern const Command replayCommand{
    "replay",
    "RECORDING [--save FILE] [--transcript FILE [--format FORMAT]]\n"
    "       [--serve [PORT]] [--live-vtt FILE] [--live-text FILE]",
    "rebuild the conversation of a recorded listen run",
    R"(Plays a recording made with "ondine-cli listen --record" back through the
session controller, in virtual time and without audio, engines or
translation, and rebuilds the conversation the recorded run produced.

Options:
      --save FILE        write the conversation file
      --transcript FILE  write a transcript, as --format (text, srt,
                         bilingual-text (default) or bilingual-srt)
      --serve [PORT]     replay in real time and share the captions as
                         "ondine-cli listen --serve" does (default port 7373),
                         then keep sharing the finished conversation until
                         Ctrl-C; for trying an overlay or a demonstration
      --live-vtt FILE    replay in real time, appending finished captions to
                         FILE as WebVTT cues
      --live-text FILE   replay in real time, keeping the caption shown now
                         in FILE

Without --save or --transcript the conversation is printed as bilingual
text. A recording that cannot be read, is not a recording or is cut short
gives one sentence and status 2; a port already in use gives one sentence
and status 1.
)",
    run,
};

}  // namespace ondine::cli
