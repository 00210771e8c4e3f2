// The only file that includes Boost.Beast and Boost.Asio: they are slow to
// compile, and nothing else needs to see them.
// Beast speaks std::string_view like the rest of Ondine.
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include "serve/CaptionServer.h"

#include <array>
#include <atomic>
#include <deque>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "serve/CaptionFeed.h"
#include "serve/LoopbackNames.h"
#include "serve/OverlayPage.h"

namespace ondine {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Sent as the Server header on every response and on the WebSocket handshake.
constexpr std::string_view kServerName = "Ondine";
// How long a refused connection may take to read its refusal before it is closed.
constexpr auto kLingerTime = std::chrono::seconds(2);
// A client that keeps sending more than 64 KiB after its last response is cut off instead of being
// drained forever.
constexpr std::size_t kLingerBytes = 64 * 1024;

// Any error in Beast's HTTP error category counts, so a malformed request of any kind is answered
// with 400 rather than silently dropped.
bool isHttpError(const beast::error_code& error) {
    return &error.category() == &http::make_error_code(http::error::bad_target).category();
}

// Closes a connection after its last response without resetting it: the
// client may still be sending what we did not read, and closing with unread
// data would make the system discard the response before the client reads it.
// Network thread.
void lingerAndClose(beast::tcp_stream stream) {
    // Each pending read captures shared_from_this(), so the Linger outlives lingerAndClose and
    // dies with its last read.
    struct Linger : std::enable_shared_from_this<Linger> {
        explicit Linger(beast::tcp_stream s) : stream(std::move(s)) {}
        void start() {
            beast::error_code ignored;
            // Shutting down only the send side tells the client the response is complete while its
            // remaining bytes can still be read and discarded.
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            // Set once, this deadline bounds the whole linger: after two seconds the pending read
            // fails and the socket is closed.
            stream.expires_after(kLingerTime);
            readMore();
        }
        void readMore() {
            stream.async_read_some(asio::buffer(scratch), [self = shared_from_this()](beast::error_code error,
                                                                                       std::size_t size) {
                self->received += size;
                // Any read error ends the linger, including the client's own close, the timeout,
                // or the byte limit being passed.
                if (error || self->received > kLingerBytes) {
                    beast::error_code ignored;
                    self->stream.socket().close(ignored);
                    return;
                }
                self->readMore();
            });
        }
        beast::tcp_stream stream;
        std::array<char, 4096> scratch{};
        std::size_t received = 0;
    };
    std::make_shared<Linger>(std::move(stream))->start();
}

}  // namespace

// Everything the network thread owns. Members marked "main queue" are used
// there; all others on the network thread only (apart from the atomics).
struct CaptionServer::Network : std::enable_shared_from_this<CaptionServer::Network> {
    class HttpSession;
    class ClientSession;

    // Counts a connection while it lives, on the network thread.
    class ConnectionSlot {
    public:
        // The count rises in the constructor and falls in the destructor. A moved-from slot holds
        // nullptr, so a connection handed from HttpSession to ClientSession is counted once.
        explicit ConnectionSlot(Network& network) : network_(&network) { ++network_->connections; }
        ConnectionSlot(ConnectionSlot&& other) noexcept : network_(std::exchange(other.network_, nullptr)) {}
        ConnectionSlot& operator=(ConnectionSlot&&) = delete;
        ~ConnectionSlot() {
            if (network_) --network_->connections;
        }

    private:
        Network* network_;
    };

    // One per ServedTranscript kind. sequence is the number of publishes the text reflects,
    // rendering marks a request already posted to the main queue, and waiting holds the deliveries
    // for requests that arrive meanwhile.
    struct TranscriptCache {
        std::uint64_t sequence = 0;
        std::shared_ptr<const std::string> text;
        bool rendering = false;
        std::vector<std::function<void(std::shared_ptr<const std::string>)>> waiting;
    };

    Network(MainQueue& mainQueue, Options serverOptions, TranscriptSource source)
        : queue(mainQueue), options(serverOptions), transcripts(std::move(source)) {}

