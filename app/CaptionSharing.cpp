/*
 * Starts, stops and restarts the caption server to match the stored sharing setting. apply() tears
 * down any running server and, when the setting is enabled, builds a new one over the session's
 * ledger, primes it with the current conversation and subscribes it to later ledger changes. A
 * runtime_error while building it leaves sharing_ empty and the error's text in problem_.
 */
#include "CaptionSharing.h"

#include "serve/ConversationSharing.h"
#include "session/SessionController.h"

namespace ondine {

CaptionSharing::CaptionSharing(SessionController& model, MainQueue& queue, PreferencesStore& preferences,
                               std::uint16_t port, QObject* parent)
    : QObject(parent),
      model_(model),
      queue_(queue),
      preferences_(preferences),
      port_(port),
      enabled_(preferences.getBool(kPreferenceKey).value_or(false)) {
    apply();
}

CaptionSharing::~CaptionSharing() {
    // The subscription is dropped before the server because its callback writes into sharing_.
    changes_.reset();
    sharing_.reset();
}

void CaptionSharing::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // A failed save is reported, but the new setting still applies for this run.
    if (const auto failure = preferences_.setBool(kPreferenceKey, enabled))
        emit saveFailed(QString::fromStdString(*failure));
    apply();
    emit changed();
}

void CaptionSharing::apply() {
    changes_.reset();
    sharing_.reset();
    address_.clear();
    problem_.clear();
    if (!enabled_) return;
    try {
        sharing_ = std::make_unique<ConversationSharing>(
            queue_, ConversationSharing::Options{.port = port_, .server = {}, .files = {}, .translates = true},
            [this]() -> const CaptionLedger& { return model_.ledger(); }, nullptr);
    } catch (const std::runtime_error& error) {
        problem_ = QString::fromStdString(error.what());
        return;
    }
    address_ = QString::fromStdString(sharing_->server()->overlayAddress());
    // Clients that connect now start from the conversation as it stands.
    sharing_->ledgerChanged(model_.ledger());
    changes_ = model_.ledgerChanges().subscribe([this](const CaptionLedger& ledger) { sharing_->ledgerChanged(ledger); });
}

}  // namespace ondine
