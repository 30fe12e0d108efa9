#include "app/qt/result_list_view.h"

#include "app/qt/result_list_model.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextOption>

#include <algorithm>

namespace kuaisou {

namespace {

/// Draws a line as the style's own item delegate does, in a fraction of its
/// time: a search repaints some forty new lines at every update of the list,
/// and the style's delegate lays each line's text out three times (to size
/// it, to elide it and to draw it). A line that is neither selected, nor
/// current, nor under the pointer has nothing drawn but its text, laid out
/// once: in the style's text rectangle (the row less the style's text margin
/// at each end) and the palette's text colour, clipped to the row (the list
/// is as wide as its longest line, so a line is not elided). Any other line is
/// the style's delegate's to draw, and so is a line that holds a control
/// character.
class ResultLineDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        constexpr QStyle::State kDrawnByStyle =
            QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver;
        if ((option.state & kDrawnByStyle) != 0 || option.backgroundBrush.style() != Qt::NoBrush) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        // Control characters (a tab, a line break in a file's name) are laid
        // out by the style's own rules.
        if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; })) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const QWidget *widget = option.widget;
        const QStyle *style = widget ? widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, widget) + 1;
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled)  ? QPalette::Disabled
                                           : !(option.state & QStyle::State_Active) ? QPalette::Inactive
                                                                                    : QPalette::Normal;
        QTextOption layout(QStyle::visualAlignment(option.direction, option.displayAlignment));
        layout.setWrapMode(QTextOption::NoWrap);
        layout.setTextDirection(option.direction);
        painter->save();
        painter->setClipRect(option.rect);
        painter->setFont(option.font);
        painter->setPen(option.palette.color(group, QPalette::Text));
        painter->drawText(QRectF(option.rect.adjusted(margin, 0, -margin, 0)), text, layout);
        painter->restore();
    }
};

} // namespace

ResultListView::ResultListView(QWidget *parent) : QListView(parent) {
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setItemDelegate(new ResultLineDelegate(this));
}

void ResultListView::setModel(QAbstractItemModel *model) {
    lines_ = qobject_cast<const ResultListModel *>(model);
    QListView::setModel(model);
}

int ResultListView::rows() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int ResultListView::rowHeight() const {
    if (rowHeight_ > 0)
        return rowHeight_;
    if (rows() == 0)
        return std::max(1, fontMetrics().height());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex first = model()->index(0, modelColumn(), rootIndex());
    rowHeight_ = std::max(1, itemDelegateForIndex(first)->sizeHint(option, first).height());
    return rowHeight_;
}

int ResultListView::visibleRows() const {
    return std::max(1, viewport()->height() / rowHeight());
}

int ResultListView::topRow() const {
    return verticalScrollBar()->value();
}

int ResultListView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int ResultListView::verticalOffset() const {
    return topRow() * rowHeight();
}

QRect ResultListView::visualRect(const QModelIndex &index) const {
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= rows())
        return {};
    const int height = rowHeight();
    return {-horizontalOffset(), (index.row() - topRow()) * height, std::max(contentWidth_, viewport()->width()),
            height};
}

QModelIndex ResultListView::indexAt(const QPoint &point) const {
    if (point.y() < 0 || !model())
        return {};
    const int row = topRow() + point.y() / rowHeight();
    return row < rows() ? model()->index(row, modelColumn(), rootIndex()) : QModelIndex();
}

void ResultListView::scrollTo(const QModelIndex &index, ScrollHint hint) {
    if (!index.isValid() || index.row() >= rows())
        return;
    const int row = index.row(), visible = visibleRows();
    int top = topRow();
    switch (hint) {
    case EnsureVisible:
        if (row < top)
            top = row;
        else if (row >= top + visible)
            top = row - visible + 1;
        break;
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - visible + 1;
        break;
    case PositionAtCenter:
        top = row - visible / 2;
        break;
    }
    verticalScrollBar()->setValue(top);
}

void ResultListView::doItemsLayout() {
    // Nothing to lay out: the scroll bars follow from the row count.
    QAbstractItemView::doItemsLayout();
}