    ~Network() {
        // The thread has been joined: what is left runs here, in order, while
        // the members the sessions count on still live.
        clients.clear();
        // The waiting deliveries capture HttpSessions; clearing them here releases those sessions
        // while the io_context they use still exists.
        for (TranscriptCache& cache : transcriptCaches) cache.waiting.clear();
        acceptor.reset();
        acceptRetry.reset();
        // The io_context is destroyed last, because the acceptor, timer and sessions' sockets must
        // be gone before it.
        io.reset();
    }

    void start();
    void acceptNext();
    void accepted(beast::error_code error, tcp::socket socket);
    void refuseConnection(tcp::socket socket);
    void broadcast(const std::shared_ptr<const std::string>& change, const std::shared_ptr<const std::string>& newState);
    void transcript(ServedTranscript kind, std::function<void(std::shared_ptr<const std::string>)> deliver);
    void transcriptRendered(ServedTranscript kind, std::uint64_t sequence, std::shared_ptr<const std::string> text);

    MainQueue& queue;
    const Options options;
    const TranscriptSource transcripts;  // main queue
    std::uint64_t publishedOnMain = 0;   // main queue

    // The concurrency hint of 1 matches the single network thread that runs every handler.
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>(1);
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptRetry;
    std::uint16_t port = 0;  // set before the thread starts, read-only after
    std::thread thread;

    // Holding a shared_ptr here keeps each accepted WebSocket session alive between its
    // asynchronous operations until drop() removes it.
    std::unordered_set<std::shared_ptr<ClientSession>> clients;
    // New WebSocket clients receive this first; broadcast() replaces it with each publish.
    std::shared_ptr<const std::string> state = CaptionFeed::emptyState();
    // Counts broadcasts on the network thread. A cached transcript is current only when its
    // sequence equals this count.
    std::uint64_t publishedSeen = 0;
    std::size_t connections = 0;
    // Indexed by the ServedTranscript value cast to size_t, one cache for each of its three
    // enumerators.
    std::array<TranscriptCache, 3> transcriptCaches;

    // Written on the network thread and read from other threads by counters(), hence atomic.
    std::atomic<std::size_t> clientCount{0};
    std::atomic<std::size_t> droppedClients{0};
    std::atomic<std::size_t> refusedRequests{0};
    std::atomic<std::size_t> refusedConnections{0};
};

// One WebSocket client of /captions. Network thread.
class CaptionServer::Network::ClientSession : public std::enable_shared_from_this<ClientSession> {
public:
    ClientSession(Network& network, beast::tcp_stream stream, ConnectionSlot slot)
        : network_(network), socket_(std::move(stream)), slot_(std::move(slot)) {}

    // The tcp_stream's own timer is switched off because the WebSocket idle timeout takes over
    // from here.
    void accept(http::request<http::empty_body> request) {
        beast::get_lowest_layer(socket_).expires_never();
        // Pings find clients that went away without closing; a client that
        // answers nothing for the idle time is closed.
        websocket::stream_base::timeout timeouts =
            websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = std::chrono::seconds(30);
        timeouts.keep_alive_pings = true;
        socket_.set_option(timeouts);
        socket_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
        // A client message over this limit fails the read, and received() then drops the client.
        socket_.read_message_max(network_.options.maxClientMessageBytes);
        // The upgrade request has already been read by HttpSession, so the handshake is completed
        // from it.
        socket_.async_accept(request, beast::bind_front_handler(&ClientSession::accepted, shared_from_this()));
    }

    // Queues a message; a client already too far behind is dropped instead.
    void send(const std::shared_ptr<const std::string>& message) {
        if (closed_) return;
        // waiting_ excludes the message being written. With the default 256, a client with 256
        // messages still waiting is dropped on the next send.
        if (waiting_.size() >= network_.options.maxQueuedMessages) {
            ++network_.droppedClients;
            drop();
            return;
        }
        waiting_.push_back(message);
        // Only one write runs at a time; written() starts the next one.
        if (!sending_) writeNext();
    }

