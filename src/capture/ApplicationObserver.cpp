#include "capture/ApplicationObserver.h"

#include <algorithm>

#include "platform/Task.h"

namespace ondine {

ApplicationObserver::ApplicationObserver(CapturableApplication application, std::function<void()> onClosed)
    : application_(std::move(application)), onClosed_(std::move(onClosed)) {}

ApplicationObserver::~ApplicationObserver() { stop(); }

void ApplicationObserver::start() {
    if (stopped_) throw TaskCancelled();
    const std::lock_guard operation(operation_);
    if (stopped_) throw TaskCancelled();
    auto client = PulseClient::connect();
    // The handlers hold the connection itself, never client_: stop clears
    // that while they may run. The connection outlives every handler call.
    PulseClient& connection = *client;
    watch_ = connection.watch([this, &connection](const PulseEvent& event) {
        if (event.facility == PulseEvent::Facility::client && event.kind == PulseEvent::Kind::removed) {
            check(connection);
        }
    });
    client_ = std::move(client);
    // It may have gone between being listed and being watched.
    check(connection);
    // A stop that arrived meanwhile undoes this start as soon as it returns.
    if (stopped_) throw TaskCancelled();
}

void ApplicationObserver::check(PulseClient& connection) {
    connection.requestClients([this, &connection](std::optional<std::vector<PulseClientInfo>> clients) {
        if (!clients || finished_) return;
        const auto isTheApplication = [this](const PulseProperties& properties) {
            return CapturableApplication::identifierOf(properties) == application_.id;
        };
        if (std::any_of(clients->begin(), clients->end(),
                        [&](const PulseClientInfo& client) { return isTheApplication(client.properties); })) {
            return;
        }
        // A program may name itself on its streams only.
        connection.requestSinkInputs(
            [this, clients = std::move(*clients), isTheApplication](std::optional<std::vector<PulseSinkInputInfo>> streams) {
                if (!streams || finished_) return;
                if (std::any_of(streams->begin(), streams->end(), [&](const PulseSinkInputInfo& stream) {
                        return isTheApplication(CapturableApplication::programOf(stream, clients));
                    })) {
                    return;
                }
                finished_ = true;
                if (onClosed_) onClosed_();
            });
    });
}

void ApplicationObserver::stop() {
    stopped_ = true;
    const std::lock_guard operation(operation_);
    if (!client_) return;
    // Waits for an answer being handled; the ones still on their way then
    // find the observer finished and touch nothing.
    client_->withLoopLocked([this] { finished_ = true; });
    watch_.reset();
    client_.reset();
}

}  // namespace ondine
