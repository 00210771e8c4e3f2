/*
 * Runs the models command. With no words it prints one row per whisper model; with download or
 * import it runs a single transfer from the model store and reports how it ended. runTransfer
 * drives the transfer on a loop queue of its own and sends progress fractions to a
 * ProgressDisplay. The done callback stores the Result and quits that loop. A watcher thread takes
 * SIGINT and SIGTERM through sigwait and cancels the running transfer, and it is woken with
 * SIGUSR1 and joined before the transfer is destroyed.
 */
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Arguments.h"
#include "Command.h"
#include "Console.h"
#include "ExitStatus.h"
#include "NamedValues.h"
#include "UsageError.h"
#include "platform/MainQueue.h"
#include "whisper/models/ModelProgress.h"
#include "whisper/models/ModelStore.h"

namespace ondine::cli {

namespace {

constexpr int kInterrupted = 130;  // the shell's status for a program ended by Ctrl-C

// Gives decimal megabytes with one decimal place; for example, 147,500,000 bytes gives "147.5 MB".
std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Writes one row per model in allCases order: the raw name padded to 14 columns, the title to 20,
// the size right-aligned in 10, then whether the store has an installed path. All rows are
// collected first and written in one call, and that call's status is returned.
int list(const ModelStore& store) {
    std::string text;
    for (const auto model : WhisperModel::allCases) {
        const WhisperModel m(model);
        char line[160];
        std::snprintf(line, sizeof line, "%-14s %-20s %10s  %s\n", std::string(m.rawValue()).c_str(),
                      std::string(m.title()).c_str(), megabytes(m.byteCount()).c_str(),
                      store.installedPath(m) ? "installed" : "not installed");
        text += line;
    }
    return writeStandardOutput(text);
}

// Shows a transfer's progress: a bar redrawn in place on a terminal, one
// percentage per line for a pipe or a file.
class ProgressDisplay {
public:
    explicit ProgressDisplay(std::string title) : title_(std::move(title)), terminal_(::isatty(STDOUT_FILENO) == 1) {}