    void drop() {
        // drop() can be reached from send, read and write failures, and closed_ makes every call
        // after the first do nothing.
        if (closed_) return;
        closed_ = true;
        waiting_.clear();
        // clientCount falls only when the session was registered, so a session that never finished
        // its handshake leaves it unchanged.
        if (network_.clients.erase(shared_from_this()) > 0) --network_.clientCount;
        beast::error_code ignored;
        // Closing the socket makes any pending read or write complete with an error. Their
        // handlers release the last references to the session.
        beast::get_lowest_layer(socket_).socket().close(ignored);
    }

private:
    void accepted(beast::error_code error) {
        // A failed handshake never registers the session; it ends when this handler returns.
        if (error) return;
        network_.clients.insert(shared_from_this());
        ++network_.clientCount;
        // The state is queued before anything else, so a new client starts from the full picture
        // and later changes build on it.
        send(network_.state);
        readNext();
    }

    // What clients send is read only to answer pings and closes; its content
    // is ignored. A message over the limit or a broken frame ends the client.
    void readNext() {
        socket_.async_read(incoming_, beast::bind_front_handler(&ClientSession::received, shared_from_this()));
    }
    void received(beast::error_code error, std::size_t) {
        if (error) {
            drop();
            return;
        }
        // Whatever the client sent is discarded so the buffer stays empty between reads.
        incoming_.consume(incoming_.size());
        readNext();
    }

    void writeNext() {
        // sending_ keeps the shared buffer alive while the write runs, since asio::buffer does not
        // own it.
        sending_ = std::move(waiting_.front());
        waiting_.pop_front();
        socket_.text(true);
        socket_.async_write(asio::buffer(*sending_), beast::bind_front_handler(&ClientSession::written, shared_from_this()));
    }
    void written(beast::error_code error, std::size_t) {
        // The buffer stays alive until the write has ended, dropped or not.
        sending_.reset();
        if (error) {
            drop();
            return;
        }
        // After a drop, closed_ stops further writes even if messages were queued before it.
        if (!closed_ && !waiting_.empty()) writeNext();
    }

    Network& network_;
    websocket::stream<beast::tcp_stream> socket_;
    ConnectionSlot slot_;
    beast::flat_buffer incoming_;
    std::deque<std::shared_ptr<const std::string>> waiting_;
    std::shared_ptr<const std::string> sending_;
    bool closed_ = false;
};

// One HTTP connection: requests one after another until it closes or is
// handed over to a ClientSession. Network thread.
class CaptionServer::Network::HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Network& network, tcp::socket socket)
        : network_(network), stream_(std::move(socket)), slot_(network) {}

    void start() { readRequest(); }

