/*
 * Runs a PulseAudio client on the library's threaded main loop: it connects, turns server change
 * notices into PulseEvent values for registered handlers, answers information queries, and opens
 * record and playback streams. Each public call takes the loop lock through LoopLock and then
 * starts an asynchronous libpulse operation. Its callbacks run on the loop thread and either fill
 * a heap Request or set flags and signal the loop so that waitFor, sleeping on the caller's
 * thread, rechecks its condition. The blocking calls must not run on the loop thread, and each
 * stream holds a shared_ptr to its client.
 */
#include "platform/PulseClient.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace ondine {

namespace {

// The six facilities Ondine subscribes to; onSubscription gives each one its own PulseEvent
// facility.
constexpr auto kSubscriptionMask = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
    PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_CLIENT);

// Builds the error sentence: "Reading the audio output" with server text "Access denied" gives
// "Reading the audio output failed (audio server: Access denied)."
std::string sentence(std::string_view what, const std::string& serverText) {
    return std::string(what) + " failed (audio server: " + serverText + ").";
}

// Turns PA_OK into PA_ERR_UNKNOWN, so an error read from a context whose error number is still
// PA_OK never carries the success code. The result holds the code, the sentence and the server's
// own text.
PulseError errorOf(int code, std::string_view what) {
    if (code == PA_OK) code = PA_ERR_UNKNOWN;
    const std::string text = pa_strerror(code);
    return {code, sentence(what, text), text};
}

// Only the three native-endian formats are recognised. Any other server format leaves the type
// empty, and interleavedFormat then reads it as float32.
std::optional<AudioFormat::SampleType> sampleTypeOf(pa_sample_format_t format) {
    switch (format) {
    case PA_SAMPLE_FLOAT32NE: return AudioFormat::SampleType::float32;
    case PA_SAMPLE_S16NE: return AudioFormat::SampleType::int16;
    case PA_SAMPLE_S32NE: return AudioFormat::SampleType::int32;
    default: return std::nullopt;
    }
}

// The rate is widened to double to match AudioFormat.
PulseSampleSpec specOf(const pa_sample_spec& sampleSpec) {
    return {static_cast<double>(sampleSpec.rate), sampleSpec.channels, sampleTypeOf(sampleSpec.format)};
}

// The server has no 64-bit float; such buffers are never asked of it.
pa_sample_spec serverSpec(const AudioFormat& format) {
    pa_sample_spec sampleSpec{};
    // A float64 format becomes PA_SAMPLE_INVALID, so pa_sample_spec_valid in record and play turns
    // it into PA_ERR_INVALID before any stream is built.
    switch (format.sampleType) {
    case AudioFormat::SampleType::float32: sampleSpec.format = PA_SAMPLE_FLOAT32NE; break;
    case AudioFormat::SampleType::int16: sampleSpec.format = PA_SAMPLE_S16NE; break;
    case AudioFormat::SampleType::int32: sampleSpec.format = PA_SAMPLE_S32NE; break;
    case AudioFormat::SampleType::float64: sampleSpec.format = PA_SAMPLE_INVALID; break;
    }
    // A rate must be positive and fit in 32 bits. For example, 48000.0 becomes 48000 and 44100.7
    // is truncated to 44100, while 0, a negative rate or 2^32 becomes 0 and fails validation.
    sampleSpec.rate = format.sampleRate > 0 && format.sampleRate < 4294967296.0 ? static_cast<std::uint32_t>(format.sampleRate) : 0;
    // A count above PA_CHANNELS_MAX becomes 0 instead of wrapping in uint8_t, where 300 would turn
    // into 44.
    sampleSpec.channels = format.channelCount <= PA_CHANNELS_MAX ? static_cast<std::uint8_t>(format.channelCount) : 0;
    return sampleSpec;
}

// Copies only string-valued entries, since pa_proplist_gets returns null for the others. A null
// list gives an empty map.
PulseProperties propertiesOf(const pa_proplist* list) {
    PulseProperties properties;
    if (!list) return properties;
    void* state = nullptr;
    while (const char* key = pa_proplist_iterate(list, &state)) {
        if (const char* value = pa_proplist_gets(list, key)) properties.emplace(key, value);
    }
    return properties;
}

// The info structs can carry null names, and building a std::string from null is undefined
// behaviour.
std::string orEmpty(const char* text) { return text ? text : ""; }

