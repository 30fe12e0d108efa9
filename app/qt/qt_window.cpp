#include "app/qt/qt_window.h"

#include "app/form_design.h"

#include "app/qt/caption_announcer.h"
#include "app/qt/result_list_model.h"
#include "app/qt/result_list_view.h"
#include "app/qt/window_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStringListModel>
#include <QStyle>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unistd.h>

namespace kuaisou {

namespace {

QString qtText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// The boxes keep the heights the window's layout gives them, whatever the
/// system font. A font taller than a box would have its glyphs cut at the
/// top and bottom, so a box whose font does not fit gets the largest smaller
/// size that does: its text stays whole and legible, and the layout is kept.
void fitFontToHeight(QLineEdit *box) {
    const int frame = box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, box) : 0;
    const int room = box->height() - 2 * frame;
    QFont font = box->font();
    const bool inPixels = font.pointSizeF() <= 0;
    for (int step = 0; step < 100 && QFontMetrics(font).height() > room; ++step) {
        if (inPixels ? font.pixelSize() <= 6 : font.pointSizeF() <= 5)
            break;
        if (inPixels)
            font.setPixelSize(font.pixelSize() - 1);
        else
            font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    if (font != box->font())
        box->setFont(font);
}

/// A line edit cuts its text at 32,767 characters by default, silently, and
/// a path box cut short can name a folder nobody typed; the boxes hold
/// whatever a QString can (docs/decisions.md, D4).
void setNoLengthLimit(QLineEdit *box) {
    box->setMaxLength(std::numeric_limits<int>::max());
}

} // namespace

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/kuaisou-%1.png").arg(size), QSize(size, size));
    return icon;
}

QtWindow::QtWindow(FileServices &files, Walker *walker)
    : QWidget(nullptr), pump_(*this), writes_(*this), main_(*this, files, walker) {
    static const bool accessibleAsWindow = (QAccessible::installFactory(windowAccessible), true);
    Q_UNUSED(accessibleAsWindow);
    setObjectName(qtText(designName(Control::Form1)));
    setWindowTitle(objectName());
    setWindowIcon(programIcon());
    createControls();
    connectEvents();
    watchOpeners(files);
    captionAnnouncer_ = new CaptionAnnouncer(this);
}

QtWindow::~QtWindow() = default;

void QtWindow::load() {
    main_.load();
    // Shrinking the window would hide the row of controls below the list:
    // the size init gives it is the least it can have.
    setMinimumSize(size());
    fitFontToHeight(text1_);
    fitFontToHeight(combo1_->lineEdit());
}

void QtWindow::createControls() {
    // Created in the tab order of the design: pattern box, result list, Start,
    // Stop, path box. No layouts: every control stays where init puts it.
    createPatternBox();
    createResultList();
    createButtons();
    createPathBox();
    setTabOrder(text1_, list1_);
    setTabOrder(list1_, command1_);
    setTabOrder(command1_, command2_);
    setTabOrder(command2_, combo1_);
    text1_->setFocus();

    // The design's client area; init sets the window's real size.
    const DesignRect client = designRect(Control::Form1);
    resize(pixelsX(client.width), pixelsY(client.height));
}

void QtWindow::place(QWidget *made, Control control) {
    const DesignRect r = designRect(control);
    made->setObjectName(qtText(designName(control)));
    made->setGeometry(pixelsX(r.left), pixelsY(r.top), pixelsX(r.width), pixelsY(r.height));
}

void QtWindow::createPatternBox() {
    text1_ = new QLineEdit(qtText(designName(Control::Text1)), this);
    place(text1_, Control::Text1);
    setNoLengthLimit(text1_);
    text1_->setAccessibleName(QStringLiteral("文件名模式"));
    text1_->setAccessibleDescription(QStringLiteral("要查找的文件名, 可用 * 和 ? 通配"));
}

void QtWindow::createResultList() {
    results_ = new ResultListModel(this);
    list1_ = new ResultListView(this);
    list1_->setModel(results_);
    list1_->setSelectionMode(QAbstractItemView::SingleSelection);
    list1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list1_->setUniformItemSizes(true);
    place(list1_, Control::List1);
    list1_->setAccessibleName(QStringLiteral("搜索结果"));
    list1_->setAccessibleDescription(QStringLiteral("找到的文件及其大小, 双击打开"));
}

void QtWindow::createButtons() {
    // Plain push buttons in a plain window: neither is a default button, so
    // Enter and Escape click neither.
    const auto button = [this](Control control) {
        auto *b = new QPushButton(qtText(designName(control)), this);
        b->setAutoDefault(false);
        b->setDefault(false);
        place(b, control);
        return b;
    };
    command1_ = button(Control::Command1);
    command1_->setAccessibleDescription(QStringLiteral("开始搜索"));
    command2_ = button(Control::Command2);
    command2_->setAccessibleDescription(QStringLiteral("停止搜索"));
}