private:
    void readRequest() {
        // Each request gets a fresh parser, so its limits and state start anew on a keep-alive
        // connection.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(network_.options.maxHeaderBytes));
        // Nothing is written through the server: a request with a body is refused.
        parser_->body_limit(0);
        // The deadline covers reading this one request, including a keep-alive connection's wait
        // between requests.
        stream_.expires_after(network_.options.requestTimeout);
        http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::received, shared_from_this()));
    }

    void received(beast::error_code error, std::size_t) {
        // The client closed or stopped mid-request; there is nothing to answer, only a close
        // without a reset.
        if (error == http::error::end_of_stream || error == http::error::partial_message) {
            lingerAndClose(std::move(stream_));
            return;
        }
        if (error == http::error::header_limit) return refuse(http::status::request_header_fields_too_large,
                                                              "The request's headers are too large.");
        if (error == http::error::body_limit || error == http::error::unexpected_body)
            return refuse(http::status::payload_too_large, "Ondine's caption server accepts no request body.");
        if (error && isHttpError(error)) return refuse(http::status::bad_request, "The request is not valid HTTP.");
        // Timeouts and socket errors fall through here, and the session ends when this handler
        // returns.
        if (error) return;  // timed out, reset or closed: nothing to answer
        const http::request<http::empty_body> request = parser_->release();
        if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > network_.options.maxHeaderCount)
            return refuse(http::status::request_header_fields_too_large, "The request has too many headers.");
        const auto origin = request.find(http::field::origin);
        // Host must name this computer. Origin is checked only when present, because programs
        // outside a browser usually send none.
        if (!isLoopbackHost(request[http::field::host]) ||
            (origin != request.end() && !isLoopbackOrigin(origin->value())))
            return refuse(http::status::forbidden, "Only programs on this computer may use Ondine's caption server.");
        const std::string_view target = request.target();
        // The query is ignored: "/overlay?size=2" is matched as "/overlay".
        const std::string_view path = target.substr(0, target.find('?'));
        if (websocket::is_upgrade(request)) {
            if (path != "/captions") return refuse(http::status::not_found, "There is nothing to connect to here.");
            // The stream and the connection slot move to the WebSocket session. This HttpSession
            // ends once this handler returns.
            auto client = std::make_shared<ClientSession>(network_, std::move(stream_), std::move(slot_));
            client->accept(request);
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return refuse(http::status::method_not_allowed, "Ondine's caption server only answers GET and HEAD.");
        const bool head = request.method() == http::verb::head;
        const bool keepAlive = request.keep_alive();
        if (path == "/overlay" || path == "/overlay.html") {
            // The page is built on first use and then shared by every later response.
            static const auto page = std::make_shared<const std::string>(overlayPage());
            return respond(http::status::ok, "text/html; charset=utf-8", page, head, keepAlive);
        }
        if (path == "/") return redirect("/overlay", head, keepAlive);
        std::optional<ServedTranscript> kind;
        if (path == "/transcript.srt") kind = ServedTranscript::srt;
        else if (path == "/transcript.vtt") kind = ServedTranscript::vtt;
        else if (path == "/transcript.txt") kind = ServedTranscript::text;
        // Also not found when the server was built without a transcript source.
        if (!kind || !network_.transcripts) return refuse(http::status::not_found, "There is no such page.");
        const char* type = *kind == ServedTranscript::srt   ? "application/x-subrip; charset=utf-8"
                           : *kind == ServedTranscript::vtt ? "text/vtt; charset=utf-8"
                                                            : "text/plain; charset=utf-8";
        // The request is answered once the main queue has rendered the
        // transcript; the connection waits without a timeout meanwhile.
        stream_.expires_never();
        // The waiting list holds the connection until then.
        network_.transcript(*kind, [self = shared_from_this(), type, head, keepAlive](std::shared_ptr<const std::string> text) {
            // Runs on the network thread from transcriptRendered() or directly on a cache hit; the
            // captured self keeps the session alive until then.
            self->respond(http::status::ok, type, std::move(text), head, keepAlive);
        });
    }

    void respond(http::status status, std::string_view type, std::shared_ptr<const std::string> body, bool head,
                 bool keepAlive) {
        // 11 means HTTP/1.1.
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::server, kServerName);
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->keep_alive(keepAlive);
        if (head) {
            // A HEAD response carries the length a GET would have, but no body is copied.
            response->content_length(body->size());
        } else {
            response->body() = *body;
            response->prepare_payload();
        }
        write(std::move(response), head, keepAlive);
    }

    void redirect(std::string_view location, bool head, bool keepAlive) {
        auto response = std::make_shared<http::response<http::string_body>>(http::status::found, 11);
        response->set(http::field::server, kServerName);
        response->set(http::field::location, location);
        response->keep_alive(keepAlive);
        // With an empty body this sets Content-Length to 0.
        response->prepare_payload();
        write(std::move(response), head, keepAlive);
    }

    // Every refusal names its reason in one sentence and closes the connection.
    void refuse(http::status status, std::string_view sentence) {
        ++network_.refusedRequests;
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::server, kServerName);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        if (status == http::status::method_not_allowed) response->set(http::field::allow, "GET, HEAD");
        // The refusal closes the connection whatever the request asked for, and write() then
        // lingers and closes.
        response->keep_alive(false);
        response->body() = std::string(sentence) + "\n";
        response->prepare_payload();
        write(std::move(response), false, false);
    }

    void write(std::shared_ptr<http::response<http::string_body>> response, bool head, bool keepAlive) {
        // A client that reads the response too slowly is cut off at the request timeout.
        stream_.expires_after(network_.options.requestTimeout);
        auto done = [self = shared_from_this(), response, keepAlive](beast::error_code error, std::size_t) {
            // On a failed write no handler is left holding the session, so it and its socket end.
            if (error) return;
            if (!keepAlive) {
                lingerAndClose(std::move(self->stream_));
                return;
            }
            self->readRequest();
        };
        if (head) {
            // The header alone: a HEAD answer announces the length but has no body.
            auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
            http::async_write_header(stream_, *serializer,
                                     [serializer, done = std::move(done)](beast::error_code error, std::size_t size) mutable {
                                         done(error, size);
                                     });
            return;
        }
        http::async_write(stream_, *response, std::move(done));
    }

    Network& network_;
    beast::tcp_stream stream_;
    ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
};

