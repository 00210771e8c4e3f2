#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "session/SessionController.h"
#include "ui/LanguagePicker.h"

namespace ondine {

// The open language picker's list (the rules are ui/LanguagePicker): which
// field it belongs to, whether it chooses a language to swap from, the
// search text, and the rows it shows. Choosing a row calls the controller
// and closes the picker.
class LanguagePickerModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString direction READ direction NOTIFY opened)
    Q_PROPERTY(bool swapMode READ swapMode NOTIFY opened)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY rowsChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY rowsChanged)

public:
    enum Role { TitleRole = Qt::UserRole + 1, SelectedRole, AutoDetectRole };

    explicit LanguagePickerModel(SessionController& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString direction() const;
    bool swapMode() const { return picker_.swapMode; }
    QString query() const { return QString::fromStdString(picker_.query); }
    void setQuery(const QString& query);
    bool empty() const { return rows_.empty(); }
    int selectedRow() const;

    // Opens the picker of a field ("From" or "To"); `swapMode` only for "From".
    Q_INVOKABLE void open(const QString& direction, bool swapMode);
    // Chooses the row and closes the picker.
    Q_INVOKABLE void choose(int row);
    // The controller's languages changed while the picker is open.
    void refresh();

signals:
    void opened();
    void queryChanged();
    void rowsChanged();
    void closed();

private:
    void fill();

    SessionController& model_;
    LanguagePicker picker_;
    std::vector<LanguagePicker::Row> rows_;
};

}  // namespace ondine
