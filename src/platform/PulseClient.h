#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AudioFormat.h"

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

namespace ondine {

// What went wrong with the audio server, as one sentence, with the server's
// own error code and text (PA_ERR_* and pa_strerror) for callers that word
// their own message.
class PulseError : public std::runtime_error {
public:
    PulseError(int code, const std::string& sentence, std::string serverText)
        : std::runtime_error(sentence), code_(code), serverText_(std::move(serverText)) {}
    int code() const { return code_; }
    const std::string& serverText() const { return serverText_; }
    // The server or its sandbox refused access (PA_ERR_ACCESS).
    bool isAccessDenied() const;
    // The object asked for does not exist (PA_ERR_NOENTITY).
    bool isNoSuchEntity() const;

private:
    int code_;
    std::string serverText_;
};

// A stream's or device's sample format. `sampleType` is empty when the
// server's format is none of the sample types Ondine's buffers hold (24-bit,
// 8-bit, A-law, …); recording then asks the server for 32-bit float.
struct PulseSampleSpec {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;
    std::optional<AudioFormat::SampleType> sampleType;

    friend bool operator==(const PulseSampleSpec&, const PulseSampleSpec&) = default;
};

using PulseProperties = std::map<std::string, std::string, std::less<>>;

struct PulseServerInfo {
    std::string defaultSinkName;    // empty when the server has none
    std::string defaultSourceName;  // empty when the server has none
};

struct PulseSinkInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string monitorSourceName;
    PulseSampleSpec sampleSpec;
};

struct PulseSourceInfo {
    std::uint32_t index = 0;
    std::string name;
    PulseSampleSpec sampleSpec;
};

// A playback stream on the server, with the properties of the program that
// plays it (application.name, application.process.binary, …).
struct PulseSinkInputInfo {
    std::uint32_t index = 0;
    std::optional<std::uint32_t> client;
    std::uint32_t sink = 0;
    PulseProperties properties;
};

// A program connected to the server.
struct PulseClientInfo {
    std::uint32_t index = 0;
    PulseProperties properties;
};

// A change on the server: an object of one kind added, changed or removed, or
// the connection to the server lost (then `error` says why).
struct PulseEvent {
    enum class Kind { added, changed, removed, serverLost };
    enum class Facility { server, sink, source, sinkInput, sourceOutput, client, other };
    Kind kind = Kind::changed;
    Facility facility = Facility::other;
    std::uint32_t index = 0;
    std::string error;
};

class PulseRecordStream;
class PulsePlaybackStream;

// A connection to the user's PulseAudio server (or PipeWire's pulse server),
// driven by a threaded main loop of its own. The server is the one libpulse
// finds by itself ($PULSE_SERVER, the session's runtime folder); none is ever
// spawned.
//
// Threads: the blocking operations may be called from any thread except the
// client's loop thread, and give up after the timeout. Event handlers, the
// `done` functions of the asynchronous requests and the stream callbacks run
// on the loop thread: they must be short and must not call blocking
// operations (hand such work to another thread), and must not drop the last
// reference to the client.
class PulseClient : public std::enable_shared_from_this<PulseClient> {
public:
    struct Options {
        std::string applicationName = "Ondine";
        std::chrono::milliseconds timeout{5000};
    };

    // Connects; throws PulseError when there is no server or it refuses.
    static std::shared_ptr<PulseClient> connect(const Options& options);
    static std::shared_ptr<PulseClient> connect() { return connect(Options{}); }
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // False once the connection has been lost.
    bool isConnected() const;

    // Blocking queries; each throws PulseError.
    PulseServerInfo serverInfo();
    PulseSinkInfo sink(const std::string& name);
    PulseSinkInfo sink(std::uint32_t index);
    PulseSourceInfo source(const std::string& name);
    std::vector<PulseSinkInputInfo> sinkInputs();
    std::vector<PulseClientInfo> clients();

    // The same without waiting, callable from any thread (also from an event
    // handler). `done` runs once on the loop thread, with nothing when the
    // request failed.
    void requestServerInfo(std::function<void(std::optional<PulseServerInfo>)> done);
    void requestSource(std::uint32_t index, std::function<void(std::optional<PulseSourceInfo>)> done);
    void requestSink(std::uint32_t index, std::function<void(std::optional<PulseSinkInfo>)> done);
    void requestSinkInputs(std::function<void(std::optional<std::vector<PulseSinkInputInfo>>)> done);
    void requestClients(std::function<void(std::optional<std::vector<PulseClientInfo>>)> done);

    // Keeps a handler of server events registered while it lives.
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch() { reset(); }
        void reset();