void QtWindow::createPathBox() {
    combo1_ = new QComboBox(this);
    combo1_->setEditable(true);
    // The drop-down keeps the items init appends, in that order: typing and
    // Enter add none, and nothing completes what the user types.
    combo1_->setInsertPolicy(QComboBox::NoInsert);
    combo1_->setCompleter(nullptr);
    setNoLengthLimit(combo1_->lineEdit());
    combo1_->setEditText(qtText(designName(Control::Combo1)));
    place(combo1_, Control::Combo1);
    // Its text field carries the label too, read where the text is typed.
    for (QWidget *part : {static_cast<QWidget *>(combo1_), static_cast<QWidget *>(combo1_->lineEdit())}) {
        part->setAccessibleName(QStringLiteral("查找路径"));
        part->setAccessibleDescription(QStringLiteral("要查找的文件夹, 多个用空格分隔"));
    }
    combo1_->view()->setAccessibleName(QStringLiteral("查找路径下拉列表"));
}

void QtWindow::connectEvents() {
    connect(command1_, &QPushButton::clicked, this, [this] { main_.startClicked(); });
    connect(command2_, &QPushButton::clicked, this, [this] { main_.stopClicked(); });
    connect(list1_, &QListView::doubleClicked, this, [this] { main_.resultDoubleClicked(); });
}

void QtWindow::watchOpeners(FileServices &files) {
    // A handler that failed to open a file is told of as soon as it ends, in
    // the event loop and at a search's event pumps alike.
    const int fd = files.openerEndNotifier();
    if (fd < 0)
        return;
    auto *notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { main_.openerEnded(); });
}

void QtWindow::closeEvent(QCloseEvent *event) {
    event->ignore();
    main_.unload();
}

// Texts ---------------------------------------------------------------------

std::string QtWindow::pathText() const {
    return combo1_->currentText().toStdString();
}

void QtWindow::setPathText(std::string_view text) {
    combo1_->setEditText(qtText(text));
}

std::string QtWindow::patternText() const {
    return text1_->text().toStdString();
}

void QtWindow::setPatternText(std::string_view text) {
    text1_->setText(qtText(text));
}

void QtWindow::setCaption(std::string_view caption) {
    writes_.setCaption(caption);
}

void QtWindow::showCaption(std::string_view caption) {
    setWindowTitle(qtText(caption));
    // A screen reader hears where a search is, at its own pace (docs/decisions.md, D20).
    if (writes_.searching())
        captionAnnouncer_->changed();
}

void QtWindow::setButtonCaption(Control button, std::string_view caption) {
    QPushButton *b = button == Control::Command1 ? command1_ : command2_;
    b->setText(qtText(caption));
    b->setAccessibleName(b->text());
}

void QtWindow::appendPathItem(std::string_view item) {
    // The box's text is independent of its items: adding the first item must
    // not make it the text.
    const QString text = combo1_->currentText();
    combo1_->addItem(qtText(item));
    if (combo1_->currentText() != text)
        combo1_->setEditText(text);
}

// Result list ---------------------------------------------------------------

void QtWindow::clearResults() {
    results_->clear();
    writes_.listCleared();
}

void QtWindow::addResultLine(std::string_view line, std::optional<std::size_t> pathLength) {
    results_->append(line, pathLength);
    writes_.lineAdded();
}

std::int64_t QtWindow::lineCount() const {
    return static_cast<std::int64_t>(results_->lineCount());
}

void QtWindow::selectLine(std::int64_t index) {
    writes_.selectLine(index);
}

void QtWindow::showList(bool newLines, std::optional<std::int64_t> selection) {
    if (newLines)
        results_->publish();
    if (!selection)
        return;
    const QModelIndex row = *selection >= 0 && *selection < results_->rowCount()
                                ? results_->index(static_cast<int>(*selection))
                                : QModelIndex();
    list1_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    if (row.isValid())
        list1_->scrollTo(row);
}

void QtWindow::drawList() {
    list1_->repaint();
}

std::int64_t QtWindow::selectedIndex() const {
    // The selection the list shows, not one that waits (docs/decisions.md, D7).
    const QModelIndexList selected = list1_->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

std::string QtWindow::lineText(std::int64_t index) const {
    if (index < 0 || index >= lineCount())
        return {};
    return results_->line(static_cast<std::size_t>(index));
}

std::optional<std::string> QtWindow::listedPath(std::int64_t index) const {
    if (index < 0 || index >= lineCount())
        return std::nullopt;
    return results_->path(static_cast<std::size_t>(index));
}

// Buttons -------------------------------------------------------------------

bool QtWindow::startEnabled() const {
    return command1_->isEnabled();
}
void QtWindow::setStartEnabled(bool enabled) {
    command1_->setEnabled(enabled);
}
bool QtWindow::stopEnabled() const {
    return command2_->isEnabled();
}
void QtWindow::setStopEnabled(bool enabled) {
    command2_->setEnabled(enabled);
}

// Search, message, events, end ----------------------------------------------

void QtWindow::beginSearch() {
    writes_.searchBegan();
    pump_.searchBegan();
}

void QtWindow::endSearch() {
    captionAnnouncer_->searchEnded();
    writes_.searchEnded();
}

void QtWindow::showMessage(std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), qtText(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("summary"));
    box.exec();
}