PulseSinkInfo sinkOf(const pa_sink_info& info) {
    return {info.index, orEmpty(info.name), orEmpty(info.monitor_source_name), specOf(info.sample_spec)};
}
PulseSourceInfo sourceOf(const pa_source_info& info) {
    return {info.index, orEmpty(info.name), specOf(info.sample_spec)};
}
// PA_INVALID_INDEX means the stream has no owning client; it stays an empty optional.
PulseSinkInputInfo sinkInputOf(const pa_sink_input_info& info) {
    PulseSinkInputInfo result{info.index, std::nullopt, info.sink, propertiesOf(info.proplist)};
    if (info.client != PA_INVALID_INDEX) result.client = info.client;
    return result;
}
PulseClientInfo clientOf(const pa_client_info& info) { return {info.index, propertiesOf(info.proplist)}; }

// One asynchronous request: gathers the answer of a list or single-item
// query and hands it to `done` once. The operation's state callback owns the
// request, so it is freed also when the server goes away mid-request.
template <class Out>
struct Request {
    // Called at most once, with nullopt when the request failed or could not be sent.
    std::function<void(std::optional<Out>)> done;
    // Points at the client's closing_ flag and is read only when the operation ends.
    const bool* closing;  // the client is being destroyed: requests it cancels answer no one
    std::optional<Out> answer;
    // Set by the collectors or the server-info callback. It overrides any partial answer.
    bool failed = false;

    // Acts only once the operation leaves RUNNING, that is on DONE or CANCELLED. It clears its own
    // callback first so that a later state change cannot reach the freed request.
    static void onOperationState(pa_operation* operation, void* self) {
        const pa_operation_state_t state = pa_operation_get_state(operation);
        if (state == PA_OPERATION_RUNNING) return;
        auto* request = static_cast<Request*>(self);
        pa_operation_set_state_callback(operation, nullptr, nullptr);
        auto done = std::move(request->done);
        // A failure discards items already gathered, so a list that broke halfway answers nullopt
        // rather than part of the list.
        std::optional<Out> answer = request->failed ? std::nullopt : std::move(request->answer);
        // The closing flag is read before the delete, because the request must not be touched
        // afterwards.
        const bool answered = !*request->closing;
        // The request is freed before `done` runs, so `done` may start new requests or throw
        // without leaving this one behind.
        delete request;
        if (done && answered) done(std::move(answer));
    }
    // Sends it with `send` (which returns the operation or null).
    template <class Send>
    static void start(pa_context* context, const bool& closing, std::function<void(std::optional<Out>)> done,
                      Send send) {
        // Heap-allocated because the callbacks reach it long after start returns. Once the
        // operation exists, the state callback owns it.
        auto* request = new Request{std::move(done), &closing, std::nullopt, false};
        // A client without a context never sends anything and is answered at once with nullopt.
        pa_operation* operation = context ? send(request) : nullptr;
        // When sending fails, `done` runs synchronously on the caller's thread while the caller
        // still holds the loop lock.
        if (!operation) {
            auto finish = std::move(request->done);
            delete request;
            if (finish) finish(std::nullopt);
            return;
        }
        pa_operation_set_state_callback(operation, &Request::onOperationState, request);
        // Only the caller's reference is dropped. libpulse keeps a pending operation alive until
        // it finishes, so the state callback still fires.
        pa_operation_unref(operation);
    }
};

// libpulse calls this once per item with eol 0, then once with eol greater than 0 at the end, or
// with eol below 0 on error.
template <class Info, class Item, Item (*convert)(const Info&)>
void collectList(pa_context*, const Info* info, int eol, void* self) {
    auto* request = static_cast<Request<std::vector<Item>>*>(self);
    if (eol < 0) {
        request->failed = true;
        return;
    }
    // The vector is created on the first call, so a server with no items answers an empty vector,
    // not nullopt.
    if (!request->answer) request->answer.emplace();
    if (eol == 0 && info) request->answer->push_back(convert(*info));
}

// Keeps the first item. Reaching the end with no item, for example when no sink has the asked-for
// name, counts as a failure, and the blocking wrappers then throw lastError.
template <class Info, class Item, Item (*convert)(const Info&)>
void collectOne(pa_context*, const Info* info, int eol, void* self) {
    auto* request = static_cast<Request<Item>*>(self);
    if (eol < 0) request->failed = true;
    else if (eol == 0 && info && !request->answer) request->answer = convert(*info);
    else if (eol > 0 && !request->answer) request->failed = true;
}

}  // namespace

bool PulseError::isAccessDenied() const { return code_ == PA_ERR_ACCESS; }
bool PulseError::isNoSuchEntity() const { return code_ == PA_ERR_NOENTITY; }

