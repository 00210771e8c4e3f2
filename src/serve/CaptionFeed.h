#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ledger/CaptionLedger.h"

namespace ondine {

// Turns changes of the conversation into the messages the caption server
// sends (docs/caption-server.md): a change names the lines that changed
// since the last message and the caption shown now; a state, which a new
// client gets first, holds the caption shown now and the recent lines.
//
// Every message carries a sequence number that grows by one per message, so
// a client can tell that it missed nothing. Main queue only: it reads the
// ledger, which lives there.
class CaptionFeed {
public:
    // The lines a change compares and a state carries: the newest history
    // lines and the current one. Older lines are finished and rarely change;
    // the transcripts carry them.
    static constexpr std::size_t kWatchedLines = 8;

    struct Update {
        std::uint64_t sequence = 0;
        std::shared_ptr<const std::string> change;  // for the clients already connected
        std::shared_ptr<const std::string> state;   // for clients that connect from now on
    };

    // The messages for the ledger's new contents; none when nothing a client
    // sees has changed.
    std::optional<Update> update(const CaptionLedger& ledger);

    // The state before the first change: nothing shown yet.
    static std::shared_ptr<const std::string> emptyState();

    // One line as the messages carry it (a JSON object).
    static std::string lineJson(const CaptionLine& line);

    // The caption a viewer sees now: the line being recognised, else the newest
    // finished one; none in an empty conversation.
    static const CaptionLine* shownCaption(const CaptionLedger& ledger);

private:
    std::map<Uuid, CaptionLine> sent_;  // the watched lines as last sent
    std::uint64_t sequence_ = 0;
};

}  // namespace ondine