void CaptionServer::Network::start() {
    acceptor.emplace(*io);
    acceptRetry.emplace(*io);
    // Only the loopback address is bound, so other computers cannot connect at all.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
    beast::error_code error;
    acceptor->open(endpoint.protocol(), error);
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    // Each failure becomes one sentence for the user; the thread has not started yet when these
    // throw.
    if (error == asio::error::address_in_use)
        throw ServeError("Port " + std::to_string(options.port) +
                         " is already in use on this computer; choose another port for the caption server.");
    if (error == asio::error::access_denied)
        throw ServeError("Ondine may not listen on port " + std::to_string(options.port) + "; choose a port above 1023.");
    if (error)
        throw ServeError("The caption server could not listen on port " + std::to_string(options.port) + ": " +
                         error.message() + ".");
    // Read back from the socket because an options.port of 0 lets the system pick the port.
    port = acceptor->local_endpoint().port();
    acceptNext();
    // Network thread: runs every handler of the server until the destructor stops it.
    thread = std::thread([this] {
        // The work guard keeps run() from returning when no handler is pending; only io->stop()
        // ends the loop.
        const auto keepRunning = asio::make_work_guard(*io);
        while (!io->stopped()) {
            try {
                io->run();
            } catch (const std::exception&) {
                // A handler that failed (out of memory) loses its connection; the
                // server goes on serving the others.
            }
        }
    });
}

void CaptionServer::Network::acceptNext() {
    // Handlers capture this raw; the network thread is joined in ~CaptionServer before Network can
    // be destroyed.
    acceptor->async_accept(beast::bind_front_handler(&Network::accepted, this));
}

void CaptionServer::Network::accepted(beast::error_code error, tcp::socket socket) {
    // Raised when the acceptor is closed or cancelled; no new accept is started.
    if (error == asio::error::operation_aborted) return;
    if (error) {
        // Out of file descriptors or memory: try again shortly instead of spinning.
        acceptRetry->expires_after(std::chrono::milliseconds(100));
        acceptRetry->async_wait([this](beast::error_code waitError) {
            if (!waitError) acceptNext();
        });
        return;
    }
    // With the default 128, the 129th live connection gets a 503 instead of a session. Refused
    // sockets never enter connections.
    if (connections >= options.maxConnections) {
        ++refusedConnections;
        refuseConnection(std::move(socket));
    } else {
        std::make_shared<HttpSession>(*this, std::move(socket))->start();
    }
    acceptNext();
}

void CaptionServer::Network::refuseConnection(tcp::socket socket) {
    struct Refusal {
        beast::tcp_stream stream;
        http::response<http::string_body> response;
    };
    // The shared Refusal holds both stream and response until the write handler ends, since
    // async_write needs both to stay alive.
    auto refusal = std::make_shared<Refusal>(Refusal{beast::tcp_stream(std::move(socket)), {}});
    refusal->response.result(http::status::service_unavailable);
    refusal->response.set(http::field::server, kServerName);
    refusal->response.set(http::field::content_type, "text/plain; charset=utf-8");
    refusal->response.keep_alive(false);
    refusal->response.body() = "Ondine's caption server has too many connections; try again later.\n";
    refusal->response.prepare_payload();
    // The two-second deadline also bounds writing the refusal to a client that does not read.
    refusal->stream.expires_after(kLingerTime);
    http::async_write(refusal->stream, refusal->response, [refusal](beast::error_code error, std::size_t) {
        if (!error) lingerAndClose(std::move(refusal->stream));
    });
}