// An unknown sample type falls back to float32. The format is marked interleaved because the
// server exchanges frames that way.
AudioFormat interleavedFormat(const PulseSampleSpec& sampleSpec) {
    return AudioFormat{sampleSpec.sampleRate, sampleSpec.channelCount, sampleSpec.sampleType.value_or(AudioFormat::SampleType::float32),
                       true};
}

// Holds the loop's lock, except on the loop thread, where callbacks already
// hold it. The lock is recursive.
class PulseClient::LoopLock {
public:
    // Before open, or for a client whose loop was never created, loop_ is null and nothing is
    // locked.
    explicit LoopLock(const PulseClient& client) : loop_(client.inLoopThread() ? nullptr : client.loop_) {
        if (loop_) pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() {
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Only stores the timeout; open does the connecting, so connect can wrap it.
PulseClient::PulseClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

// The shared_ptr exists before open because watch and the stream factories call weak_from_this and
// shared_from_this. If open throws, the exception leaves connect and the destructor releases
// whatever was built.
std::shared_ptr<PulseClient> PulseClient::connect(const Options& options) {
    std::shared_ptr<PulseClient> client(new PulseClient(options.timeout));
    client->open(options.applicationName);
    return client;
}

// The order is: create the loop, create the context with its properties, install the callbacks,
// request the connection, start the loop thread, then wait under the lock until the context is
// READY.
void PulseClient::open(const std::string& applicationName) {
    constexpr std::string_view what = "Connecting to the audio server";
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw errorOf(PA_ERR_INTERNAL, what);
    pa_threaded_mainloop_set_name(loop_, "ondine-pulse");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName.c_str());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "ondine");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), applicationName.c_str(), properties);
    pa_proplist_free(properties);
    if (!context_) throw errorOf(PA_ERR_INTERNAL, what);
    // Installed before connecting, so every state change during the handshake signals the waiter
    // in waitFor.
    pa_context_set_state_callback(context_, &PulseClient::onContextState, this);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
            // The event type is passed on as an int so onSubscription can split it with the masks.
            onSubscription(context, static_cast<int>(type), index, self);
        },
        this);
    // Ondine never starts a server of its own: without one it says so.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw errorOf(pa_context_errno(context_), what);
    }
    // The connection only makes progress once the loop thread runs.
    if (pa_threaded_mainloop_start(loop_) < 0) throw errorOf(PA_ERR_INTERNAL, what);
    // pa_threaded_mainloop_wait inside waitFor needs the lock held.
    LoopLock lock(*this);
    // A FAILED or TERMINATED context throws the server's error, and no READY within timeout_
    // throws PA_ERR_TIMEOUT.
    waitFor([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, what);
}

// Everything happens under the lock. Setting closing_ first makes pending Requests answer no one;
// clearing the watchers and detaching both callbacks keeps the disconnect from dispatching into an
// object being destroyed. The loop thread is stopped and freed only after the lock is released.
PulseClient::~PulseClient() {
    if (!loop_) return;
    if (context_) {
        pa_threaded_mainloop_lock(loop_);
        closing_ = true;
        watchers_.clear();
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool PulseClient::inLoopThread() const { return loop_ && pa_threaded_mainloop_in_thread(loop_); }

bool PulseClient::isConnected() const {
    LoopLock lock(*this);
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// With no context the error is PA_ERR_BADSTATE.
PulseError PulseClient::lastError(std::string_view what) const {
    return errorOf(context_ ? pa_context_errno(context_) : PA_ERR_BADSTATE, what);
}

// The caller must hold the loop lock. The function sleeps on the loop's condition until `done`
// holds, so every callback that changes what `done` reads must signal the loop.
void PulseClient::waitFor(const std::function<bool()>& done, std::string_view what) {
    // On the loop thread the wait could never end, because the thread that would deliver the
    // answer is the one waiting.
    if (inLoopThread()) throw std::logic_error("a blocking audio server call was made on the client's own thread");
    // The alarm lives on this stack frame. The timer is freed on every way out, so its callback
    // never reaches a dead alarm.
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
    } alarm{loop_};
    // The timeout becomes an absolute deadline; for example, 2000 ms adds 2,000,000 µs to
    // pa_rtclock_now().
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count();
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(micros),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            auto* ringing = static_cast<Alarm*>(self);
            ringing->rang = true;
            pa_threaded_mainloop_signal(ringing->loop, 0);
        },
        &alarm);
    const auto stopTimer = [&] {
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    };
    // `done` is checked first, so a condition that already holds returns without sleeping.
    while (!done()) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            stopTimer();
            throw lastError(what);
        }
        // A timer that could not be created counts as expired at once rather than waiting without
        // a limit.
        if (alarm.rang || !timer) {
            stopTimer();
            throw errorOf(PA_ERR_TIMEOUT, what);
        }
        // Releases the lock while sleeping and wakes on any signal: a state change, a finished
        // request or the alarm.
        pa_threaded_mainloop_wait(loop_);
    }
    stopTimer();
}

