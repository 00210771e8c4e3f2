#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ledger/CaptionLedger.h"
#include "platform/MainQueue.h"
#include "platform/Uuid.h"

namespace ondine {

// Caption files other programs read while captions run.
//
// The WebVTT file gets each caption as a cue once it is finished (its
// translation is in, failed or not needed); each cue is appended with one
// write, so the file is valid WebVTT at every moment. The text file holds
// only the caption shown now and its translation, two lines, and is replaced
// by a rename on every change, so a reader (a streaming program's text
// source) never sees half of it.
//
// Main queue only. The text file is written on a thread of its own, which
// writes only the newest text when changes come faster than the disk.
class LiveCaptionFiles {
public:
    struct Paths {
        std::optional<std::filesystem::path> webVTT;
        std::optional<std::filesystem::path> text;
    };

    // `translates`: the run translates, so a line is finished only when its
    // translation is in. `onFailure` gets the first write failure, as one
    // sentence, on `queue`. Creates (or empties) both files; throws
    // std::runtime_error with one sentence when one cannot be made.
    LiveCaptionFiles(MainQueue& queue, Paths paths, bool translates, std::function<void(std::string)> onFailure);
    ~LiveCaptionFiles();
    LiveCaptionFiles(const LiveCaptionFiles&) = delete;
    LiveCaptionFiles& operator=(const LiveCaptionFiles&) = delete;

    void ledgerChanged(const CaptionLedger& ledger);
    // The run has ended: every line not yet written becomes a cue.
    void finish(const CaptionLedger& ledger);

    // The text file's contents for `ledger`: the shown caption's original and
    // its translation, each on a line of its own.
    static std::string liveText(const CaptionLedger& ledger);

    struct TextWriter;

private:
    void appendFinished(const CaptionLedger& ledger, bool everything);
    void fail(std::string sentence);

    MainQueue& queue_;
    Paths paths_;
    bool translates_;
    std::function<void(std::string)> onFailure_;
    bool failed_ = false;
    int vtt_ = -1;
    std::optional<Uuid> lastWritten_;
    std::string lastText_;
    std::shared_ptr<bool> aliveToken_;
    std::shared_ptr<TextWriter> writer_;
};

}  // namespace ondine
