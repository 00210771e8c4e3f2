/*
 * Exposes the open language picker's rows to QML as a flat list model, computing them from the
 * session controller through the LanguagePicker rules. open sets the field and swap mode and
 * clears the query; setQuery and refresh also rebuild the rows through fill. fill copies the
 * controller's languages into picker_ and resets the model only when the computed rows differ.
 * choose hands the row back to picker_, emits closed, then applies the resulting choice to the
 * controller.
 */
#include "LanguagePickerModel.h"

namespace ondine {

LanguagePickerModel::LanguagePickerModel(SessionController& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {}

int LanguagePickerModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LanguagePickerModel::data(const QModelIndex& index, int role) const {
    // An out-of-range row yields an empty QVariant instead of indexing past rows_.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case TitleRole:
        return QString::fromStdString(row.title);
    case SelectedRole:
        return row.selected;
    case AutoDetectRole:
        // A row without a language is the auto-detect row.
        return !row.language.has_value();
    default:
        return {};
    }
}

QHash<int, QByteArray> LanguagePickerModel::roleNames() const {
    return {{TitleRole, "title"}, {SelectedRole, "selected"}, {AutoDetectRole, "autoDetect"}};
}

QString LanguagePickerModel::direction() const {
    return QString::fromUtf8(rawValue(picker_.direction).data(), qsizetype(rawValue(picker_.direction).size()));
}

int LanguagePickerModel::selectedRow() const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].selected) return static_cast<int>(i);
    // -1 when no row is selected, for example when the query filters the selected one out.
    return -1;
}

void LanguagePickerModel::setQuery(const QString& query) {
    // Setting the same text does nothing, so the view's echo of its own text does not refill the
    // rows.
    if (query == this->query()) return;
    picker_.query = query.toStdString();
    emit queryChanged();
    fill();
}

void LanguagePickerModel::open(const QString& direction, bool swapMode) {
    // Any direction other than "To" counts as the source field.
    picker_.direction = direction == QStringLiteral("To") ? LanguageDirection::target : LanguageDirection::source;
    // Swap mode is dropped for the target field, so open("To", true) opens a plain target picker.
    picker_.swapMode = swapMode && picker_.direction == LanguageDirection::source;
    picker_.query.clear();
    emit opened();
    emit queryChanged();
    fill();
}

void LanguagePickerModel::choose(int row) {
    // Rows outside the list are ignored.
    if (row < 0 || row >= rowCount()) return;
    const LanguagePicker::Choice choice = picker_.choose(rows_[static_cast<std::size_t>(row)]);
    // closed goes out before the controller is called, so the view closes whatever that call
    // triggers.
    emit closed();
    switch (choice.kind) {
    case LanguagePicker::Choice::Kind::swapFrom:
        // swapFrom and chooseTarget do nothing without a language; chooseSpoken passes the
        // optional on as it is.
        if (choice.language) model_.swapLanguages(*choice.language);
        break;
    case LanguagePicker::Choice::Kind::chooseSpoken:
        model_.chooseSpoken(choice.language);
        break;
    case LanguagePicker::Choice::Kind::chooseTarget:
        if (choice.language) model_.chooseTarget(*choice.language);
        break;
    }
}

void LanguagePickerModel::refresh() { fill(); }

void LanguagePickerModel::fill() {
    picker_.availableSources = model_.availableSources();
    picker_.availableTargets = model_.availableTargets();
    picker_.canSwap = [this](CaptionLanguage from) { return model_.canSwap(from); };
    picker_.supportsAutoDetect = model_.supportsAutoDetect();
    picker_.autoDetectActive = model_.autoDetectActive();
    picker_.spoken = model_.spoken().value();
    picker_.target = model_.target().value();
    auto rows = picker_.rows();
    // Equal rows skip the reset, so the view keeps its current item and scroll position.
    if (rows == rows_) return;
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    emit rowsChanged();
}

}  // namespace ondine