// lostReported_ makes sure a lost connection is reported to the watchers only once; an error
// number of PA_OK is reported as a terminated connection. The signal at the end wakes any waitFor
// after every state change, including READY during open.
void PulseClient::onContextState(pa_context* context, void* self) {
    auto* client = static_cast<PulseClient*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !client->lostReported_) {
        client->lostReported_ = true;
        PulseEvent event;
        event.kind = PulseEvent::Kind::serverLost;
        event.facility = PulseEvent::Facility::server;
        const int code = pa_context_errno(context);
        event.error = pa_strerror(code == PA_OK ? PA_ERR_CONNECTIONTERMINATED : code);
        client->dispatch(event);
    }
    pa_threaded_mainloop_signal(client->loop_, 0);
}

void PulseClient::onSubscription(pa_context*, int type, std::uint32_t index, void* self) {
    PulseEvent event;
    event.index = index;
    // For example, NEW|SINK becomes added and sink. Every type other than NEW and REMOVE counts as
    // changed.
    switch (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) {
    case PA_SUBSCRIPTION_EVENT_NEW: event.kind = PulseEvent::Kind::added; break;
    case PA_SUBSCRIPTION_EVENT_REMOVE: event.kind = PulseEvent::Kind::removed; break;
    default: event.kind = PulseEvent::Kind::changed; break;
    }
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SERVER: event.facility = PulseEvent::Facility::server; break;
    case PA_SUBSCRIPTION_EVENT_SINK: event.facility = PulseEvent::Facility::sink; break;
    case PA_SUBSCRIPTION_EVENT_SOURCE: event.facility = PulseEvent::Facility::source; break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT: event.facility = PulseEvent::Facility::sinkInput; break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: event.facility = PulseEvent::Facility::sourceOutput; break;
    case PA_SUBSCRIPTION_EVENT_CLIENT: event.facility = PulseEvent::Facility::client; break;
    default: event.facility = PulseEvent::Facility::other; break;
    }
    static_cast<PulseClient*>(self)->dispatch(event);
}

// Runs on the loop thread with the lock held. The copied shared_ptrs keep each function alive even
// if unwatch erases it from watchers_ while it runs.
void PulseClient::dispatch(const PulseEvent& event) {
    // A handler may remove itself or others: call a snapshot.
    std::vector<std::shared_ptr<std::function<void(const PulseEvent&)>>> handlers;
    handlers.reserve(watchers_.size());
    for (const auto& [id, handler] : watchers_) handlers.push_back(handler);
    for (const auto& handler : handlers) (*handler)(event);
}

// Subscribes once per client, and the caller holds the lock. The flags and Answer live on this
// stack frame.
void PulseClient::ensureSubscribed() {
    if (subscribed_) return;
    bool finished = false;
    bool succeeded = false;
    struct Answer {
        pa_threaded_mainloop* loop;
        bool* finished;
        bool* succeeded;
    } answer{loop_, &finished, &succeeded};
    pa_operation* operation = pa_context_subscribe(
        context_, kSubscriptionMask,
        [](pa_context*, int success, void* self) {
            auto* reply = static_cast<Answer*>(self);
            *reply->succeeded = success != 0;
            *reply->finished = true;
            pa_threaded_mainloop_signal(reply->loop, 0);
        },
        &answer);
    constexpr std::string_view what = "Subscribing to audio server changes";
    if (!operation) throw lastError(what);
    try {
        waitFor([&] { return finished; }, what);
    } catch (...) {
        // The operation is cancelled before rethrowing so that its callback cannot later write
        // into this finished stack frame.
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        throw;
    }
    pa_operation_unref(operation);
    // The server answered but refused the subscription.
    if (!succeeded) throw lastError(what);
    subscribed_ = true;
}

