// The caption server over real sockets: what it serves, that every client
// gets every change in order, and that bad or greedy clients get their
// refusal while the others are served on.

#include "serve/CaptionServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "CaptionClients.h"

namespace ondine {
namespace {

using namespace std::chrono_literals;
using testing::bodyOf;
using testing::CaptionClients;
using testing::sendRaw;
using testing::statusOf;

// publish takes shared, immutable strings; this wraps a value in one.
std::shared_ptr<const std::string> text(std::string value) { return std::make_shared<const std::string>(std::move(value)); }

// Opens a TCP connection and keeps it open, sending nothing.
class IdleConnection {
public:
    // The connection counts against the server's connection limit without ever sending a request.
    explicit IdleConnection(std::uint16_t port) : descriptor_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~IdleConnection() { ::close(descriptor_); }
    bool connected() const { return connected_; }

private:
    int descriptor_;
    bool connected_ = false;
};

// Each test gets a server on a free port whose transcript callback counts its renders in renders.
class CaptionServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, read back with server.port(); the limit of 8
    // connections and the queue of 64 messages are what the limit and drop tests work against, and
    // the long request timeout keeps a slow machine from closing test connections early.
    static CaptionServer::Options options() {
        CaptionServer::Options options;
        options.port = 0;
        options.maxConnections = 8;
        options.maxQueuedMessages = 64;
        options.requestTimeout = 60s;
        return options;
    }

    // Publishes message number `sequence` as the tests' messages look.
    void publish(int sequence) {
        // The first text is what connected clients receive; the second is what a client connecting
        // later starts from.
        server.publish(text("{\"seq\":" + std::to_string(sequence) + "}"),
                       text("{\"state\":" + std::to_string(sequence) + "}"));
    }

    // Runs the main queue while `work` runs on another thread.
    template <class Work>
    auto whileServing(Work work) {
        // The blocking request runs on another thread while this one drains the main queue every
        // millisecond, so any server step that waits on the queue can finish and the request does
        // not hang.
        auto result = std::async(std::launch::async, work);
        while (result.wait_for(1ms) != std::future_status::ready) queue.runUntilIdle();
        return result.get();
    }

    std::string get(const std::string& path) {
        return whileServing([&] { return testing::get(server.port(), path); });
    }

