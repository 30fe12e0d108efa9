#include "app/qt/result_list_model.h"

namespace kuaisou {

int ResultListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant ResultListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QString::fromUtf8(line(index.row()));
    return {};
}

void ResultListModel::append(std::string_view line) {
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    lines_.emplace_back(line);
    endInsertRows();
}

void ResultListModel::clear() {
    if (lines_.empty())
        return;
    beginResetModel();
    lines_.clear();
    lines_.shrink_to_fit();
    endResetModel();
}

} // namespace kuaisou
