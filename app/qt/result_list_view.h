#pragma once
// The view of the result list (List1): a list box whose rows all have one
// height, so that where a row is drawn follows from its number alone.

#include <QListView>

namespace kuaisou {

class ResultListModel;

/// A QListView lays out every row it holds each time rows are added, and
/// again before it shows a row: with a million lines that is a pause the user
/// sees at every update, and a table of positions as long as the list. Here
/// row r is drawn at r times the row height, so adding rows and showing the
/// newest one cost the same at any length. The vertical scroll bar counts
/// rows, the horizontal one pixels, up to the widest line listed.
class ResultListView : public QListView {
    Q_OBJECT
public:
    explicit ResultListView(QWidget *parent = nullptr);

    /// The model must be a ResultListModel: the view reads its lines' lengths
    /// to know how wide the list is without measuring every line.
    void setModel(QAbstractItemModel *model) override;

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    void reset() override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    void paintEvent(QPaintEvent *event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    int rows() const;
    /// The height of every row, taken from the first row drawn.
    int rowHeight() const;
    /// The rows that fit in the viewport, at least one.
    int visibleRows() const;
    int topRow() const;
    /// Widens the list to the longest line of rows `first` to `last`.
    void measure(int first, int last);

    const ResultListModel *lines_ = nullptr;
    mutable int rowHeight_ = 0;
    int contentWidth_ = 0;
    // The byte length of the widest line measured so far: a shorter line is
    // not measured.
    std::size_t widestLength_ = 0;
};

} // namespace kuaisou
