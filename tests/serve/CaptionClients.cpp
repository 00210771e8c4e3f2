/*
 * Test clients of the caption server: WebSocket clients that connect and handshake on the caller's
 * thread, then read on one background thread running a shared io_context, plus blocking socket
 * helpers for one-shot HTTP exchanges. Each read callback records the message with its arrival
 * time under State::mutex and notifies a condition variable, which the waiting methods block on
 * from the test thread. onMessage and stopReading post their change to the io thread and wait
 * until it ran, so the observer and paused flags are only touched there. The destructor stops the
 * io_context and joins the thread.
 */
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include "CaptionClients.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace ondine::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// One connection with its read buffer and what it collected; State holds these behind unique_ptr,
// so a Client's address stays fixed once the io thread runs.
struct Client {
    explicit Client(asio::io_context& io) : socket(io) {}
    websocket::stream<tcp::socket> socket;
    beast::flat_buffer buffer;
    std::vector<CaptionClients::Received> received;  // under State::mutex
    bool closed = false;                             // under State::mutex
    bool paused = false;                             // clients' thread
};

}  // namespace

// Held through a shared_ptr by CaptionClients; the io thread is given a raw pointer, which is
// valid because the destructor joins that thread before state_ is released.
struct CaptionClients::State : std::enable_shared_from_this<CaptionClients::State> {
    asio::io_context io;
    std::vector<std::unique_ptr<Client>> clients;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::function<void(std::size_t, const std::string&)> observer;
    std::thread thread;

    // Starts one asynchronous read for client index and re-arms it from the callback, so each
    // client has exactly one read outstanding until it errors or is paused; a paused client is not
    // re-armed and the server's messages stay unread in its socket.
    void read(std::size_t index) {
        Client& client = *clients[index];
        if (client.paused) return;
        client.socket.async_read(client.buffer, [this, index](beast::error_code error, std::size_t) {
            Client& c = *clients[index];
            // Any read error ends this client's reading for good: it is marked closed and never
            // read again, which also lets waitForMessages count it as done.
            if (error) {
                std::lock_guard lock(mutex);
                c.closed = true;
                changed.notify_all();
                return;
            }
            // The whole message is copied out and the buffer emptied, so the next read starts from
            // an empty buffer.
            std::string text = beast::buffers_to_string(c.buffer.data());
            c.buffer.consume(c.buffer.size());
            // The observer runs on the io thread outside the lock and before the message is
            // recorded, so a slow observer delays this client's next read but never blocks the
            // test thread's queries.
            if (observer) observer(index, text);
            {
                std::lock_guard lock(mutex);
                c.received.push_back({std::move(text), std::chrono::steady_clock::now()});
            }
            // Notified after the lock is released, so a woken waiter can take the mutex at once.
            changed.notify_all();
            read(index);
        });
    }
};

CaptionClients::CaptionClients(std::uint16_t port, std::size_t count, std::string origin)
    : state_(std::make_shared<State>()) {
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    for (std::size_t i = 0; i < count; ++i) {
        auto client = std::make_unique<Client>(state_->io);
        // Connect and handshake are synchronous and throw on failure, so a server that refuses a
        // client makes the constructor throw.
        client->socket.next_layer().connect(endpoint);
        // Every handshake carries the given Origin header; the server checks it, so a foreign
        // origin here gets the upgrade refused.
        client->socket.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            request.set(beast::http::field::origin, origin);
        }));
        client->socket.handshake("localhost:" + std::to_string(port), "/captions");
        state_->clients.push_back(std::move(client));
    }
    // The reads are queued before run starts, so run has work and does not return at once; it
    // returns by itself only when every client has ended.
    for (std::size_t i = 0; i < count; ++i) state_->read(i);
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

CaptionClients::~CaptionClients() {
    // stop makes run return even with reads pending; the sockets close when the State is destroyed
    // after the join.
    state_->io.stop();
    state_->thread.join();
}

bool CaptionClients::waitForMessages(std::size_t messages, std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    // A closed client counts as done, so a dropped client cannot hold the wait until the limit.
    // With messages = 3 and clients holding 3, 5 and 1 (closed), the predicate is true; wait_for
    // returns the predicate's value when the limit passes.
    return state_->changed.wait_for(lock, limit, [&] {
        for (const auto& client : state_->clients)
            if (!client->closed && client->received.size() < messages) return false;
        return true;
    });
}

bool CaptionClients::waitForClosed(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
        for (const auto& client : state_->clients)
            if (!client->closed) return false;
        return true;
    });
}

std::size_t CaptionClients::size() const { return state_->clients.size(); }

// Returned by copy under the lock, since the io thread keeps appending to the vector.
std::vector<CaptionClients::Received> CaptionClients::received(std::size_t index) const {
    std::lock_guard lock(state_->mutex);
    return state_->clients[index]->received;
}

std::size_t CaptionClients::count(std::size_t index) const {
    std::lock_guard lock(state_->mutex);
    return state_->clients[index]->received.size();
}

bool CaptionClients::closed(std::size_t index) const {
    std::lock_guard lock(state_->mutex);
    return state_->clients[index]->closed;
}

// The assignment runs on the io thread, where the observer is read, and this call blocks until it
// ran; the lambda captures the locals by reference, so the wait must finish before they go out of
// scope.
void CaptionClients::onMessage(std::function<void(std::size_t, const std::string&)> observer) {
    std::promise<void> set;
    asio::post(state_->io, [&] {
        state_->observer = std::move(observer);
        set.set_value();
    });
    set.get_future().wait();
}

// The read already outstanding may still deliver one more message; its callback then sees paused
// and stops re-arming.
void CaptionClients::stopReading(std::size_t index) {
    std::promise<void> stopped;
    asio::post(state_->io, [&] {
        state_->clients[index]->paused = true;
        stopped.set_value();
    });
    stopped.get_future().wait();
}

// Sends all of bytes on a blocking loopback socket, half-closes, then gathers replies until the
// server closes, an error, or limit; an empty string when the socket or the connect fails.
std::string sendRaw(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds limit) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return {};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a connection the server already closed into an error
            // instead of SIGPIPE; the loop then stops sending and still reads whatever refusal
            // came back.
            const ssize_t n = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(descriptor, SHUT_WR);
        const auto end = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (true) {
            // The time left is recomputed every round, so limit bounds the whole read phase, not
            // each recv.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd poll{descriptor, POLLIN, 0};
            // A poll timeout or error ends the read phase with what arrived so far.
            if (::poll(&poll, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t n = ::recv(descriptor, buffer, sizeof buffer, 0);
            // recv returns 0 once the server has closed its side: the normal end of a response.
            if (n <= 0) break;
            response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(descriptor);
    return response;
}

std::string get(std::uint16_t port, const std::string& path) {
    return sendRaw(port, "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n");
}

// Takes the three characters after "HTTP/1.1 ", e.g. "HTTP/1.1 404 Not Found" gives 404; any other
// start, including the empty string of a failed connect, gives 0.
int statusOf(const std::string& response) {
    if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) return 0;
    return std::stoi(response.substr(9, 3));
}

// Everything after the first blank line, e.g. "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" gives "hi";
// empty when no blank line is found.
std::string bodyOf(const std::string& response) {
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

}  // namespace ondine::testing
