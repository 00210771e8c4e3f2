#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "ledger/CaptionLedger.h"
#include "platform/Uuid.h"

namespace ondine::cli {

// Shows a live conversation on standard output as `ondine-cli listen` runs.
//
// On a terminal the growing caption, the lines still waiting for their
// translation and the status are redrawn in place below the finished lines,
// which scroll up one by one with their time, speaker and translation. Not on
// a terminal, each finished line is printed once, when its translation is in;
// as JSON, every change of the conversation is one object on a line of its own.
class CaptionPrinter {
public:
    enum class Style { terminal, lines, json };

    // `translates`: the lines get a translation, and are finished only when
    // it has arrived (or failed).
    CaptionPrinter(Style style, bool translates);

    void ledgerChanged(const CaptionLedger& ledger);
    void statusChanged(const std::string& status, const CaptionLedger& ledger);
    // A notice is its own line, never redrawn; JSON names it by `kind`
    // ("notice", or "translationNotice" for the translation's status).
    void notice(const std::string& sentence, const std::string& kind = "notice");
    // Prints every line not yet printed, as the conversation ends.
    void finish(const CaptionLedger& ledger);

    // A write to standard output failed (a closed pipe, a full disk).
    bool writeFailed() const { return writeFailed_; }

private:
    std::size_t firstUnprinted(const CaptionLedger& ledger) const;
    bool isSettled(const CaptionLine& line) const;
    void printFinished(const CaptionLedger& ledger, bool everything);
    std::string finishedLine(const CaptionLine& line) const;
    void redrawLive(const CaptionLedger& ledger);
    void eraseLive();
    void emitJson(const CaptionLedger& ledger);
    void write(const std::string& text);

    Style style_;
    bool translates_;
    std::optional<Uuid> lastPrinted_;
    std::string status_;
    std::size_t liveRows_ = 0;
    std::map<Uuid, CaptionLine> emitted_;  // the recent lines as last emitted (JSON)
    bool writeFailed_ = false;
};

}  // namespace ondine::cli