void CaptionServer::Network::broadcast(const std::shared_ptr<const std::string>& change,
                                       const std::shared_ptr<const std::string>& newState) {
    // Counted here, in the order publishes were posted, so it stays in step with publishedOnMain.
    ++publishedSeen;
    state = newState;
    // A client dropped while sending leaves the set: go over a copy.
    const std::vector<std::shared_ptr<ClientSession>> current(clients.begin(), clients.end());
    for (const auto& client : current) client->send(change);
}

void CaptionServer::Network::transcript(ServedTranscript kind,
                                        std::function<void(std::shared_ptr<const std::string>)> deliver) {
    TranscriptCache& cache = transcriptCaches[static_cast<std::size_t>(kind)];
    // A cached text is reused only if no broadcast arrived since it was rendered.
    if (cache.text && cache.sequence == publishedSeen) {
        deliver(cache.text);
        return;
    }
    cache.waiting.push_back(std::move(deliver));
    // A render for this kind is already on its way; this delivery waits for it.
    if (cache.rendering) return;
    cache.rendering = true;
    // Main queue: one rendering per transcript at a time, however many ask.
    queue.post([weak = weak_from_this(), kind] {
        const auto network = weak.lock();
        if (!network) return;
        auto text = std::make_shared<const std::string>(network->transcripts(kind));
        // Read on the main queue together with the rendering, so the number matches the changes
        // the text already includes.
        const std::uint64_t sequence = network->publishedOnMain;
        // Back to the network thread with the result.
        asio::post(*network->io, [raw = network.get(), kind, sequence, text = std::move(text)]() mutable {
            raw->transcriptRendered(kind, sequence, std::move(text));
        });
    });
}

void CaptionServer::Network::transcriptRendered(ServedTranscript kind, std::uint64_t sequence,
                                                std::shared_ptr<const std::string> text) {
    TranscriptCache& cache = transcriptCaches[static_cast<std::size_t>(kind)];
    cache.sequence = sequence;
    cache.text = text;
    cache.rendering = false;
    // The list is taken out before delivering, so requests arriving later start a fresh wait or
    // hit the cache.
    const auto waiting = std::exchange(cache.waiting, {});
    for (const auto& deliver : waiting) deliver(text);
}

CaptionServer::CaptionServer(MainQueue& queue, Options options, TranscriptSource transcripts)
    : network_(std::make_shared<Network>(queue, options, std::move(transcripts))) {
    // If start() throws, the ServeError leaves the constructor and no thread is running.
    network_->start();
}

CaptionServer::~CaptionServer() {
    // Stopping the io_context ends the network thread's loop; join then waits for its current
    // handler to return.
    network_->io->stop();
    if (network_->thread.joinable()) network_->thread.join();
}

std::uint16_t CaptionServer::port() const { return network_->port; }

std::string CaptionServer::overlayAddress() const {
    return "http://localhost:" + std::to_string(network_->port) + "/overlay";
}

void CaptionServer::publish(std::shared_ptr<const std::string> change, std::shared_ptr<const std::string> state) {
    // Counted before the post, so a transcript rendered on the main queue after this call carries
    // a sequence that includes this change.
    ++network_->publishedOnMain;
    // Network thread: the buffers are shared with every client, never copied.
    asio::post(*network_->io, [raw = network_.get(), change = std::move(change), state = std::move(state)] {
        raw->broadcast(change, state);
    });
}

// Each counter is read on its own, so the four values may come from slightly different moments.
CaptionServer::Counters CaptionServer::counters() const {
    return {network_->clientCount.load(), network_->droppedClients.load(), network_->refusedRequests.load(),
            network_->refusedConnections.load()};
}

}  // namespace ondine
