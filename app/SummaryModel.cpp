/*
 * Builds a ConversationSummary from a copy of caption lines on the object's own serial worker and
 * hands it back through a callback that stores it and announces readiness. Until that callback
 * runs, summary_ is null: groups returns an empty list, and copy and save do nothing. The building
 * task is started in the constructor and cancelled in the destructor.
 */
#include "SummaryModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

namespace ondine {

namespace {

// Moves the lines into the work closure, awaits onWorker running it on the worker queue, then
// passes the finished summary to done.
Task<void> build(MainQueue& queue, SerialQueue& worker, std::vector<CaptionLine> lines,
                 std::function<void(std::shared_ptr<ConversationSummary>)> done) {
    // Named first: GCC 12 mishandles a lambda written inside a co_await.
    std::function<std::shared_ptr<ConversationSummary>()> work = [lines = std::move(lines)] {
        return std::make_shared<ConversationSummary>(lines);
    };
    auto summary = co_await onWorker(queue, worker, std::move(work));
    done(std::move(summary));
}

// Converts with the view's explicit length, so the view need not be null-terminated.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

SummaryModel::SummaryModel(MainQueue& queue, std::vector<CaptionLine> lines, QObject* parent) : QObject(parent) {
    // The task is cancelled with this object, and the worker joined.
    building_ = spawn(build(queue, worker_, std::move(lines),
                            [this](std::shared_ptr<ConversationSummary> summary) { finished(std::move(summary)); }));
}

SummaryModel::~SummaryModel() { building_.cancel(); }

// ready, empty and groups all notify on readyChanged, so this one emit refreshes all three in the
// view.
void SummaryModel::finished(std::shared_ptr<ConversationSummary> summary) {
    summary_ = std::move(summary);
    emit readyChanged();
}

QVariantList SummaryModel::groups() const {
    QVariantList groups;
    if (!summary_) return groups;
    for (const auto& group : summary_->groups()) {
        QVariantList lines;
        for (const CaptionLine& line : group.lines) {
            lines.push_back(QVariantMap{
                {QStringLiteral("reading"), QString::fromStdString(ConversationSummary::readingText(line))},
                {QStringLiteral("other"), QString::fromStdString(ConversationSummary::otherLanguage(line).value_or(""))}});
        }
        groups.push_back(QVariantMap{{QStringLiteral("title"), qs(group.title)}, {QStringLiteral("lines"), lines}});
    }
    return groups;
}

void SummaryModel::copy() {
    if (!summary_) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = QString::fromStdString(summary_->plainText());
    clipboard->setText(text, QClipboard::Clipboard);
    // Reads the clipboard back to see whether the text was taken; copiedChanged fires only when
    // that outcome differs from the last, so a second successful copy emits nothing.
    const bool succeeded = clipboard->text(QClipboard::Clipboard) == text;
    if (succeeded == copied_) return;
    copied_ = succeeded;
    emit copiedChanged();
}

void SummaryModel::save(const QUrl& file) {
    // A non-local URL or a missing summary returns without touching saveError.
    if (!summary_ || !file.isLocalFile()) return;
    const auto failure = summary_->save(file.toLocalFile().toStdString());
    // An empty result from save means success and clears any earlier error; saveErrorChanged is
    // emitted either way.
    saveError_ = failure ? QString::fromStdString(*failure) : QString();
    emit saveErrorChanged();
}

void SummaryModel::dismissSaveError() {
    saveError_.clear();
    emit saveErrorChanged();
}

}  // namespace ondine