void QtWindow::showNotice(std::string_view text) {
    auto *box =
        new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), qtText(text), QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("notice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void QtWindow::processEvents() {
    // The search asks for this before every entry it looks at; the pump
    // handles input first, then shows the search's writes (app/event_pump.h).
    pump_.pump();
}

PumpPacer::Time QtWindow::now() const {
#if defined(CLOCK_MONOTONIC_COARSE)
    // The pacer is asked before every entry of a walk. The coarse clock
    // reads no counter, a quarter of the precise clock's cost, and its step
    // (the kernel's tick, 1-4 ms) is as fine as the pacer needs.
    if (timespec coarse{}; clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) == 0)
        return std::chrono::seconds(coarse.tv_sec) + std::chrono::nanoseconds(coarse.tv_nsec);
#endif
    return std::chrono::steady_clock::now().time_since_epoch();
}

void QtWindow::handlePendingInput() {
    // Clicks, keys, timers, an opener's end: whatever the window system has
    // queued. The list's rows and selection wait meanwhile (writes_), so a
    // click or a double-click meets the frame the user made it on.
    QCoreApplication::processEvents();
}

void QtWindow::endProgram() {
    // At once: no destructor, no further event and no code of a running search
    // may run after the window has been closed. A worker waiting on a share
    // that does not answer keeps the process, and with it every descriptor,
    // until the share answers (the kernel waits out a call a FUSE or network
    // file system has begun); closing them first takes the window off the
    // screen now, as the display server sees its client go (docs/decisions.md,
    // D21).
    close_range(3, ~0U, 0);
    std::_Exit(0);
}

// Geometry ------------------------------------------------------------------

QWidget *QtWindow::widget(Control control) const {
    return ControlHandles<QWidget *>{const_cast<QtWindow *>(this), list1_, command1_, command2_, combo1_, text1_}.of(
        control);
}

int QtWindow::pixelsX(float twips) const {
    return pixelsOf(twips, screen()->logicalDotsPerInchX());
}

int QtWindow::pixelsY(float twips) const {
    return pixelsOf(twips, screen()->logicalDotsPerInchY());
}

float QtWindow::twipsX(int pixels) const {
    return twipsOf(pixels, screen()->logicalDotsPerInchX());
}

float QtWindow::twipsY(int pixels) const {
    return twipsOf(pixels, screen()->logicalDotsPerInchY());
}

QSize QtWindow::frameExtent() const {
    // Before the window is mapped the window system has not told its frame,
    // and both geometries are the same.
    return frameGeometry().size() - geometry().size();
}

int QtWindow::keptListHeight(int requested) const {
    // Like a list box that shows whole lines only: the lines that fit, plus the frame.
    QStringListModel probe(QStringList{QStringLiteral("Xg")});
    QListView view;
    view.setFont(list1_->font());
    view.setModel(&probe);
    const int line = view.sizeHintForRow(0);
    const int frame = 2 * list1_->frameWidth();
    if (line <= 0 || requested <= frame)
        return std::max(requested, 0);
    return frame + (requested - frame) / line * line;
}

float QtWindow::left(Control control) const {
    // A window's position is that of its frame.
    const QWidget *w = widget(control);
    return twipsX(w->isWindow() ? w->pos().x() : w->x());
}

float QtWindow::top(Control control) const {
    const QWidget *w = widget(control);
    return twipsY(w->isWindow() ? w->pos().y() : w->y());
}

float QtWindow::width(Control control) const {
    const QWidget *w = widget(control);
    return twipsX(w->isWindow() ? w->frameGeometry().width() : w->width());
}

float QtWindow::height(Control control) const {
    const QWidget *w = widget(control);
    return twipsY(w->isWindow() ? w->frameGeometry().height() : w->height());
}

void QtWindow::setPixelWidth(Control control, int width) {
    QWidget *w = widget(control);
    if (w->isWindow())
        width -= frameExtent().width();
    w->resize(std::max(width, 0), w->height());
}

void QtWindow::setPixelHeight(Control control, int height) {
    QWidget *w = widget(control);
    if (w->isWindow())
        height -= frameExtent().height();
    else if (control == Control::List1)
        height = keptListHeight(height);
    w->resize(w->width(), std::max(height, 0));
}

void QtWindow::setWidth(Control control, float width) {
    setPixelWidth(control, pixelsX(width));
}

void QtWindow::setHeight(Control control, float height) {
    setPixelHeight(control, pixelsY(height));
}

void QtWindow::move(Control control, float left, float top, std::optional<float> width, std::optional<float> height) {
    // For the window, QWidget::move places the frame's corner.
    widget(control)->move(pixelsX(left), pixelsY(top));
    if (width)
        setWidth(control, *width);
    if (height)
        setHeight(control, *height);
}

float QtWindow::screenWidth() const {
    const QScreen *s = QGuiApplication::primaryScreen();
    return twipsOf(s->geometry().width(), s->logicalDotsPerInchX());
}

float QtWindow::screenHeight() const {
    const QScreen *s = QGuiApplication::primaryScreen();
    return twipsOf(s->geometry().height(), s->logicalDotsPerInchY());
}

} // namespace kuaisou
