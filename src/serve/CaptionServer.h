#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/MainQueue.h"

namespace ondine {

// The server could not start; what() is the sentence to show.
class ServeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The transcripts the server offers at /transcript.srt, .vtt and .txt.
enum class ServedTranscript { srt, vtt, text };

// Ondine's local caption server: HTTP and WebSocket on 127.0.0.1 only, so
// other programs on this computer (a streaming program's browser source, a
// browser on a second screen) can show the live captions. It serves
//   /overlay          the caption page (serve/OverlayPage.h),
//   /captions         a WebSocket of the caption messages (serve/CaptionFeed.h),
//   /transcript.srt, /transcript.vtt, /transcript.txt   the conversation so far.
// docs/caption-server.md describes the messages.
//
// Nothing can be written through it: it answers GET and HEAD and ignores what
// WebSocket clients send. Requests whose Host or Origin does not name this
// computer are refused, and everything a client can make it hold is bounded
// (the options below); a client that reads too slowly is dropped.
//
// Threads: the server runs its own network thread, which it starts and joins.
// publish() is the main queue's only work per change: it posts one shared
// buffer to that thread, which queues it for every client. Transcripts are
// rendered on the main queue, when one is asked for, by `transcripts`.
class CaptionServer {
public:
    static constexpr std::uint16_t kDefaultPort = 7373;

    struct Options {
        std::uint16_t port = kDefaultPort;  // 0: any free port (see port())
        std::size_t maxConnections = 128;   // HTTP and WebSocket together; more are refused
        std::size_t maxHeaderBytes = 8 * 1024;  // request line and headers of one request
        std::size_t maxHeaderCount = 64;
        std::size_t maxClientMessageBytes = 4 * 1024;  // a WebSocket message a client sends
        std::size_t maxQueuedMessages = 256;  // per client: one that falls further behind is dropped
        std::chrono::milliseconds requestTimeout{10'000};  // to send a whole request
    };

    // Main queue: the transcript's text for the conversation so far.
    using TranscriptSource = std::function<std::string(ServedTranscript)>;

    // Binds 127.0.0.1 and starts serving. Throws ServeError with one
    // sentence when the port is taken or cannot be bound.
    CaptionServer(MainQueue& queue, Options options, TranscriptSource transcripts);
    // Closes every connection and joins the network thread. Main queue.
    ~CaptionServer();
    CaptionServer(const CaptionServer&) = delete;
    CaptionServer& operator=(const CaptionServer&) = delete;

    std::uint16_t port() const;
    // "http://localhost:PORT/overlay", the address to give a browser.
    std::string overlayAddress() const;

    // Main queue. `change` goes to every connected client; `state` is what
    // clients that connect later get first. Both are shared, never copied.
    void publish(std::shared_ptr<const std::string> change, std::shared_ptr<const std::string> state);

    // What the network thread has seen, for a status line and for tests.
    struct Counters {
        std::size_t clients = 0;          // WebSocket clients connected now
        std::size_t droppedClients = 0;   // dropped for falling behind
        std::size_t refusedRequests = 0;  // answered with an error status
        std::size_t refusedConnections = 0;  // over maxConnections
    };
    Counters counters() const;

    struct Network;

private:
    std::shared_ptr<Network> network_;
};

}  // namespace ondine