    ManualQueue queue;
    int renders = 0;
    // The callback answers with a fixed body for each transcript kind; the body is checked against
    // what the server sends back.
    CaptionServer server{queue, options(), [this](ServedTranscript kind) {
                             ++renders;
                             switch (kind) {
                                 case ServedTranscript::srt: return std::string("1\r\nsrt");
                                 case ServedTranscript::vtt: return std::string("WEBVTT\r\n\r\n");
                                 case ServedTranscript::text: return std::string("text");
                             }
                             // Reached only with a value outside the three listed kinds.
                             return std::string();
                         }};
};

TEST_F(CaptionServerTest, ServesTheOverlayPageAndTheTranscripts) {
    const std::string overlay = get("/overlay?lanes=both&size=60");
    EXPECT_EQ(statusOf(overlay), 200);
    EXPECT_NE(overlay.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(bodyOf(overlay).find("/captions"), std::string::npos);
    // Self-contained: nothing is fetched from elsewhere.
    for (const std::string outside : {"src=\"http", "href=\"http", "@import", "url("})
        EXPECT_EQ(bodyOf(overlay).find(outside), std::string::npos) << outside;

    // HEAD is answered with the GET's Content-Length but no body.
    const std::string head = whileServing([&] {
        return sendRaw(server.port(), "HEAD /overlay HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    });
    EXPECT_EQ(statusOf(head), 200);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(bodyOf(overlay).size())), std::string::npos);
    EXPECT_EQ(bodyOf(head), "");

    const std::string srt = get("/transcript.srt");
    EXPECT_EQ(statusOf(srt), 200);
    EXPECT_EQ(bodyOf(srt), "1\r\nsrt");
    EXPECT_EQ(bodyOf(get("/transcript.vtt")), "WEBVTT\r\n\r\n");
    EXPECT_NE(get("/transcript.vtt").find("Content-Type: text/vtt"), std::string::npos);
    EXPECT_EQ(bodyOf(get("/transcript.txt")), "text");
    // An unchanged conversation is not rendered again; a changed one is.
    EXPECT_EQ(renders, 3);
    publish(1);
    EXPECT_EQ(bodyOf(get("/transcript.txt")), "text");
    EXPECT_EQ(renders, 4);
    // The root redirects instead of serving a page.
    EXPECT_EQ(statusOf(get("/")), 302);
}

// Only the latest state reaches a client that connects after three publishes: it gets {"state":3},
// then changes 4 to 50, 48 messages in all.
TEST_F(CaptionServerTest, AClientGetsTheStateFirstThenEveryChangeInOrder) {
    for (int i = 1; i <= 3; ++i) publish(i);
    CaptionClients clients(server.port(), 3);
    ASSERT_TRUE(clients.waitForMessages(1));
    for (int i = 4; i <= 50; ++i) publish(i);
    ASSERT_TRUE(clients.waitForMessages(48));
    for (std::size_t c = 0; c < clients.size(); ++c) {
        const auto received = clients.received(c);
        ASSERT_EQ(received.size(), 48u);
        EXPECT_EQ(received[0].text, "{\"state\":3}");
        // Message 4 is at index 1, right after the state at index 0.
        for (int i = 4; i <= 50; ++i) EXPECT_EQ(received[static_cast<std::size_t>(i - 3)].text, "{\"seq\":" + std::to_string(i) + "}");
    }
    EXPECT_EQ(server.counters().clients, 3u);
}

struct Refusal {
    std::string name;
    std::string request;
    int status;
};

// The watcher's first message is its state; after each refusal one more publish must reach it, so
// it holds sequence + 1 messages, showing the server kept serving between refusals.
TEST_F(CaptionServerTest, BadRequestsGetTheirRefusalAndTheOthersAreServedOn) {
    CaptionClients watcher(server.port(), 1);
    ASSERT_TRUE(watcher.waitForMessages(1));
    const std::string upgrade =
        "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    std::string manyHeaders;
    // A hundred extra headers stay far below the size of the oversized case, so they test the
    // count limit rather than the size limit.
    for (int i = 0; i < 100; ++i) manyHeaders += "X-Header-" + std::to_string(i) + ": x\r\n";
    const std::vector<Refusal> cases = {
        {"not HTTP", "HELLO THERE\r\n\r\n", 400},
        {"a broken header", "GET /overlay HTTP/1.1\r\nHost localhost\r\n\r\n", 400},
        {"oversized headers", "GET /overlay HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(20'000, 'a') + "\r\n\r\n", 431},
        {"too many headers", "GET /overlay HTTP/1.1\r\nHost: localhost\r\n" + manyHeaders + "\r\n", 431},
        {"a foreign host", "GET /overlay HTTP/1.1\r\nHost: captions.example:7373\r\n\r\n", 403},
        {"no host", "GET /overlay HTTP/1.0\r\n\r\n", 403},
        {"a foreign origin", "GET /transcript.txt HTTP/1.1\r\nHost: localhost\r\nOrigin: http://captions.example\r\n\r\n", 403},
        {"a body", "POST /overlay HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello", 413},
        {"another method", "DELETE /overlay HTTP/1.1\r\nHost: localhost\r\n\r\n", 405},
        {"an unknown page", "GET /admin HTTP/1.1\r\nHost: localhost\r\n\r\n", 404},
        {"a socket elsewhere", "GET /other HTTP/1.1\r\nHost: localhost\r\n" + upgrade + "\r\n", 404},
        {"a socket from a foreign page",
         "GET /captions HTTP/1.1\r\nHost: localhost\r\nOrigin: http://captions.example\r\n" + upgrade + "\r\n", 403},
        {"a socket for a foreign host", "GET /captions HTTP/1.1\r\nHost: captions.example\r\n" + upgrade + "\r\n", 403},
    };
    int sequence = 0;
    for (const Refusal& c : cases) {
        const std::string response = sendRaw(server.port(), c.request);
        EXPECT_EQ(statusOf(response), c.status) << c.name << ": " << response.substr(0, 200);
        EXPECT_FALSE(bodyOf(response).empty()) << c.name << ": a refusal says why";
        publish(++sequence);
        ASSERT_TRUE(watcher.waitForMessages(static_cast<std::size_t>(sequence) + 1)) << c.name;
    }
    EXPECT_FALSE(watcher.closed(0));
    // At least one refusal is counted per case.
    EXPECT_GE(server.counters().refusedRequests, cases.size());
}

// A client frame: FIN, the opcode, masked as clients must send them.
std::string clientFrame(std::uint8_t opcode, const std::string& payload, bool lengthLies = false) {
    // Byte one is FIN with the opcode; byte two is the mask bit with the length, or 126 followed
    // by a 16-bit length. An 8000-byte payload gives 0xFE, then 0x1F and 0x40.
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((payload.size() >> 8) & 0xFF);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    // When lengthLies is set, the first byte becomes FIN with opcode 0x7, which the protocol
    // reserves.
    if (lengthLies) frame[0] = static_cast<char>(0x80 | 0x7);  // a reserved opcode
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    // The payload is XORed with the four-byte key in turn, as a masked client frame requires.
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

TEST_F(CaptionServerTest, BrokenOrOversizedWebSocketMessagesEndOnlyThatClient) {
    CaptionClients watcher(server.port(), 1);
    ASSERT_TRUE(watcher.waitForMessages(1));
    const std::string handshake =
        "GET /captions HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    struct FrameCase {
        std::string name;
        std::string frames;
    };
    const std::vector<FrameCase> cases = {
        {"an oversized message", clientFrame(0x1, std::string(8'000, 'x'))},
        {"a reserved opcode", clientFrame(0x1, "hi", true)},
        {"an unmasked frame", std::string("\x81\x02hi", 4)},
        {"a text frame that is not UTF-8", clientFrame(0x1, "\xC3\x28")},
    };
    int sequence = 0;
    for (const FrameCase& c : cases) {
        // The server ends the connection itself, long before the client would give up.
        const auto sent = std::chrono::steady_clock::now();
        // sendRaw would wait 10 s; finishing within 5 s shows the server closed the connection
        // itself.
        const std::string response = sendRaw(server.port(), handshake + c.frames, 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s) << c.name;
        EXPECT_EQ(statusOf(response), 101) << c.name;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (server.counters().clients != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(server.counters().clients, 1u) << c.name;
        publish(++sequence);
        ASSERT_TRUE(watcher.waitForMessages(static_cast<std::size_t>(sequence) + 1)) << c.name;
    }
    // What a client sends is never taken in: a message within the limits is ignored.
    const std::string ignored = sendRaw(server.port(), handshake + clientFrame(0x1, "{\"type\":\"clear\"}"), 300ms);
    EXPECT_EQ(statusOf(ignored), 101);
    EXPECT_NE(ignored.find("{\"state\":"), std::string::npos) << "the client was served as any other";
    EXPECT_FALSE(watcher.closed(0));
}

// The watcher plus seven idle connections make the eight allowed, so every further request must
// get 503 with a body.
TEST_F(CaptionServerTest, ConnectionsOverTheLimitAreRefusedWhileTheOthersAreServed) {
    CaptionClients watcher(server.port(), 1);
    ASSERT_TRUE(watcher.waitForMessages(1));
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 7; ++i) idle.push_back(std::make_unique<IdleConnection>(server.port()));

    // A thousand attempts, four at a time: every one is told why.
    std::atomic<int> refused{0};
    std::vector<std::thread> attempts;
    for (int t = 0; t < 4; ++t) {
        attempts.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                const std::string response = testing::get(server.port(), "/overlay");
                if (statusOf(response) == 503 && !bodyOf(response).empty()) ++refused;
            }
        });
    }
    // Publishing during the refusals checks the watcher is still served: 20 changes plus its state
    // make 21.
    for (int i = 1; i <= 20; ++i) {
        publish(i);
        std::this_thread::sleep_for(5ms);
    }
    for (auto& attempt : attempts) attempt.join();
    EXPECT_EQ(refused.load(), 1000);
    ASSERT_TRUE(watcher.waitForMessages(21));
    EXPECT_FALSE(watcher.closed(0));

    // Once connections end, new ones are served again.
    idle.clear();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string served;
    while (statusOf(served) != 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        served = testing::get(server.port(), "/overlay");
    }
    EXPECT_EQ(statusOf(served), 200);
}

// The server closes a connection stuck inside its request line after requestTimeout.
TEST(CaptionServerTimeoutTest, AConnectionThatNeverSendsARequestIsClosed) {
    ManualQueue queue;
    CaptionServer::Options options;
    options.port = 0;
    options.requestTimeout = 200ms;
    CaptionServer server(queue, options, nullptr);
    // Half a request line, then nothing: the server gives up on it.
    const auto sent = std::chrono::steady_clock::now();
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(descriptor, "GET /over", 9, MSG_NOSIGNAL), 9);
    // The receive timeout keeps a server that never closes from hanging the test; a close shows as
    // recv returning 0, an error as -1, and the 9 s bound tells a real close from the 10 s
    // timeout.
    timeval limit{10, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte = 0;
    EXPECT_LE(::recv(descriptor, &byte, 1, 0), 0) << "the connection was closed";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 9s);
    ::close(descriptor);
}

// Client 0 stops reading while 600 messages of 64 KiB are published, which fills its socket
// buffers and then the 64-message queue; the server drops that client only.
TEST_F(CaptionServerTest, AClientThatFallsBehindIsDroppedAndTheOthersGetEverything) {
    CaptionClients clients(server.port(), 2);
    ASSERT_TRUE(clients.waitForMessages(1));
    clients.stopReading(0);
    // One shared buffer, published many times: the server holds references, not copies.
    const auto big = text(std::string(64 * 1024, 'x'));
    const int published = 600;
    for (int i = 0; i < published; ++i) {
        // The reading client keeps up, however slow the machine: it is never
        // more than a few messages behind, far from the limit.
        const auto limit = std::chrono::steady_clock::now() + 30s;
        // Keeps client 1 within 8 messages of the publisher; e.g. before message i = 20 it waits
        // until client 1 holds at least 13.
        while (clients.count(1) + 8 < static_cast<std::size_t>(i) + 1 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(1ms);
        server.publish(big, big);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Waits for both the last of 601 messages at client 1 (its state plus 600) and the drop to be
    // counted, or 30 s.
    while ((clients.count(1) < published + 1u || server.counters().droppedClients == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(clients.count(1), static_cast<std::size_t>(published) + 1);
    EXPECT_FALSE(clients.closed(1));
    EXPECT_EQ(server.counters().droppedClients, 1u);
    EXPECT_EQ(server.counters().clients, 1u);
}

TEST_F(CaptionServerTest, ATakenPortIsOneSentence) {
    CaptionServer::Options same = options();
    same.port = server.port();
    try {
        CaptionServer second(queue, same, nullptr);
        ADD_FAILURE() << "two servers on one port";
    } catch (const ServeError& error) {
        // Binding a port another server holds fails with ServeError carrying this one sentence.
        EXPECT_EQ(std::string(error.what()), "Port " + std::to_string(server.port()) +
                                                 " is already in use on this computer; choose another port for the "
                                                 "caption server.");
    }
    // The failed second server leaves the first serving.
    EXPECT_EQ(statusOf(testing::get(server.port(), "/overlay")), 200);
}

TEST(CaptionServerShutdownTest, ClosingTheServerEndsItsClients) {
    ManualQueue queue;
    CaptionServer::Options options;
    options.port = 0;
    auto server = std::make_unique<CaptionServer>(queue, options, nullptr);
    CaptionClients clients(server->port(), 2);
    ASSERT_TRUE(clients.waitForMessages(1));
    EXPECT_EQ(nlohmann::json::parse(clients.received(0)[0].text)["type"], "state");
    const auto port = server->port();
    // Destroying the server closes its client connections and its listening socket.
    server.reset();
    EXPECT_TRUE(clients.waitForClosed());
    // With nothing listening the connect fails, get returns empty text, and statusOf gives 0.
    EXPECT_EQ(statusOf(testing::get(port, "/overlay")), 0);
}

}  // namespace
}  // namespace ondine