// The first watch subscribes and may throw. The Watch holds only a weak pointer, so it does not
// keep the client alive, and a Watch that outlives its client does nothing on reset.
PulseClient::Watch PulseClient::watch(std::function<void(const PulseEvent&)> handler) {
    LoopLock lock(*this);
    ensureSubscribed();
    const std::uint64_t id = nextWatch_++;
    watchers_.emplace(id, std::make_shared<std::function<void(const PulseEvent&)>>(std::move(handler)));
    return Watch(weak_from_this(), id);
}

void PulseClient::unwatch(std::uint64_t id) {
    LoopLock lock(*this);
    watchers_.erase(id);
}

// The source's id becomes 0, which reset treats as empty, so only one Watch ever unwatches a given
// id.
PulseClient::Watch::Watch(Watch&& other) noexcept
    : client_(std::move(other.client_)), id_(std::exchange(other.id_, 0)) {}

PulseClient::Watch& PulseClient::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        // Releases this Watch's own handler before taking over the other's.
        reset();
        client_ = std::move(other.client_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void PulseClient::Watch::reset() {
    if (id_ == 0) return;
    if (auto client = client_.lock()) client->unwatch(id_);
    id_ = 0;
    client_.reset();
}

// Runs `work` so it cannot interleave with loop callbacks such as dispatch.
void PulseClient::withLoopLocked(const std::function<void()>& work) {
    LoopLock lock(*this);
    work();
}

// Callback style: `done` runs on the loop thread, or at once with nullopt if the request cannot be
// sent.
void PulseClient::requestServerInfo(std::function<void(std::optional<PulseServerInfo>)> done) {
    LoopLock lock(*this);
    Request<PulseServerInfo>::start(context_, closing_, std::move(done), [this](Request<PulseServerInfo>* request) {
        return pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* self) {
                auto* answer = static_cast<Request<PulseServerInfo>*>(self);
                // A null info is the server's way of saying the query failed.
                if (!info) answer->failed = true;
                else answer->answer = PulseServerInfo{orEmpty(info->default_sink_name), orEmpty(info->default_source_name)};
            },
            request);
    });
}

void PulseClient::requestSource(std::uint32_t index, std::function<void(std::optional<PulseSourceInfo>)> done) {
    LoopLock lock(*this);
    Request<PulseSourceInfo>::start(context_, closing_, std::move(done), [this, index](Request<PulseSourceInfo>* request) {
        return pa_context_get_source_info_by_index(context_, index,
                                                   &collectOne<pa_source_info, PulseSourceInfo, sourceOf>, request);
    });
}

void PulseClient::requestSink(std::uint32_t index, std::function<void(std::optional<PulseSinkInfo>)> done) {
    LoopLock lock(*this);
    Request<PulseSinkInfo>::start(context_, closing_, std::move(done), [this, index](Request<PulseSinkInfo>* request) {
        return pa_context_get_sink_info_by_index(context_, index, &collectOne<pa_sink_info, PulseSinkInfo, sinkOf>,
                                                 request);
    });
}

// An empty server list answers an empty vector, and a failure answers nullopt.
void PulseClient::requestSinkInputs(std::function<void(std::optional<std::vector<PulseSinkInputInfo>>)> done) {
    LoopLock lock(*this);
    using Answer = Request<std::vector<PulseSinkInputInfo>>;
    Answer::start(context_, closing_, std::move(done), [this](Answer* request) {
        return pa_context_get_sink_input_info_list(context_,
                                                   &collectList<pa_sink_input_info, PulseSinkInputInfo, sinkInputOf>,
                                                   request);
    });
}

void PulseClient::requestClients(std::function<void(std::optional<std::vector<PulseClientInfo>>)> done) {
    LoopLock lock(*this);
    using Answer = Request<std::vector<PulseClientInfo>>;
    Answer::start(context_, closing_, std::move(done), [this](Answer* request) {
        return pa_context_get_client_info_list(context_, &collectList<pa_client_info, PulseClientInfo, clientOf>,
                                               request);
    });
}

namespace {

// Runs an asynchronous request and waits for its answer; `issue` sends it
// with the given completion.
template <class Out, class Issue, class Wait, class Fail>
Out awaitAnswer(pa_threaded_mainloop* loop, Issue issue, Wait wait, Fail fail) {
    // The slot is shared with the completion, because after waitFor throws the request may still
    // finish and write into it.
    struct Slot {
        bool finished = false;
        std::optional<Out> answer;
    };
    auto slot = std::make_shared<Slot>();
    // `issue` may call the completion synchronously when sending fails; `finished` is then already
    // true and the wait returns at once.
    issue([slot, loop](std::optional<Out> answer) {
        slot->answer = std::move(answer);
        slot->finished = true;
        pa_threaded_mainloop_signal(loop, 0);
    });
    wait([slot] { return slot->finished; });
    // nullopt becomes the exception built by `fail`, here lastError for the call.
    if (!slot->answer) throw fail();
    return std::move(*slot->answer);
}

}  // namespace

