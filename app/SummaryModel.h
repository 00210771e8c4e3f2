#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <memory>
#include <vector>

#include "ledger/CaptionLine.h"
#include "ledger/ConversationSummary.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "platform/Task.h"

namespace ondine {

// The summary sheet's content for one snapshot of the conversation: the
// summary is built on a worker as soon as the sheet opens and never again
// while it is open; copying and saving work on the finished summary.
class SummaryModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window")
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY readyChanged)
    // Groups as {title, lines: [{reading, other}]}; `other` is empty when the
    // line has no second language.
    Q_PROPERTY(QVariantList groups READ groups NOTIFY readyChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    SummaryModel(MainQueue& queue, std::vector<CaptionLine> lines, QObject* parent = nullptr);
    ~SummaryModel() override;

    bool ready() const { return summary_ != nullptr; }
    bool empty() const { return !summary_ || summary_->empty(); }
    QVariantList groups() const;
    bool copied() const { return copied_; }
    QString saveError() const { return saveError_; }

    // "Copy": the summary as plain text on the clipboard.
    Q_INVOKABLE void copy();
    // "Save…": writes the summary to `file` as UTF-8 text.
    Q_INVOKABLE void save(const QUrl& file);
    Q_INVOKABLE void dismissSaveError();

signals:
    void readyChanged();
    void copiedChanged();
    void saveErrorChanged();

private:
    void finished(std::shared_ptr<ConversationSummary> summary);

    std::shared_ptr<ConversationSummary> summary_;
    bool copied_ = false;
    QString saveError_;
    SerialQueue worker_{"summary"};
    TaskHandle building_;
};

}  // namespace ondine
