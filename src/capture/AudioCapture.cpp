#include "capture/AudioCapture.h"

#include <exception>
#include <vector>

#include "capture/ApplicationObserver.h"
#include "capture/AudioReceiver.h"
#include "capture/CapturableApplication.h"
#include "capture/CaptureError.h"
#include "capture/MicrophoneInput.h"
#include "capture/PlaybackStreamTap.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"

namespace ondine {

namespace detail {

// A shutdown that any number of stop() calls wait for.
struct Shutdown {
    explicit Shutdown(MainQueue& queue) : done(queue) {}
    Event done;
};

// One start of the capture, with whatever mechanism it uses.
struct CaptureSession {
    Uuid id = Uuid::random();
    std::shared_ptr<AudioReceiver> receiver;
    std::shared_ptr<PlaybackStreamTap> tap;
    std::shared_ptr<MicrophoneInput> engine;
    std::shared_ptr<ApplicationObserver> applicationObserver;
    std::shared_ptr<Shutdown> shutdown;
};

struct CaptureState {
    explicit CaptureState(MainQueue& mainQueue) : queue(mainQueue) {}
    MainQueue& queue;
    // Starts and stops the mechanisms in order, off the main queue: the audio
    // server answers over a socket. Its jobs never hold this state, so the
    // state, and this worker with it, always goes on the main queue.
    SerialQueue worker{"capture"};
    std::shared_ptr<CaptureSession> current;
};

}  // namespace detail

namespace {

using detail::CaptureSession;
using detail::CaptureState;
using detail::Shutdown;

// Blocking: ends the mechanisms of a session.
void closeMechanisms(const std::shared_ptr<ApplicationObserver>& observer,
                     const std::shared_ptr<MicrophoneInput>& engine, const std::shared_ptr<PlaybackStreamTap>& tap) {
    if (observer) observer->stop();
    if (engine) engine->stop();
    if (tap) tap->stop();
}

// Spawned on its own, so that a stop() cancelled while it waits cannot leave
// the shutdown half done.
Task<void> runShutdown(std::shared_ptr<CaptureState> state, std::shared_ptr<CaptureSession> session) {
    auto observer = std::move(session->applicationObserver);
    auto engine = std::move(session->engine);
    auto tap = std::move(session->tap);
    auto closing = onWorker(state->queue, state->worker, [observer, engine, tap] { closeMechanisms(observer, engine, tap); });
    co_await closing;
    if (state->current == session) state->current.reset();
    session->shutdown->done.set();
}

Task<void> stopCapture(std::shared_ptr<CaptureState> state) {
    const auto session = state->current;
    if (!session) co_return;
    if (!session->shutdown) {
        session->receiver->close();
        session->shutdown = std::make_shared<Shutdown>(state->queue);
        spawn(runShutdown(state, session));
    }
    const auto shutdown = session->shutdown;
    co_await shutdown->done.wait();
    if (state->current == session) state->current.reset();
}

// A failure from any thread reaches the caller on the main queue, once, and
// only while its session is the current one; the capture then stops.
AudioReceiver::OnFailure failureRelay(const std::shared_ptr<CaptureState>& state, Uuid id,
                                      AudioCapture::OnFailure onFailure) {
    return [weak = std::weak_ptr(state), &queue = state->queue, id, onFailure](const std::string& message) {
        queue.post([weak, id, onFailure, message] {
            const auto owner = weak.lock();
            if (!owner || !owner->current || owner->current->id != id || owner->current->shutdown) return;
            if (onFailure) onFailure(message);
            spawn(stopCapture(owner));
        });
    };
}

// Whether the session was stopped or replaced while the start waited.
bool superseded(const CaptureState& state, const std::shared_ptr<CaptureSession>& session) {
    return state.current != session || session->shutdown != nullptr;
}

// Starts the session's mechanism for `source`; throws what the mechanism
// throws, or TaskCancelled once the session was stopped or replaced.
Task<void> startMechanism(std::shared_ptr<CaptureState> state, std::shared_ptr<CaptureSession> session,
                          AudioSource source, std::optional<std::string> applicationID) {
    const auto receiver = session->receiver;
    const auto deliver = [receiver](AudioBuffer buffer) { receiver->deliver(std::move(buffer)); };
    const auto fail = [receiver](const std::string& message) { receiver->fail(message); };

    if (source == AudioSource::microphone) {
        auto engine = std::make_shared<MicrophoneInput>();
        session->engine = engine;
        auto starting = onWorker(state->queue, state->worker, [engine, deliver, fail] { engine->start(deliver, fail); });
        co_await starting;
        co_return;
    }
    std::optional<CapturableApplication> chosen;
    if (source == AudioSource::application) {
        auto listing = onWorker(state->queue, state->worker, [] { return CapturableApplication::running(); });
        const auto applications = co_await listing;
        if (superseded(*state, session)) throw TaskCancelled();
        for (const auto& application : applications) {
            if (applicationID && application.id == *applicationID) {
                chosen = application;
                break;
            }
        }
        if (!chosen) throw CaptureError(std::string(AudioCapture::applicationNotRunning));
        auto observer = std::make_shared<ApplicationObserver>(
            *chosen, [fail, name = chosen->name] { fail(AudioCapture::applicationClosed(name)); });
        session->applicationObserver = observer;
        auto watching = onWorker(state->queue, state->worker, [observer] { observer->start(); });
        co_await watching;
        if (superseded(*state, session)) throw TaskCancelled();
    }
    auto tap = std::make_shared<PlaybackStreamTap>();
    session->tap = tap;
    auto starting = onWorker(state->queue, state->worker, [tap, chosen, deliver, fail] { tap->start(chosen, deliver, fail); });
    co_await starting;
}

Task<void> startCapture(std::shared_ptr<CaptureState> state, AudioSource source,
                        std::optional<std::string> applicationID, AudioCapture::OnBuffer onBuffer,
                        AudioCapture::OnFailure onFailure) {
    if (state->current) throw CaptureError(std::string(AudioCapture::alreadyActive));
    auto session = std::make_shared<CaptureSession>();
    session->receiver =
        std::make_shared<AudioReceiver>(std::move(onBuffer), failureRelay(state, session->id, std::move(onFailure)));
    state->current = session;

    auto started = co_await attempt(startMechanism(state, session, source, std::move(applicationID)));
    if (!started.succeeded()) {
        // The session goes, then the mechanism's own error is passed on.
        if (state->current == session) {
            spawn(stopCapture(state));
            if (const auto shutdown = session->shutdown) co_await shutdown->done.wait();
        }
        started.value();
    }
    if (superseded(*state, session)) throw TaskCancelled();
}

}  // namespace

AudioCapture::AudioCapture(MainQueue& queue) : state_(std::make_shared<CaptureState>(queue)) {}

AudioCapture::~AudioCapture() {
    if (const auto session = std::exchange(state_->current, nullptr)) {
        session->receiver->close();
        closeMechanisms(session->applicationObserver, session->engine, session->tap);
    }
}

Task<void> AudioCapture::start(AudioSource source, std::optional<std::string> applicationID,
                               OnBuffer onBuffer, OnFailure onFailure) {
    return startCapture(state_, source, std::move(applicationID), std::move(onBuffer), std::move(onFailure));
}

Task<void> AudioCapture::stop() { return stopCapture(state_); }

bool AudioCapture::isActive() const { return state_->current != nullptr; }

}  // namespace ondine