// Blocks the calling thread for up to the timeout. The lock is held so that sending the request
// and starting the wait cannot miss a callback in between.
PulseServerInfo PulseClient::serverInfo() {
    constexpr std::string_view what = "Reading the audio server's settings";
    LoopLock lock(*this);
    return awaitAnswer<PulseServerInfo>(
        loop_, [this](auto done) { requestServerInfo(std::move(done)); },
        [&](auto done) { waitFor(done, what); }, [&] { return lastError(what); });
}

PulseSinkInfo PulseClient::sink(const std::string& name) {
    constexpr std::string_view what = "Reading the audio output";
    LoopLock lock(*this);
    return awaitAnswer<PulseSinkInfo>(
        loop_,
        [this, &name](auto done) {
            // `name` is captured by reference but used only while start sends the request, before
            // sink returns.
            Request<PulseSinkInfo>::start(context_, closing_, std::move(done), [this, &name](Request<PulseSinkInfo>* request) {
                return pa_context_get_sink_info_by_name(context_, name.c_str(),
                                                        &collectOne<pa_sink_info, PulseSinkInfo, sinkOf>, request);
            });
        },
        [&](auto done) { waitFor(done, what); }, [&] { return lastError(what); });
}

PulseSinkInfo PulseClient::sink(std::uint32_t index) {
    constexpr std::string_view what = "Reading the audio output";
    LoopLock lock(*this);
    return awaitAnswer<PulseSinkInfo>(
        loop_, [this, index](auto done) { requestSink(index, std::move(done)); },
        [&](auto done) { waitFor(done, what); }, [&] { return lastError(what); });
}

PulseSourceInfo PulseClient::source(const std::string& name) {
    constexpr std::string_view what = "Reading the audio input";
    LoopLock lock(*this);
    return awaitAnswer<PulseSourceInfo>(
        loop_,
        [this, &name](auto done) {
            Request<PulseSourceInfo>::start(context_, closing_, std::move(done), [this, &name](Request<PulseSourceInfo>* request) {
                return pa_context_get_source_info_by_name(
                    context_, name.c_str(), &collectOne<pa_source_info, PulseSourceInfo, sourceOf>, request);
            });
        },
        [&](auto done) { waitFor(done, what); }, [&] { return lastError(what); });
}

std::vector<PulseSinkInputInfo> PulseClient::sinkInputs() {
    constexpr std::string_view what = "Listing the playing audio streams";
    LoopLock lock(*this);
    return awaitAnswer<std::vector<PulseSinkInputInfo>>(
        loop_, [this](auto done) { requestSinkInputs(std::move(done)); }, [&](auto done) { waitFor(done, what); },
        [&] { return lastError(what); });
}

std::vector<PulseClientInfo> PulseClient::clients() {
    constexpr std::string_view what = "Listing the audio server's clients";
    LoopLock lock(*this);
    return awaitAnswer<std::vector<PulseClientInfo>>(
        loop_, [this](auto done) { requestClients(std::move(done)); }, [&](auto done) { waitFor(done, what); },
        [&] { return lastError(what); });
}

// Waits until the stream leaves CREATING. Only READY passes; FAILED or TERMINATED throw the
// context's error.
void PulseClient::waitUntilReady(pa_stream* stream, std::string_view what) {
    waitFor([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; }, what);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) throw lastError(what);
}

namespace {

// Why a stream whose state just changed has ended; nothing while it lives.
std::optional<std::string> endOf(pa_stream* stream) {
    // Gives the ending reason only for FAILED and TERMINATED; an error number of PA_OK reads as
    // "killed".
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return std::nullopt;
    const int code = pa_context_errno(pa_stream_get_context(stream));
    return pa_strerror(code == PA_OK ? PA_ERR_KILLED : code);
}

}  // namespace

// Record streams.

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseClient> client, AudioFormat format,
                                     PulseClient::RecordData onData, PulseClient::StreamEnded onEnded)
    : client_(std::move(client)), format_(format), onData_(std::move(onData)), onEnded_(std::move(onEnded)) {}

