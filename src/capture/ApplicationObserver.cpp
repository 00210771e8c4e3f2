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
        const bool present = std::any_of(clients->begin(), clients->end(), [this](const PulseClientInfo& client) {
            return CapturableApplication::identifierOf(client.properties) == application_.id;
        });
        if (present) return;
        closed_ = true;
        if (onClosed_) onClosed_();
    });
}

void ApplicationObserver::stop() {
    watch_.reset();
    client_.reset();
}

}  // namespace ondine
