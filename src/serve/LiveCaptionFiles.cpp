#include "serve/LiveCaptionFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ledger/TranscriptFormat.h"
#include "serve/CaptionFeed.h"

namespace ondine {

namespace {

// A line waits this long at most for its translation: once this many newer
// lines are finished it is written as it stands, so a translation that never
// comes cannot hold back the file.
constexpr std::size_t kMaximumWaiting = 4;

std::string failureSentence(int error, const std::filesystem::path& path) {
    return std::string(std::strerror(error)) + ": " + path.string() + ".";
}

bool writeAll(int descriptor, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(descriptor, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

// Replaces the text file off the main queue: a temporary file beside it,
// renamed over it. Without a flush to disk: the file is read live and
// rewritten many times a second, and a crash loses nothing a reader needs.
struct LiveCaptionFiles::TextWriter {
    TextWriter(std::filesystem::path target, std::function<void(std::string)> failed)
        : path(std::move(target)), temporary(path.string() + ".ondine-tmp"), onFailure(std::move(failed)) {
        // Text thread: writes whatever text is newest when it wakes.
        thread = std::thread([this] { run(); });
    }
    ~TextWriter() {
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        wake.notify_one();
        thread.join();
    }

    // Any thread (the main queue): the newest text replaces one not yet written.
    void replace(std::string text) {
        {
            std::lock_guard lock(mutex);
            pending = std::move(text);
        }
        wake.notify_one();
    }

    // Text thread: the failure's sentence, or none.
    std::optional<std::string> write(const std::string& text) {
        const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (descriptor < 0) return failureSentence(errno, temporary);
        const bool written = writeAll(descriptor, text);
        const int error = errno;
        ::close(descriptor);
        if (!written) {
            ::unlink(temporary.c_str());
            return failureSentence(error, path);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            const int renameError = errno;
            ::unlink(temporary.c_str());
            return failureSentence(renameError, path);
        }
        return std::nullopt;
    }

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [this] { return ending || pending; });
            // What is still pending at the end is written too: the file ends
            // with the last caption.
            if (!pending) return;
            const std::string text = std::move(*pending);
            pending.reset();
            lock.unlock();
            const auto failure = write(text);
            lock.lock();
            if (failure && !reported) {
                reported = true;
                onFailure(*failure);
            }
        }
    }

    std::filesystem::path path;
    std::filesystem::path temporary;
    std::function<void(std::string)> onFailure;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::string> pending;
    bool ending = false;
    bool reported = false;
    std::thread thread;
};

LiveCaptionFiles::LiveCaptionFiles(MainQueue& queue, Paths paths, bool translates,
                                   std::function<void(std::string)> onFailure)
    : queue_(queue), paths_(std::move(paths)), translates_(translates), onFailure_(std::move(onFailure)) {
    if (paths_.webVTT) {
        vtt_ = ::open(paths_.webVTT->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
        if (vtt_ < 0) throw std::runtime_error(failureSentence(errno, *paths_.webVTT));
        if (!writeAll(vtt_, webVTTHeader())) {
            const int error = errno;
            ::close(vtt_);
            throw std::runtime_error(failureSentence(error, *paths_.webVTT));
        }
    }
    if (paths_.text) {
        // A failure on the text thread reaches the owner on the main queue,
        // unless the owner is gone by then.
        auto alive = std::make_shared<bool>(true);
        aliveToken_ = alive;
        writer_ = std::make_shared<TextWriter>(*paths_.text, [this, weak = std::weak_ptr<bool>(alive)](std::string sentence) {
            queue_.post([this, weak, sentence = std::move(sentence)] {
                if (weak.lock()) fail(sentence);
            });
        });
        // The file exists, empty, from the start: a reader set up before the
        // first caption finds it.
        if (const auto failure = writer_->write("")) {
            writer_.reset();
            throw std::runtime_error(*failure);
        }
    }
}

LiveCaptionFiles::~LiveCaptionFiles() {
    writer_.reset();
    aliveToken_.reset();
    if (vtt_ >= 0) ::close(vtt_);
}

std::string LiveCaptionFiles::liveText(const CaptionLedger& ledger) {
    const CaptionLine* shown = CaptionFeed::shownCaption(ledger);
    if (!shown || !shown->showsInFloatingCaptions()) return {};
    std::string text = shown->original + "\n";
    if (!shown->sourceMatchesTarget) text += shown->displayTranslation() + "\n";
    return text;
}

void LiveCaptionFiles::ledgerChanged(const CaptionLedger& ledger) {
    if (vtt_ >= 0) appendFinished(ledger, false);
    if (writer_) {
        std::string text = liveText(ledger);
        if (text != lastText_) {
            lastText_ = text;
            writer_->replace(std::move(text));
        }
    }
}

void LiveCaptionFiles::finish(const CaptionLedger& ledger) {
    if (vtt_ >= 0) appendFinished(ledger, true);
}

void LiveCaptionFiles::appendFinished(const CaptionLedger& ledger, bool everything) {
    const auto history = ledger.history();
    std::size_t next = 0;
    if (lastWritten_) {
        // The last cue's line, searched from the end; when it fell out of
        // the history everything left is newer.
        for (std::size_t i = history.size(); i-- > 0;) {
            if (history[i].id == *lastWritten_) {
                next = i + 1;
                break;
            }
        }
    }
    std::string cues;
    while (next < history.size()) {
        const CaptionLine& line = history[next];
        const bool settled = !translates_ || line.sourceMatchesTarget || line.translationFinal ||
                             line.translationIssue.has_value();
        if (!everything && !settled && history.size() - next <= kMaximumWaiting) break;
        cues += webVTTCue(line, true);
        lastWritten_ = line.id;
        ++next;
    }
    if (everything && ledger.current()) cues += webVTTCue(*ledger.current(), true);
    // One write per change: a reader sees whole cues only.
    if (!cues.empty() && !writeAll(vtt_, cues)) fail(failureSentence(errno, *paths_.webVTT));
}

void LiveCaptionFiles::fail(std::string sentence) {
    if (failed_) return;
    failed_ = true;
    if (onFailure_) onFailure_(std::move(sentence));
}

}  // namespace ondine
