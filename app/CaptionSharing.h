#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "platform/MainQueue.h"
#include "platform/PreferencesStore.h"
#include "platform/Subscription.h"

namespace ondine {

class SessionController;
class ConversationSharing;

// The appearance setting "Share captions on this computer": while it is on,
// the caption server (serve/ConversationSharing.h) runs on its default port
// and follows the conversation, and `address` is the overlay's address to
// give a browser or a streaming program. The setting is kept in the
// preferences; a server that cannot start leaves it on and says why in
// `problem`, one sentence. Main queue only.
class CaptionSharing final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(QString address READ address NOTIFY changed)
    Q_PROPERTY(QString problem READ problem NOTIFY changed)

public:
    // The preference that holds the setting.
    static constexpr const char* kPreferenceKey = "shareCaptions";

    // `port` is the server's port (tests use 0 for any free one). Starts the
    // server when the setting is on.
    CaptionSharing(SessionController& model, MainQueue& queue, PreferencesStore& preferences, std::uint16_t port,
                   QObject* parent = nullptr);
    ~CaptionSharing() override;

    bool enabled() const { return enabled_; }
    QString address() const { return address_; }
    QString problem() const { return problem_; }

    void setEnabled(bool enabled);

signals:
    void changed();
    // The setting could not be saved; `message` is one sentence.
    void saveFailed(const QString& message);

private:
    void apply();

    SessionController& model_;
    MainQueue& queue_;
    PreferencesStore& preferences_;
    std::uint16_t port_;
    bool enabled_;
    QString address_;
    QString problem_;
    std::unique_ptr<ConversationSharing> sharing_;
    Subscription changes_;
};

}  // namespace ondine
