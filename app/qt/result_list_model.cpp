#include "app/qt/result_list_model.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kuaisou {

namespace {

// Big enough that blocks are few, small enough that the last one, mostly
// unwritten, costs little: pages not yet written take no memory.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// The most a line's tail field holds.
constexpr std::size_t kMaxTail = 255;

} // namespace

QModelIndex ResultListModel::index(int row, int column, const QModelIndex &parent) const {
    // The list view asks for an index of every row each time it lays itself
    // out, so this answers without the generic checks' virtual calls.
    if (parent.isValid() || column != 0 || row < 0 || row >= published_)
        return {};
    return createIndex(row, 0);
}

int ResultListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : published_;
}

QVariant ResultListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= published_)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        const std::string text = line(static_cast<std::size_t>(index.row()));
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
    return {};
}

std::string ResultListModel::line(std::size_t row) const {
    // From the last line kept whole up to `row`, each line's own bytes after
    // what it shares with the one before.
    std::string text;
    text.reserve(lineLength(row));
    for (std::size_t r = row - row % kRestart; r <= row; ++r) {
        const Line &l = lines_[r];
        text.resize(l.shared);
        text.append(blocks_[l.block].get() + l.offset, l.size);
    }
    return text;
}

std::optional<std::string> ResultListModel::path(std::size_t row) const {
    const Line &l = lines_[row];
    if (l.tail == 0)
        return std::nullopt;
    std::string text = line(row);
    text.resize(text.size() - l.tail);
    return text;
}

void ResultListModel::append(std::string_view line, std::optional<std::size_t> pathLength) {
    line = line.substr(0, std::numeric_limits<std::uint32_t>::max());
    std::size_t shared = 0;
    if (lines_.size() % kRestart != 0) {
        const std::size_t most = std::min(line.size(), lastLine_.size());
        while (shared < most && line[shared] == lastLine_[shared])
            ++shared;
    }
    const std::size_t size = line.size() - shared;
    // A line longer than a block (never a real path) gets a block of its own.
    if (blocks_.empty() || lastBlockSize_ - lastBlockUsed_ < size) {
        lastBlockSize_ = std::max(kBlockSize, size);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(lastBlockSize_));
        lastBlockUsed_ = 0;
    }
    std::memcpy(blocks_.back().get() + lastBlockUsed_, line.data() + shared, size);
    // A path that ends more than kMaxTail bytes before its line does (never
    // one the search lists) is not kept, and the line opens nothing.
    const std::size_t tail = pathLength && *pathLength < line.size() ? line.size() - *pathLength : 0;
    lines_.push_back({static_cast<std::uint32_t>(blocks_.size() - 1),
                      static_cast<std::uint32_t>(tail <= kMaxTail ? tail : 0),
                      static_cast<std::uint32_t>(lastBlockUsed_), static_cast<std::uint32_t>(size),
                      static_cast<std::uint32_t>(shared)});
    lastBlockUsed_ += size;
    lastLine_.assign(line);
}

bool ResultListModel::publish() {
    // A view counts its rows in an int.
    const int available = static_cast<int>(
        std::min<std::size_t>(lines_.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
    if (available == published_)
        return false;
    beginInsertRows(QModelIndex(), published_, available - 1);
    published_ = available;
    endInsertRows();
    return true;
}

void ResultListModel::clear() {
    const bool viewHasRows = published_ > 0;
    if (viewHasRows)
        beginResetModel();
    blocks_.clear();
    blocks_.shrink_to_fit();
    lastBlockUsed_ = lastBlockSize_ = 0;
    std::deque<Line>().swap(lines_);
    std::string().swap(lastLine_);
    published_ = 0;
    if (viewHasRows)
        endResetModel();
}

} // namespace kuaisou
