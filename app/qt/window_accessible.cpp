#include "app/qt/window_accessible.h"

#include "app/qt/caption_announcer.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>

#include <algorithm>

namespace kuaisou {

namespace {

bool isWindow(const QObject *object) {
    return object && object->metaObject()->className() == QLatin1String("kuaisou::QtWindow");
}

/// The path box as assistive technology sees it: named by its label, as the
/// pattern box is, with its text as its value. (Qt's own interface gives an
/// editable combo box's text as its name on Linux.) Like Qt's own, it holds
/// its drop-down list, open or not, and its text field; the list opens by the
/// ShowMenu action and is a window of its own while open.
class PathBoxAccessible final : public QAccessibleWidget {
public:
    explicit PathBoxAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    int childCount() const override { return box()->lineEdit() ? 2 : 1; }
    QAccessibleInterface *child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->lineEdit())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (box()->lineEdit() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override {
        QLineEdit *edit = box()->lineEdit();
        if (edit && edit->isVisible() && QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y))
            return child(1);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.expandable = true;
        s.expanded = box()->view() && box()->view()->isVisible();
        return s;
    }
    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << showMenuAction(); }
    void doAction(const QString &name) override {
        if (name == showMenuAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

/// The text of a box, for reading and editing. Qt's own interface for a line
/// edit reports the attribute run at each offset as empty (from the offset to
/// itself), and a screen reader that splits a line into runs before speaking
/// it then drops the last character: Orca read `*.tmp` as "*.tm". Here the
/// whole text is one run, as a box has one font. Offsets count UTF-16 units,
/// as QString does and AT-SPI expects. The boxes show their text as typed:
/// neither is a password box.
class BoxTextAccessible final : public QAccessibleWidget,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface {
public:
    explicit BoxTextAccessible(QLineEdit *box) : QAccessibleWidget(box, QAccessible::EditableText) {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (t == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return box()->text();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString &text) override {
        if (t == QAccessible::Value)
            box()->setText(text);
        else
            QAccessibleWidget::setText(t, text);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = box()->isReadOnly();
        s.editable = !s.readOnly;
        s.selectableText = true;
        return s;
    }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !box()->hasSelectedText())
            return;
        *startOffset = box()->selectionStart();
        *endOffset = box()->selectionEnd();
    }
    int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            box()->deselect();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0)
            box()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return box()->cursorPosition(); }
    void setCursorPosition(int position) override { box()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override {
        const QString all = box()->text();
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        endOffset =
            endOffset < 0 ? static_cast<int>(all.size()) : std::clamp(endOffset, 0, static_cast<int>(all.size()));
        return startOffset < endOffset ? all.mid(startOffset, endOffset - startOffset) : QString();
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override {
        return QAccessibleTextInterface::textBeforeOffset(atCursor(offset), boundaryType, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override {
        return QAccessibleTextInterface::textAfterOffset(atCursor(offset), boundaryType, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override {
        return QAccessibleTextInterface::textAtOffset(atCursor(offset), boundaryType, startOffset, endOffset);
    }
    int characterCount() const override { return static_cast<int>(box()->text().size()); }
    QRect characterRect(int offset) const override {
        // Where the cursor is drawn is known; the character lies as far from
        // it as the text between them is wide, however the text is scrolled.
        const QString all = box()->text();
        if (offset < 0 || offset >= all.size())
            return {};
        const QFontMetrics metrics(box()->font());
        const QRect cursor = box()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const int cursorAt = box()->cursorPosition();
        const int x =
            cursor.left() + metrics.horizontalAdvance(all.left(offset)) - metrics.horizontalAdvance(all.left(cursorAt));
        const QRect rect(x, cursor.top(), metrics.horizontalAdvance(all.mid(offset, 1)), cursor.height());
        return rect.translated(box()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint &point) const override {
        return box()->cursorPositionAt(box()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        box()->setCursorPosition(endIndex);
        box()->setCursorPosition(startIndex);
    }
    QString attributes(int offset, int *startOffset, int *endOffset) const override {
        // One run over the whole text, whatever offset is asked for.
        const int count = characterCount();
        if (offset < 0 || offset > count) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = 0;
        *endOffset = count;
        return {};
    }

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override {
        QString all = box()->text();
        startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        endOffset = std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
        box()->setText(all.replace(startOffset, endOffset - startOffset, text));
    }

private:
    QLineEdit *box() const { return static_cast<QLineEdit *>(widget()); }
    /// AT-SPI's offset -2 means where the cursor is.
    int atCursor(int offset) const { return offset == -2 ? cursorPosition() : offset; }
};

/// A scroll bar of the result list, without its position as a value. The
/// list scrolls to every line a search adds, and a value would be an event
/// each time; a screen reader fetches what it needs of each event from the
/// program, which answers between two stretches of the search, and falls so
/// far behind that it drops what else the program tells it (docs/decisions.md,
/// D20). The list's own lines tell which of them show.
class ListScrollBarAccessible final : public QAccessibleWidget {
public:
    explicit ListScrollBarAccessible(QWidget *bar) : QAccessibleWidget(bar, QAccessible::ScrollBar) {}
};

/// The notification by which the caption announcer tells where a search is
/// (app/qt/caption_announcer.h): named by the caption it announces, and
/// present to assistive technology though never drawn.
class ProgressNoticeAccessible final : public QAccessibleWidget {
public:
    explicit ProgressNoticeAccessible(QWidget *notice) : QAccessibleWidget(notice, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return widget()->property("announcement").toString();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = false;
        return s;
    }
};

bool isResultListScrollBar(const QObject *object) {
    // A scroll area keeps its scroll bars in containers of its own.
    const QObject *container = object->parent();
    return container && container->parent() &&
           container->parent()->metaObject()->className() == QLatin1String("kuaisou::ResultListView");
}

} // namespace

QAccessibleInterface *windowAccessible(const QString &className, QObject *object) {
    // Form1 is a window (a frame), as it is to the user; a plain top-level
    // QWidget would otherwise pass for a filler.
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("kuaisou::QtWindow"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    if (className == QLatin1String("QComboBox") && isWindow(object->parent()))
        return new PathBoxAccessible(static_cast<QComboBox *>(object));
    // The pattern box, and the path box's text field.
    if (className == QLatin1String("QLineEdit") &&
        (isWindow(object->parent()) ||
         (object->parent() && qobject_cast<QComboBox *>(object->parent()) && isWindow(object->parent()->parent()))))
        return new BoxTextAccessible(static_cast<QLineEdit *>(object));
    if (className == QLatin1String("QWidget") && isWindow(object->parent()) &&
        object->objectName() == QLatin1String(CaptionAnnouncer::kNoticeName))
        return new ProgressNoticeAccessible(static_cast<QWidget *>(object));
    if (className == QLatin1String("QScrollBar") && isResultListScrollBar(object))
        return new ListScrollBarAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace kuaisou
