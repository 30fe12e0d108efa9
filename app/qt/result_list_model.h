#pragma once
// The lines of the result list (List1), held as the bytes the search wrote.
// A line whose path is not valid UTF-8 is shown with replacement characters
// but given back unchanged, so a double-click opens the file it names.

#include <QAbstractListModel>

#include <string>
#include <string_view>
#include <vector>

namespace kuaisou {

class ResultListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    /// Appends a line at the end; the list never sorts.
    void append(std::string_view line);
    void clear();
    /// The exact bytes of line `row`; `row` must be a valid row.
    const std::string &line(int row) const { return lines_[static_cast<std::size_t>(row)]; }

private:
    std::vector<std::string> lines_;
};

} // namespace kuaisou