QModelIndex ResultListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rows();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : -1;
    const int page = std::max(1, visibleRows() - 1);
    switch (action) {
    case MoveUp:
    case MovePrevious:
        row = row < 0 ? 0 : row - 1;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= page;
        break;
    case MovePageDown:
        row += page;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        // A list box's lines are read sideways.
        horizontalScrollBar()->triggerAction(action == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                                : QAbstractSlider::SliderSingleStepAdd);
        return current;
    }
    return model()->index(std::clamp(row, 0, count - 1), modelColumn(), rootIndex());
}

void ResultListView::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) {
    const QRect area = rect.normalized();
    const int count = rows(), height = rowHeight();
    if (!selectionModel())
        return;
    if (count == 0 || area.bottom() < 0) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    const int first = topRow() + std::max(0, area.top()) / height;
    const int last = std::min(count - 1, topRow() + area.bottom() / height);
    if (first > last) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    const QModelIndex root = rootIndex();
    selectionModel()->select(
        QItemSelection(model()->index(first, modelColumn(), root), model()->index(last, modelColumn(), root)), command);
}

void ResultListView::paintEvent(QPaintEvent *event) {
    const int count = rows();
    if (count == 0)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.palette.setCurrentColorGroup(isEnabled() ? QPalette::Normal : QPalette::Disabled);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QItemSelectionModel *selection = selectionModel();

    // Only the rows the paint covers are asked for.
    const int height = rowHeight(), top = topRow();
    const QRect area = event->rect();
    const int first = top + std::max(0, area.top()) / height;
    const int last = std::min(count - 1, top + std::max(0, area.bottom()) / height);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
        option.rect = visualRect(index);
        option.state = state;
        if (selection && selection->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void ResultListView::updateGeometries() {
    const int visible = visibleRows();
    QScrollBar *vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(visible);
    vertical->setRange(0, std::max(0, rows() - visible));
    QScrollBar *horizontal = horizontalScrollBar();
    horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    horizontal->setPageStep(viewport()->width());
    horizontal->setRange(0, std::max(0, contentWidth_ - viewport()->width()));
    QAbstractItemView::updateGeometries();
}

void ResultListView::scrollContentsBy(int, int) {
    // Every row is drawn from the scroll bars' values.
    viewport()->update();
}

void ResultListView::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        rowHeight_ = 0;
        contentWidth_ = 0;
        widestLength_ = 0;
        measure(0, rows() - 1);
    }
    QListView::changeEvent(event);
}

void ResultListView::rowsInserted(const QModelIndex &parent, int start, int end) {
    // Not QListView's: it would lay the whole list out again.
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    measure(start, end);
    updateGeometries();
    if (start <= topRow() + visibleRows())
        viewport()->update();
}

void ResultListView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    // The search makes every line it adds the current one, which moves the
    // keyboard focus only while the list has it: only then is assistive
    // technology told of the new current line (a plain QListView always
    // tells, and pulls a screen reader away from where the user types).
    if (hasFocus())
        QListView::currentChanged(current, previous);
    else
        QAbstractItemView::currentChanged(current, previous);
}

void ResultListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) {
    // Likewise for the selection: a plain QListView tells assistive technology
    // of every line selected and deselected, two events for each line a
    // search adds. A screen reader behind on them drops the rest of what the
    // program tells it (the caption of the moment among them); one that has
    // the list in focus hears the new line by the current line's event.
    if (hasFocus())
        QListView::selectionChanged(selected, deselected);
    else
        QAbstractItemView::selectionChanged(selected, deselected);
}

void ResultListView::reset() {
    rowHeight_ = 0;
    contentWidth_ = 0;
    widestLength_ = 0;
    QListView::reset();
    measure(0, rows() - 1);
    updateGeometries();
}

void ResultListView::measure(int first, int last) {
    if (first > last || !model())
        return;
    // The longest line in bytes stands for the widest: measuring every line
    // would cost more than finding it.
    int widest = last;
    if (lines_) {
        std::size_t longest = 0;
        for (int row = first; row <= last; ++row)
            if (const std::size_t length = lines_->lineLength(static_cast<std::size_t>(row)); length > longest) {
                longest = length;
                widest = row;
            }
        if (longest <= widestLength_)
            return;
        widestLength_ = longest;
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex index = model()->index(widest, modelColumn(), rootIndex());
    contentWidth_ = std::max(contentWidth_, itemDelegateForIndex(index)->sizeHint(option, index).width());
}

} // namespace kuaisou