// The spec is checked before anything is built. The stream object exists before the server stream
// so every callback gets a fixed pointer to it.
std::unique_ptr<PulseRecordStream> PulseClient::record(const RecordOptions& options, RecordData onData,
                                                       StreamEnded onEnded) {
    constexpr std::string_view what = "Opening a recording stream";
    const pa_sample_spec sampleSpec = serverSpec(options.format);
    if (!pa_sample_spec_valid(&sampleSpec)) throw errorOf(PA_ERR_INVALID, what);
    AudioFormat format = options.format;
    // The server delivers interleaved frames whatever the caller asked for.
    format.interleaved = true;
    std::unique_ptr<PulseRecordStream> stream(
        new PulseRecordStream(shared_from_this(), format, std::move(onData), std::move(onEnded)));
    LoopLock lock(*this);
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) throw lastError(what);
    pa_stream* raw = pa_stream_new(context_, options.streamName.c_str(), &sampleSpec, nullptr);
    if (!raw) throw lastError(what);
    // Stored as soon as it exists so that close can release it.
    stream->stream_ = raw;
    // Records what one playback stream plays instead of a device.
    if (options.sinkInput && pa_stream_set_monitor_stream(raw, *options.sinkInput) < 0) throw lastError(what);
    pa_stream_set_state_callback(raw, &PulseRecordStream::onState, stream.get());
    pa_stream_set_read_callback(raw, &PulseRecordStream::onRead, stream.get());
    pa_stream_set_moved_callback(raw, &PulseRecordStream::onMoved, stream.get());

    // Without a small fragment size the server hands recorded audio over in
    // large, late chunks.
    pa_buffer_attr attributes{};
    // The value -1 leaves each of these to the server.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // For example, 480 frames of 2-channel float32 (8 bytes per frame) gives a fragment of 3840
    // bytes.
    attributes.fragsize = static_cast<std::uint32_t>(options.fragmentFrames * pa_frame_size(&sampleSpec));
    int flags = PA_STREAM_ADJUST_LATENCY;
    // A device stream that loses its device ends instead of following the
    // server to another one; a stream that follows one playback stream goes
    // wherever that stream goes.
    if (!options.sinkInput) flags |= PA_STREAM_DONT_MOVE;
    if (options.startCorked) flags |= PA_STREAM_START_CORKED;
    // An empty source name means the server's default source.
    const char* device = options.source.empty() ? nullptr : options.source.c_str();
    if (pa_stream_connect_record(raw, device, &attributes, static_cast<pa_stream_flags_t>(flags)) < 0) {
        throw lastError(what);
    }
    waitUntilReady(raw, what);
    // The index is known only once the stream is READY.
    stream->index_ = pa_stream_get_index(raw);
    return stream;
}

void PulseRecordStream::onState(pa_stream* stream, void* self) {
    auto* recorder = static_cast<PulseRecordStream*>(self);
    // Reports the end once, then wakes a waitFor such as waitUntilReady or uncork.
    if (const auto reason = endOf(stream)) recorder->end(*reason);
    pa_threaded_mainloop_signal(recorder->client_->loop_, 0);
}

// Hands over every fragment that is already readable, dropping each one after onData_ returns. It
// stops on a peek error or an empty peek.
void PulseRecordStream::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* recorder = static_cast<PulseRecordStream*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) return;
        if (recorder->onData_) recorder->onData_(static_cast<const std::byte*>(data), size);
        pa_stream_drop(stream);
    }
}

// Only a monitor stream can move, because a device stream is opened with PA_STREAM_DONT_MOVE.
void PulseRecordStream::onMoved(pa_stream*, void* self) {
    static_cast<PulseRecordStream*>(self)->end("the stream was moved to another device");
}

void PulseRecordStream::end(const std::string& reason) {
    // ended_ makes sure onEnded_ runs at most once. An empty reason marks a normal end after
    // draining.
    if (std::exchange(ended_, true)) return;
    if (onEnded_) onEnded_(reason);
}

// Starts a stream opened with startCorked and blocks until the server confirms it. The answer is
// on the stack, so a failed wait cancels the operation.
void PulseRecordStream::uncork() {
    constexpr std::string_view what = "Starting the recording stream";
    PulseClient::LoopLock lock(*client_);
    if (!stream_) throw errorOf(PA_ERR_BADSTATE, what);
    struct Answer {
        pa_threaded_mainloop* loop;
        bool finished = false;
        bool succeeded = false;
    } answer{client_->loop_};
    pa_operation* operation = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* self) {
            auto* reply = static_cast<Answer*>(self);
            reply->succeeded = success != 0;
            reply->finished = true;
            pa_threaded_mainloop_signal(reply->loop, 0);
        },
        &answer);
    if (!operation) throw client_->lastError(what);
    try {
        client_->waitFor([&] { return answer.finished; }, what);
    } catch (...) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        throw;
    }
    pa_operation_unref(operation);
    if (!answer.succeeded) throw client_->lastError(what);
}