    private:
        friend class PulseClient;
        Watch(std::weak_ptr<PulseClient> client, std::uint64_t id) : client_(std::move(client)), id_(id) {}
        std::weak_ptr<PulseClient> client_;
        std::uint64_t id_ = 0;
    };
    // Subscribes `handler` to changes of the server, its devices, streams and
    // clients, and to the loss of the connection. Throws PulseError when the
    // server refuses the subscription.
    [[nodiscard]] Watch watch(std::function<void(const PulseEvent&)> handler);

    // Runs `work` while holding the loop's lock, so no callback of this
    // client runs at the same time. Any thread.
    void withLoopLocked(const std::function<void()>& work);

    // A new record stream (see PulseRecordStream); throws PulseError.
    struct RecordOptions {
        std::string source;                     // a source name; empty: the server's default
        std::optional<std::uint32_t> sinkInput; // record only what this playback stream plays
        AudioFormat format;                     // interleaved; float32, int16 or int32
        std::uint32_t fragmentFrames = 1024;    // how much the server gathers before handing it over
        bool startCorked = false;
        std::string streamName = "Ondine capture";
    };
    // Called on the loop thread with the bytes of whole frames; `data` is
    // null for a gap in the recording (that many bytes of silence).
    using RecordData = std::function<void(const std::byte* data, std::size_t size)>;
    // Called on the loop thread at most once when the stream ends by itself
    // (its device or stream went away, it was moved, the server was lost).
    using StreamEnded = std::function<void(const std::string& reason)>;
    std::unique_ptr<PulseRecordStream> record(const RecordOptions& options, RecordData onData, StreamEnded onEnded);

    // A new playback stream; `fill` is asked on the loop thread for up to
    // `size` bytes and returns how many it wrote (0: the sound is over, the
    // stream drains and then calls `onEnded` with an empty reason).
    using PlaybackFill = std::function<std::size_t(std::byte* data, std::size_t size)>;
    std::unique_ptr<PulsePlaybackStream> play(const AudioFormat& format, const std::string& streamName,
                                              PlaybackFill fill, StreamEnded onEnded);

    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    friend class PulseRecordStream;
    friend class PulsePlaybackStream;
    struct Pending;
    class LoopLock;

    explicit PulseClient(std::chrono::milliseconds timeout);
    void open(const std::string& applicationName);
    // Waits on the loop (lock held) until `done` or the timeout; throws
    // PulseError naming `what` on timeout or a lost connection.
    void waitFor(const std::function<bool()>& done, std::string_view what);
    // Waits until a new stream is ready; throws PulseError when it failed.
    void waitUntilReady(pa_stream* stream, std::string_view what);
    PulseError lastError(std::string_view what) const;
    bool inLoopThread() const;
    void ensureSubscribed();
    static void onContextState(pa_context* context, void* self);
    static void onSubscription(pa_context* context, int type, std::uint32_t index, void* self);
    void dispatch(const PulseEvent& event);
    void unwatch(std::uint64_t id);

    std::chrono::milliseconds timeout_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool lostReported_ = false;
    bool closing_ = false;
    bool subscribed_ = false;
    std::uint64_t nextWatch_ = 1;
    std::map<std::uint64_t, std::shared_ptr<std::function<void(const PulseEvent&)>>> watchers_;
};

// A record stream. Its callbacks stop, for good, when close() returns (or the
// stream is destroyed); close() may not be called on the loop thread.
class PulseRecordStream {
public:
    ~PulseRecordStream() { close(); }
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    std::uint32_t index() const { return index_; }
    const AudioFormat& format() const { return format_; }
    // Starts the flow of a stream opened corked; throws PulseError.
    void uncork();
    void close();

private:
    friend class PulseClient;
    PulseRecordStream(std::shared_ptr<PulseClient> client, AudioFormat format, PulseClient::RecordData onData,
                      PulseClient::StreamEnded onEnded);
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t size, void* self);
    static void onMoved(pa_stream* stream, void* self);
    void end(const std::string& reason);

    std::shared_ptr<PulseClient> client_;
    pa_stream* stream_ = nullptr;
    AudioFormat format_;
    std::uint32_t index_ = 0;
    PulseClient::RecordData onData_;
    PulseClient::StreamEnded onEnded_;
    bool ended_ = false;
};

// A playback stream; see PulseClient::play. Callbacks stop when close()
// returns; close() may not be called on the loop thread.
class PulsePlaybackStream {
public:
    ~PulsePlaybackStream() { close(); }
    PulsePlaybackStream(const PulsePlaybackStream&) = delete;
    PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;
    void close();

private:
    friend class PulseClient;
    PulsePlaybackStream(std::shared_ptr<PulseClient> client, PulseClient::PlaybackFill fill,
                        PulseClient::StreamEnded onEnded);
    static void onState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t size, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);
    void end(const std::string& reason);

    std::shared_ptr<PulseClient> client_;
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
    PulseClient::PlaybackFill fill_;
    PulseClient::StreamEnded onEnded_;
    bool draining_ = false;
    bool ended_ = false;
};

// How Ondine's buffers describe a server format, and back.
AudioFormat interleavedFormat(const PulseSampleSpec& sampleSpec);

}  // namespace ondine
