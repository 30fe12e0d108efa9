#pragma once
// The lines of the result list (List1), held as the bytes the search wrote.
// A line whose path is not valid UTF-8 is shown with replacement characters
// but given back unchanged, so a double-click opens the file it names.

#include <QAbstractListModel>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuaisou {

/// A search can list over a million lines. They are kept in large blocks that
/// are never moved once written (growing one buffer would copy it all now and
/// then, a pause the user would see), and the view is told of new lines in
/// batches: telling it of each line on its own costs more than finding the
/// line. Lines of one folder share their folder's path, so each line keeps
/// only what differs from the line before it, and every kRestart-th line is
/// kept whole: a line is rebuilt from at most that many pieces, and the
/// lines take a third of the memory they would whole.
class ResultListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override;
    /// The rows the view has been told of (publish()).
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    /// Appends a line at the end; the list never sorts. The view sees it once
    /// publish() is called. `pathLength`: where the path it lists ends, as
    /// WindowSurface::addResultLine gives it.
    void append(std::string_view line, std::optional<std::size_t> pathLength);
    /// Tells the view of every line appended since the last call, as one
    /// insertion. Returns whether there was any.
    bool publish();
    void clear();

    /// Every line appended, published or not.
    std::size_t lineCount() const { return lines_.size(); }
    /// The exact bytes of line `row`; `row` must be below lineCount().
    std::string line(std::size_t row) const;
    /// The length in bytes of line `row`, without rebuilding it.
    std::size_t lineLength(std::size_t row) const { return lines_[row].shared + lines_[row].size; }
    /// The path that line `row` lists; nothing for a line without a size.
    std::optional<std::string> path(std::size_t row) const;

private:
    // A line: the first `shared` bytes of the line before it, then `size`
    // bytes kept at `offset` in block `block`.
    struct Line {
        std::uint32_t block : 24;
        /// The bytes after the path (" ----- ", the size, " Bytes"), 0 for a
        /// line without a size: a few dozen at most, so the path's end costs
        /// no memory of its own, whatever the number of lines.
        std::uint32_t tail : 8;
        std::uint32_t offset;
        std::uint32_t size;
        std::uint32_t shared;
    };
    static constexpr std::size_t kRestart = 32;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t lastBlockUsed_ = 0;
    std::size_t lastBlockSize_ = 0;
    std::deque<Line> lines_;
    std::string lastLine_; // the line appended last, whole
    int published_ = 0;
};

} // namespace kuaisou