// Does nothing when called again, since stream_ is null then. Detaching the callbacks under the
// lock means no callback reaches this object afterwards, and only a stream in a good state is
// disconnected.
void PulseRecordStream::close() {
    if (!stream_) return;
    PulseClient::LoopLock lock(*client_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

// Playback streams.

PulsePlaybackStream::PulsePlaybackStream(std::shared_ptr<PulseClient> client, PulseClient::PlaybackFill fill,
                                         PulseClient::StreamEnded onEnded)
    : client_(std::move(client)), fill_(std::move(fill)), onEnded_(std::move(onEnded)) {}

// Plays on the default sink with server buffer defaults and starts at once; the server then pulls
// audio through fill_.
std::unique_ptr<PulsePlaybackStream> PulseClient::play(const AudioFormat& format, const std::string& streamName,
                                                       PlaybackFill fill, StreamEnded onEnded) {
    constexpr std::string_view what = "Opening a playback stream";
    const pa_sample_spec sampleSpec = serverSpec(format);
    if (!pa_sample_spec_valid(&sampleSpec)) throw errorOf(PA_ERR_INVALID, what);
    std::unique_ptr<PulsePlaybackStream> stream(
        new PulsePlaybackStream(shared_from_this(), std::move(fill), std::move(onEnded)));
    LoopLock lock(*this);
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) throw lastError(what);
    pa_stream* raw = pa_stream_new(context_, streamName.c_str(), &sampleSpec, nullptr);
    if (!raw) throw lastError(what);
    stream->stream_ = raw;
    pa_stream_set_state_callback(raw, &PulsePlaybackStream::onState, stream.get());
    pa_stream_set_write_callback(raw, &PulsePlaybackStream::onWrite, stream.get());
    if (pa_stream_connect_playback(raw, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        throw lastError(what);
    }
    waitUntilReady(raw, what);
    return stream;
}

void PulsePlaybackStream::onState(pa_stream* stream, void* self) {
    auto* player = static_cast<PulsePlaybackStream*>(self);
    if (const auto reason = endOf(stream)) player->end(*reason);
    pa_threaded_mainloop_signal(player->client_->loop_, 0);
}

// Asks fill_ for up to `room` bytes until the server's request is met. For example, with a request
// of 8192 bytes and a fill of 4096, a second round asks for the remaining 4096.
void PulsePlaybackStream::onWrite(pa_stream* stream, std::size_t size, void* self) {
    auto* player = static_cast<PulsePlaybackStream*>(self);
    while (!player->draining_ && size > 0) {
        void* data = nullptr;
        std::size_t room = size;
        if (pa_stream_begin_write(stream, &data, &room) < 0 || !data || room == 0) return;
        const std::size_t written = player->fill_ ? player->fill_(static_cast<std::byte*>(data), room) : 0;
        // A fill of 0 ends playback. The reserved buffer is given back and the audio already
        // queued is drained; draining_ keeps fill_ from being called again.
        if (written == 0) {
            pa_stream_cancel_write(stream);
            player->draining_ = true;
            player->drain_ = pa_stream_drain(stream, &PulsePlaybackStream::onDrained, player);
            // When no drain could be started, the stream ends at once.
            if (!player->drain_) player->end("");
            return;
        }
        if (pa_stream_write(stream, data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        size -= std::min(size, written);
    }
}

// The success flag is not read; the stream ends either way.
void PulsePlaybackStream::onDrained(pa_stream*, int, void* self) { static_cast<PulsePlaybackStream*>(self)->end(""); }

void PulsePlaybackStream::end(const std::string& reason) {
    if (std::exchange(ended_, true)) return;
    if (onEnded_) onEnded_(reason);
}

void PulsePlaybackStream::close() {
    if (!stream_) return;
    PulseClient::LoopLock lock(*client_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    // The pending drain is cancelled so that onDrained can never reach this object after close.
    if (drain_) {
        pa_operation_cancel(drain_);
        pa_operation_unref(drain_);
        drain_ = nullptr;
    }
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

}  // namespace ondine
