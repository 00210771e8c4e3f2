#include "capture/ApplicationObserver.h"

#include <algorithm>

namespace ondine {

ApplicationObserver::ApplicationObserver(CapturableApplication application, std::function<void()> onClosed)
    : application_(std::move(application)), onClosed_(std::move(onClosed)) {}

ApplicationObserver::~ApplicationObserver() { stop(); }

void ApplicationObserver::start() {
    client_ = PulseClient::connect();
    watch_ = client_->watch([this](const PulseEvent& event) {
        if (event.facility == PulseEvent::Facility::client && event.kind == PulseEvent::Kind::removed) check();
    });
    // It may have gone between being listed and being watched.
    check();
}

void ApplicationObserver::check() {
    client_->requestClients([this](std::optional<std::vector<PulseClientInfo>> clients) {
        if (!clients || closed_) return;
        const auto isTheApplication = [this](const PulseProperties& properties) {
            return CapturableApplication::identifierOf(properties) == application_.id;
        };
        if (std::any_of(clients->begin(), clients->end(),
                        [&](const PulseClientInfo& client) { return isTheApplication(client.properties); })) {
            return;
        }
        // A program may name itself on its streams only.
        client_->requestSinkInputs(
            [this, clients = std::move(*clients), isTheApplication](std::optional<std::vector<PulseSinkInputInfo>> streams) {
                if (!streams || closed_) return;
                if (std::any_of(streams->begin(), streams->end(), [&](const PulseSinkInputInfo& stream) {
                        return isTheApplication(CapturableApplication::programOf(stream, clients));
                    })) {
                    return;
                }
                closed_ = true;
                if (onClosed_) onClosed_();
            });
    });
}

void ApplicationObserver::stop() {
    watch_.reset();
    client_.reset();
}

}  // namespace ondine
