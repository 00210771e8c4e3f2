#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ledger/CaptionLedger.h"
#include "platform/MainQueue.h"
#include "serve/CaptionFeed.h"
#include "serve/CaptionServer.h"
#include "serve/LiveCaptionFiles.h"

namespace ondine {

// Shares one live conversation with other programs on this computer: the
// caption server, the live caption files, or both, as the front end chose.
// The front end hands it every change of the conversation.
//
// Main queue only. Per change it builds the caption messages once and posts
// them to the server's thread; the files' writes are one append and a
// hand-over to their own thread.
class ConversationSharing {
public:
    struct Options {
        std::optional<std::uint16_t> port;  // none: no caption server
        CaptionServer::Options server;      // its port is replaced by `port`
        LiveCaptionFiles::Paths files;
        bool translates = true;             // see LiveCaptionFiles
    };

    // `conversation` returns the conversation as it stands (for the
    // transcripts). `onFailure` gets the first failure of a live file, once.
    // Throws ServeError or std::runtime_error with the sentence to show.
    ConversationSharing(MainQueue& queue, Options options, std::function<const CaptionLedger&()> conversation,
                        std::function<void(std::string)> onFailure);
    ~ConversationSharing();
    ConversationSharing(const ConversationSharing&) = delete;
    ConversationSharing& operator=(const ConversationSharing&) = delete;

    void ledgerChanged(const CaptionLedger& ledger);
    // The run has ended: the WebVTT file gets the lines not yet written.
    void finish(const CaptionLedger& ledger);

    // None without a caption server.
    const CaptionServer* server() const { return server_.get(); }

    // A transcript of `ledger` as the server offers it: bilingual, with speakers.
    static std::string transcript(ServedTranscript kind, const CaptionLedger& ledger);

private:
    CaptionFeed feed_;
    std::unique_ptr<CaptionServer> server_;
    std::unique_ptr<LiveCaptionFiles> files_;
};

}  // namespace ondine