    void show(double fraction) {
        const int percent = wholePercent(fraction);
        if (terminal_) {
            constexpr int width = 30;
            // The bar is 30 cells wide. At 50 percent, 50 * 30 / 100 = 15 cells are '#' and 15 are
            // '.'. Integer division rounds down, so 99 percent fills 29 cells.
            const int filled = percent * width / 100;
            // The leading carriage return goes back to the start of the line, so each call draws
            // over the previous bar instead of adding a line.
            std::printf("\r%s [%s%s] %3d%%", title_.c_str(), std::string(static_cast<std::size_t>(filled), '#').c_str(),
                        std::string(static_cast<std::size_t>(width - filled), '.').c_str(), percent);
            drawn_ = true;
        } else {
            std::printf("%d%%\n", percent);
        }
        std::fflush(stdout);
    }
    // Ends the bar's line so what follows starts on a line of its own.
    void end() {
        // Only a drawn bar leaves a line without an ending; in pipe mode each percentage already
        // ended with a newline.
        if (drawn_) std::fputc('\n', stdout);
        drawn_ = false;
        std::fflush(stdout);
    }

private:
    std::string title_;
    bool terminal_;
    bool drawn_ = false;
};

// Runs one transfer on a main loop of its own; Ctrl-C (or a termination
// request) cancels it, and the store removes whatever it had written.
int runTransfer(const std::string& title,
                const std::function<std::unique_ptr<ModelTransfer>(MainQueue&, ModelStore::Progress,
                                                                   std::function<void(ModelTransfer::Result)>)>& start) {
    // The signals are taken by a thread of our own with sigwait, so the
    // cancellation runs as ordinary code instead of inside a signal handler.
    sigset_t signals;
    // The mask must be set before the watcher thread starts, because a new thread inherits it.
    // With these signals blocked everywhere, they stay pending until sigwait takes them, rather
    // than their default action ending the process.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // our own "stop waiting" call
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    LoopQueue queue;
    ProgressDisplay display(title);
    std::optional<ModelTransfer::Result> outcome;
    std::atomic<bool> interrupted = false;
    // start is called before runTransfer returns, so anything the caller's lambda captured by
    // reference is still alive. queue.run below returns only once the done callback has called
    // quit.
    std::unique_ptr<ModelTransfer> transfer = start(
        queue, [&display](double fraction) { display.show(fraction); },
        [&](ModelTransfer::Result result) {
            outcome = std::move(result);
            queue.quit();
        });
    ModelTransfer* running = transfer.get();
    std::thread watcher([&signals, &interrupted, running] {
        int signal = 0;
        // Each SIGINT or SIGTERM marks the run interrupted and asks for cancellation again. Only
        // SIGUSR1, or a failing sigwait, ends the loop.
        while (sigwait(&signals, &signal) == 0 && signal != SIGUSR1) {
            interrupted = true;
            running->cancel();
        }
    });
    queue.run();
    // Wakes the watcher out of sigwait so it can be joined. Only after that is the transfer behind
    // its raw pointer destroyed.
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    transfer.reset();
    display.end();

    // A returned path counts as success even if a signal arrived late. Otherwise, any signal or a
    // cancellation error gives status 130, and anything else gives kFailure with the error's
    // message when there is one.
    if (outcome && outcome->path) {
        return writeStandardOutput(title + " is installed at " + outcome->path->string() + ".\n");
    }
    if (interrupted || (outcome && outcome->error && outcome->error->isCancellation())) {
        return report(kInterrupted, "Cancelled; nothing was installed.");
    }
    return report(kFailure, outcome && outcome->error ? outcome->error->message() : "The transfer failed.");
}

// With no positional words, the models are listed. The first word picks the action and the word
// count must match exactly, so extra words are a usage error instead of being ignored.
int run(const std::vector<std::string>& words) {
    const Arguments arguments(words, {});
    const auto& positionals = arguments.positionals();
    const ModelStore store = ModelStore::product();
    if (positionals.empty()) return list(store);

    const std::string& action = positionals[0];
    if (action == "download") {
        if (positionals.size() != 2) throw UsageError("download takes one MODEL.");
        const WhisperModel model = whisperModelNamed(positionals[1]);
        return runTransfer(std::string(model.title()), [&](MainQueue& queue, auto progress, auto done) {
            return store.download(queue, model, std::move(progress), std::move(done));
        });
    }
    if (action == "import") {
        if (positionals.size() != 3) throw UsageError("import takes a MODEL and a FILE.");
        const WhisperModel model = whisperModelNamed(positionals[1]);
        const std::filesystem::path file = positionals[2];
        std::error_code error;
        // The error_code overload stops a filesystem failure from throwing; such a failure counts
        // as a missing file and gives kBadInput before any transfer starts.
        if (!std::filesystem::exists(file, error)) {
            return report(kBadInput, "The file \u201c" + file.string() + "\u201d does not exist.");
        }
        return runTransfer(std::string(model.title()), [&](MainQueue& queue, auto progress, auto done) {
            return store.importFile(queue, file, model, std::move(progress), std::move(done));
        });
    }
    throw UsageError("unknown action \"" + action + "\"; use download or import, or nothing to list the models.");
}

}  // namespace

extern const Command modelsCommand{
    "models",
    "[download MODEL | import MODEL FILE]",
    "list, download or import the whisper models",
    R"(Without arguments, lists the four whisper models with their size and whether
each is installed.

  download MODEL     fetches MODEL from the model host and installs it
  import MODEL FILE  installs a copy of FILE, which must be MODEL's original file

MODEL is base, small, large-v3-q5_0 or large-v3. Every file is checked by its
size and SHA-256 digest before it takes the model's name in the models folder
($XDG_DATA_HOME/Ondine/Models). Progress is a bar on a terminal and one
percentage per line otherwise; Ctrl-C cancels and leaves nothing behind.

A failed transfer prints the reason and exits with status 1; a cancelled one
exits with status 130; a usage mistake or a missing FILE gives status 2.
)",
    run};

}  // namespace ondine::cli
