/*
 * Fans one conversation's changes out to a caption server and to live caption files, and builds
 * each only when its options ask for it. ledgerChanged passes each change to the server as an
 * update computed by feed_, and passes the whole ledger to the files; finish reaches only the
 * files. The server fetches full transcripts on request through the conversation callback, and the
 * static transcript renders them.
 */
#include "serve/ConversationSharing.h"

#include "ledger/TranscriptFormat.h"

namespace ondine {

ConversationSharing::ConversationSharing(MainQueue& queue, Options options,
                                         std::function<const CaptionLedger&()> conversation,
                                         std::function<void(std::string)> onFailure) {
    if (options.files.webVTT || options.files.text)
        files_ = std::make_unique<LiveCaptionFiles>(queue, options.files, options.translates, std::move(onFailure));
    if (options.port) {
        // The port given in Options replaces whatever port the server options carry.
        options.server.port = *options.port;
        server_ = std::make_unique<CaptionServer>(queue, options.server,
                                                  [conversation = std::move(conversation)](ServedTranscript kind) {
                                                      return transcript(kind, conversation());
                                                  });
    }
}

ConversationSharing::~ConversationSharing() = default;

void ConversationSharing::ledgerChanged(const CaptionLedger& ledger) {
    if (server_) {
        // Nothing is published when the feed reports no update for this ledger.
        if (auto update = feed_.update(ledger)) server_->publish(std::move(update->change), std::move(update->state));
    }
    if (files_) files_->ledgerChanged(ledger);
}

void ConversationSharing::finish(const CaptionLedger& ledger) {
    if (files_) files_->finish(ledger);
}

std::string ConversationSharing::transcript(ServedTranscript kind, const CaptionLedger& ledger) {
    const std::vector<CaptionLine> lines = ledger.lines();
    switch (kind) {
        case ServedTranscript::srt: return render(TranscriptFormat::bilingualSRT, lines, true);
        case ServedTranscript::vtt: return renderWebVTT(lines, true);
        case ServedTranscript::text: return render(TranscriptFormat::bilingualText, lines, true);
    }
    return {};
}

}  // namespace ondine
