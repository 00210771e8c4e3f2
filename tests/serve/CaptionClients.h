#pragma once

// Clients of the caption server for its tests and benchmarks: WebSocket
// clients on a thread of their own, and one-shot raw exchanges for requests
// no well-behaved client would send. Boost stays inside CaptionClients.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ondine::testing {

// `count` WebSocket clients of ws://localhost:PORT/captions, each keeping
// every message it receives with the moment it arrived.
class CaptionClients {
public:
    struct Received {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };

    CaptionClients(std::uint16_t port, std::size_t count, std::string origin = "http://localhost");
    ~CaptionClients();
    CaptionClients(const CaptionClients&) = delete;
    CaptionClients& operator=(const CaptionClients&) = delete;

    // Waits until every client has received at least `messages` messages (or
    // was closed); false after `limit`.
    bool waitForMessages(std::size_t messages, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until every client's connection has ended; false after `limit`.
    bool waitForClosed(std::chrono::milliseconds limit = std::chrono::seconds(20));

    std::size_t size() const;
    // A copy of what client `index` received so far.
    std::vector<Received> received(std::size_t index) const;
    // How many messages client `index` received so far (without copying them).
    std::size_t count(std::size_t index) const;
    bool closed(std::size_t index) const;
    // Called on the clients' thread for every message (for latency figures).
    void onMessage(std::function<void(std::size_t client, const std::string& text)> observer);
    // Client `index` stops reading: the server's messages pile up for it.
    void stopReading(std::size_t index);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Connects to 127.0.0.1:PORT, sends `bytes`, half-closes and returns all the
// server sent back before it closed (or `limit` passed).
std::string sendRaw(std::uint16_t port, const std::string& bytes,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// A GET of `path` with a loopback Host; the whole response, headers and body.
std::string get(std::uint16_t port, const std::string& path);

// The status code of an HTTP response, or 0 when there is none.
int statusOf(const std::string& response);
// The body of an HTTP response (after the blank line).
std::string bodyOf(const std::string& response);

}  // namespace ondine::testing
