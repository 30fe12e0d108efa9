// The Qt window driven as a user drives it: layout after start-up, keys that
// must not click, a whole search by clicks, Stop in the middle of one, opening
// a listed file by double-click, and closing the window during a search.

// Mouse events go through the window system's path, as a user's do: a
// double-click is two clicks that the application pairs up, not a lone event.
#define QTEST_QPA_MOUSE_HANDLING

#include "app/pump_pacer.h"
#include "app/qt/caption_announcer.h"
#include "app/qt/program.h"
#include "app/qt/qt_window.h"
#include "app/qt/result_list_model.h"
#include "app/qt/result_list_view.h"
#include "platform/file_services.h"
#include "tests/support/forwarding_file_services.h"
#include "tests/support/gated_file_services.h"
#include "tests/support/search_texts.h"
#include "tests/support/summary_closer.h"
#include "tests/support/temporary_folder.h"
#include "walk/read_ahead.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <signal.h>
#include <thread>

using kuaisou::Control;
using kuaisou::QtWindow;

namespace {

using kuaisou::testing::Summary;
using kuaisou::testing::SummaryCloser;
using RecordingFileServices = kuaisou::testing::RecordingPlatformOpener;

/// A folder of files made for one test and removed after it. Names are bytes,
/// not necessarily UTF-8, so the folder is handled without QString.
class Tree {
public:
    Tree() {
        if (folder_.path().empty())
            qFatal("cannot make a temporary folder");
    }
    const std::string &root() const { return root_; }
    /// Creates `name` (below the root, folders made as needed) holding `size` bytes.
    std::string file(const std::string &name, std::size_t size) {
        const std::string path = root_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }

private:
    kuaisou::testing::TemporaryFolder folder_{"kuaisou-qt"};
    std::string root_ = folder_.folder().string();
};

/// The platform's services on a slow share: each entry after an
/// enumeration's first takes more than the pump pacer's whole interval to
/// arrive, by a step of the window's coarse clock, so the search pumps for
/// real between any two, and a line arrives at every pump. `beforeNext` runs
/// as each such entry is asked for.
class SlowShare : public RecordingFileServices {
public:
    /// Runs before each length is read.
    std::function<void()> beforeNext;
    std::optional<std::int64_t> fileLength(std::string_view path) override {
        if (beforeNext)
            beforeNext();
        std::this_thread::sleep_for(kuaisou::PumpPacer::kInterval + std::chrono::milliseconds(5));
        return RecordingFileServices::fileLength(path);
    }
};

/// The strings as Qt's, which a failed comparison prints.
QStringList texts(const std::vector<std::string> &strings) {
    QStringList out;
    for (const std::string &s : strings)
        out << QString::fromStdString(s);
    return out;
}

/// A double-click at `at` as the window system delivers one: its events wait
/// in the queue until the application next handles events.
void postDoubleClick(QWidget *widget, QPoint at) {
    const QPointF global = widget->mapToGlobal(QPointF(at));
    for (const auto &[type, buttons] :
         {std::pair{QEvent::MouseButtonPress, Qt::LeftButton}, std::pair{QEvent::MouseButtonRelease, Qt::NoButton},
          std::pair{QEvent::MouseButtonDblClick, Qt::LeftButton}, std::pair{QEvent::MouseButtonRelease, Qt::NoButton}})
        QCoreApplication::postEvent(widget, new QMouseEvent(type, QPointF(at), global, Qt::LeftButton,
                                                            Qt::MouseButtons(buttons), Qt::NoModifier));
}

template <typename T> T *control(QtWindow &window, const char *name) {
    auto *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

float pixelTwips(const QtWindow &window) {
    return static_cast<float>(1440.0 / window.screen()->logicalDotsPerInchX());
}

QString found(int count, const std::string &total) {
    return QString::fromStdString(kuaisou::testing::found(count, total));
}

} // namespace

class QtWindowTest : public QObject {
    Q_OBJECT

private:
    RecordingFileServices files_;
    std::unique_ptr<kuaisou::FileServices> otherFiles_;
    std::unique_ptr<QtWindow> window_; // after the services it uses, so it goes first

    QtWindow &shownWindow() { return shownWindow(files_); }
    /// The window on other services, which the test keeps until its window is gone.
    QtWindow &shownWindow(std::unique_ptr<kuaisou::FileServices> files) {
        otherFiles_ = std::move(files);
        return shownWindow(*otherFiles_);
    }
    QtWindow &shownWindow(kuaisou::FileServices &files) {
        window_ = std::make_unique<QtWindow>(files);
        window_->load();
        window_->show();
        if (!QTest::qWaitForWindowExposed(window_.get()))
            qFatal("the window was never exposed");
        return *window_;
    }
    /// Types `root` and `pattern` into the two boxes and clicks Start; returns
    /// once the search has ended and its summary box has been closed.
    Summary searchByClicks(QtWindow &w, const std::string &root, const QString &pattern,
                           std::function<void()> duringSearch = {}) {
        auto *path = control<QComboBox>(w, "Combo1")->lineEdit();
        path->selectAll();
        QTest::keyClicks(path, QString::fromStdString(root));
        auto *patternBox = control<QLineEdit>(w, "Text1");
        patternBox->selectAll();
        QTest::keyClicks(patternBox, pattern);
        SummaryCloser closer(w, std::move(duringSearch));
        QTest::mouseClick(control<QPushButton>(w, "Command1"), Qt::LeftButton);
        return closer.summary;
    }
    std::vector<std::string> lines(const QtWindow &w) {
        std::vector<std::string> out;
        for (std::int64_t i = 0; i < w.lineCount(); ++i)
            out.push_back(w.lineText(i));
        return out;
    }

private slots:
    void init() { files_.opened.clear(); }
    void cleanup() {
        window_.reset();
        otherFiles_.reset();
    }

    void designValuesBeforeLoad() {
        QtWindow w(files_);
        QCOMPARE(w.windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(control<QPushButton>(w, "Command1")->text(), QStringLiteral("Command1"));
        QCOMPARE(control<QPushButton>(w, "Command2")->text(), QStringLiteral("Command2"));
        QCOMPARE(control<QLineEdit>(w, "Text1")->text(), QStringLiteral("Text1"));
        QCOMPARE(control<QComboBox>(w, "Combo1")->currentText(), QStringLiteral("Combo1"));
        QVERIFY(!w.windowIcon().isNull());
        // Design sizes that init keeps: the buttons and the heights of the boxes.
        const float px = pixelTwips(w);
        QVERIFY(std::abs(w.width(Control::Command1) - 1695) <= px);
        QVERIFY(std::abs(w.height(Control::Command2) - 495) <= px);
        QVERIFY(std::abs(w.height(Control::Combo1) - 300) <= px);
        QVERIFY(std::abs(w.height(Control::Text1) - 270) <= px);
    }

    void layoutAfterLoad() {
        QtWindow w(files_);
        w.load();
        const float px = pixelTwips(w);
        const auto near = [px](float actual, double expected) { return std::abs(actual - expected) <= px + 0.01; };
        using enum Control;

        // The list keeps whole lines only, so it may keep less than 6000;
        // everything below follows what it keeps.
        const float listH = w.height(List1);
        QVERIFY2(listH <= 6000 + px && listH > 4000, qPrintable(QString::number(listH)));
        const float formW = w.width(Form1), formH = w.height(Form1);
        const float startL = w.left(Command1), startT = w.top(Command1);

        struct Rule {
            const char *what;
            float actual;
            double expected;
        };
        const Rule rules[] = {
            {"List1 left", w.left(List1), 0},
            {"List1 top", w.top(List1), 0},
            {"List1 width", w.width(List1), 12000},
            {"Form1 width", formW, w.width(List1) + 120},
            {"Form1 height", formH, listH + 500 + w.height(Command1)},
            {"Form1 left", w.left(Form1), double(kuaisou::halve(w.screenWidth() - formW))},
            {"Form1 top", w.top(Form1), double(kuaisou::halve(w.screenHeight() - formH))},
            {"Command1 left", startL, double(kuaisou::halve(formW - 1695 - 100 - 1695))},
            {"Command1 top", startT, listH + 100},
            {"Command1 width", w.width(Command1), 1695},
            {"Command2 left", w.left(Command2), startL + 1695 + 100},
            {"Command2 top", w.top(Command2), startT},
            {"Combo1 left", w.left(Combo1), 100},
            {"Combo1 top", w.top(Combo1), startT},
            {"Combo1 width", w.width(Combo1), 2000},
            {"Combo1 height", w.height(Combo1), 300},
            {"Text1 left", w.left(Text1), 2300},
            {"Text1 top", w.top(Text1), startT},
            {"Text1 width", w.width(Text1), 2000},
            {"Text1 height", w.height(Text1), 270},
        };
        for (const Rule &r : rules)
            QVERIFY2(
                near(r.actual, r.expected),
                qPrintable(
                    QStringLiteral("%1: %2, expected %3").arg(QLatin1String(r.what)).arg(r.actual).arg(r.expected)));

        QCOMPARE(w.windowTitle(), QStringLiteral("速搜索文件"));
        QCOMPARE(control<QPushButton>(w, "Command1")->text(), QStringLiteral("开始搜"));
        QCOMPARE(control<QPushButton>(w, "Command2")->text(), QStringLiteral("停 止"));
        QCOMPARE(w.patternText(), "*.tmp");
        QCOMPARE(w.pathText(), "/");
        QVERIFY(w.startEnabled());
        QVERIFY(!w.stopEnabled());
        // The drives, then the all-drives entry; adding them left the text alone.
        auto *combo = control<QComboBox>(w, "Combo1");
        QVERIFY(combo->count() >= 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("/"));
    }

    void listKeepsWholeLines() {
        QtWindow w(files_);
        auto *list = control<QListView>(w, "List1");
        w.addResultLine("probe", std::nullopt);
        const int line = list->sizeHintForRow(0);
        QVERIFY(line > 0);
        const int frame = 2 * list->frameWidth();
        const float px = pixelTwips(w);
        for (float asked : {6000.0f, 3000.0f, 1000.0f + 7 * px}) {
            w.setHeight(Control::List1, asked);
            QVERIFY2((list->height() - frame) % line == 0, qPrintable(QString::number(list->height())));
            QVERIFY(w.height(Control::List1) <= asked + px);
            QVERIFY(w.height(Control::List1) > asked - (line + 1) * px);
        }
    }

    void windowSizeIsOuterOnceTheFrameIsKnown() {
        QtWindow &w = shownWindow();
        const QSize frame = w.frameGeometry().size() - w.geometry().size();
        if (frame.isEmpty())
            QSKIP("this platform reports no window frame");
        const float px = pixelTwips(w);
        // Larger than init made it: the window is never made smaller than that.
        w.setWidth(Control::Form1, 13500);
        w.setHeight(Control::Form1, 7500);
        QVERIFY(std::abs(w.width(Control::Form1) - 13500) <= px);
        QVERIFY(std::abs(w.height(Control::Form1) - 7500) <= px);
        // The client area is what remains inside the frame.
        QVERIFY(std::abs(w.geometry().width() * px - (13500 - frame.width() * px)) <= px);
        w.move(Control::Form1, 1500, 750);
        QCOMPARE(w.frameGeometry().topLeft(), QPoint(qRound(1500 / px), qRound(750 / px)));
    }

    void neverSmallerThanInitMadeIt() {
        QtWindow &w = shownWindow();
        const QSize laidOut = w.size();
        // At 500 x 300 only the list showed: the row of controls was cut off.
        w.resize(500, 300);
        QCOMPARE(w.size(), laidOut);
        for (const char *name : {"Combo1", "Text1", "Command1", "Command2"}) {
            const QWidget *c = w.findChild<QWidget *>(QString::fromLatin1(name));
            QVERIFY2(w.rect().contains(c->geometry()), name);
        }
        w.resize(laidOut + QSize(200, 100)); // larger stays possible
        QCOMPARE(w.size(), laidOut + QSize(200, 100));
    }

    void boxesStayLegibleWithALargeSystemFont() {
        // A 16-point system font is taller than the boxes the layout makes:
        // the boxes keep their places and sizes, and their text its whole height.
        const QFont systemFont = QApplication::font();
        const auto restore = qScopeGuard([&] { QApplication::setFont(systemFont); });
        QFont large = systemFont;
        large.setPointSizeF(16);
        QApplication::setFont(large);
        QtWindow &w = shownWindow();
        auto *pattern = control<QLineEdit>(w, "Text1");
        auto *path = control<QComboBox>(w, "Combo1");
        const int frame = pattern->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, pattern);
        const auto pixels = [&](double twips) { return qRound(twips * w.screen()->logicalDotsPerInchY() / 1440.0); };
        QCOMPARE(pattern->height(), pixels(270));
        QCOMPARE(path->height(), pixels(300));
        QVERIFY(QFontMetrics(large).height() > pattern->height() - 2 * frame);
        QVERIFY2(pattern->fontMetrics().height() <= pattern->height() - 2 * frame,
                 qPrintable(QString::number(pattern->fontMetrics().height())));
        QVERIFY2(path->lineEdit()->fontMetrics().height() <= path->lineEdit()->height(),
                 qPrintable(QString::number(path->lineEdit()->fontMetrics().height())));
        QVERIFY(pattern->font().pointSizeF() >= 7); // still legible
    }

    void keyboardFocusAndKeysThatDoNotClick() {
        QtWindow &w = shownWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        auto *pattern = control<QLineEdit>(w, "Text1");
        auto *path = control<QComboBox>(w, "Combo1");
        auto *start = control<QPushButton>(w, "Command1");
        auto *stop = control<QPushButton>(w, "Command2");
        QCOMPARE(QApplication::focusWidget(), pattern);

        // Enter and Escape click neither button, in either box, even with both enabled.
        w.setStopEnabled(true);
        QSignalSpy startClicks(start, &QPushButton::clicked);
        QSignalSpy stopClicks(stop, &QPushButton::clicked);
        const int items = path->count();
        QTest::keyClicks(path->lineEdit(), QStringLiteral("abc"));
        for (QWidget *box : {static_cast<QWidget *>(pattern), static_cast<QWidget *>(path->lineEdit())}) {
            QTest::keyClick(box, Qt::Key_Return);
            QTest::keyClick(box, Qt::Key_Enter);
            QTest::keyClick(box, Qt::Key_Escape);
        }
        QCOMPARE(startClicks.count(), 0);
        QCOMPARE(stopClicks.count(), 0);
        // Typing and Enter add nothing to the path box's list.
        QCOMPARE(path->count(), items);
        QCOMPARE(w.pathText(), "/abc");

        // Tab order: pattern box, result list, Start, Stop, path box.
        pattern->setFocus();
        const QWidget *order[] = {control<QListView>(w, "List1"), start, stop, path, pattern};
        for (const QWidget *next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            QVERIFY2(focus == next || focus->focusProxy() == next || focus->parentWidget() == next,
                     qPrintable(focus->objectName()));
        }
    }

    void searchDrivenByClicks() {
        Tree tree;
        tree.file("a.tmp", 3);
        tree.file("sub/b.tmp", 1234);
        tree.file("sub/c.txt", 10);
        QtWindow &w = shownWindow();
        const std::string sep = files_.thousandsSeparator();

        const Summary summary = searchByClicks(w, tree.root(), QStringLiteral("*.tmp"));

        QVERIFY(summary.shown);
        QCOMPARE(summary.text, found(2, "1" + sep + "237"));
        QCOMPARE(summary.title, QCoreApplication::applicationName());
        QCOMPARE(summary.icon, QMessageBox::NoIcon);
        QCOMPARE(summary.buttons, 1);
        QVERIFY(!summary.startEnabled);
        QVERIFY(summary.stopEnabled);

        const std::vector<std::string> expected = {tree.root() + "/a.tmp ----- 3 Bytes",
                                                   tree.root() + "/sub/b.tmp ----- 1" + sep + "234 Bytes"};
        QCOMPARE(lines(w), expected);
        QCOMPARE(w.selectedIndex(), 1);
        QCOMPARE(w.windowTitle(), QStringLiteral("快速搜索文件,可方便模糊查找和打开..."));
        QVERIFY(w.startEnabled());
        QVERIFY(!w.stopEnabled());
    }

    void everyNewLineSelectedAndInView() {
        // On a slow share, so that lines show at many pumps, and the list
        // scrolls at those once it is full.
        Tree tree;
        for (int i = 0; i < 40; ++i)
            tree.file("f" + std::to_string(100 + i) + ".tmp", 1);
        QtWindow &w = shownWindow(std::make_unique<SlowShare>());
        auto *list = control<QListView>(w, "List1");
        const auto lastShown = [&] {
            const int last = list->model()->rowCount() - 1;
            const QModelIndex index = list->model()->index(last, 0);
            return list->currentIndex() == index && list->selectionModel()->isSelected(index) &&
                   list->viewport()->rect().contains(list->visualRect(index));
        };
        int pumps = 0, shown = 0;

        // Whenever the window handles events, the newest line it shows is the
        // selected one and in view. (Lines found since the last pump show once
        // the input is handled.)
        searchByClicks(w, tree.root(), QStringLiteral("*.tmp"), [&] {
            if (list->model()->rowCount() > 0) {
                ++pumps;
                shown += lastShown() ? 1 : 0;
            }
        });

        QCOMPARE(w.lineCount(), 40);
        QVERIFY2(pumps >= 30, qPrintable(QString::number(pumps)));
        QCOMPARE(shown, pumps);
        QVERIFY(lastShown());
        QCOMPARE(w.selectedIndex(), 39);
    }

    void linesLookAsTheStylesDelegateDrawsThem() {
        // The list draws a plain line itself, faster than the style's item
        // delegate: pixel for pixel as that delegate draws it, whatever the
        // line holds, selected or not, enabled or not.
        kuaisou::ResultListModel model;
        for (const char *line :
             {"/tmp/a.tmp ----- 1,234 Bytes", "/\u4e34\u65f6/\u6587\u4ef6 (2).tmp ----- 5 Bytes",
              "  /leading/spaces and a tab\there.tmp", "/mixed/caf\u00e9/\U0001F600/\u0627\u0644.txt",
              "/a/very/long/path/that/is/wider/than/the/list/box/itself/so/that/it/scrolls/sideways/"
              "and/then/some/more/of/it.tmp ----- 99,999,999 Bytes"})
            model.append(line, std::nullopt);
        model.publish();
        kuaisou::ResultListView view;
        view.setModel(&model);
        view.resize(420, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setCurrentIndex(model.index(1, 0));
        const auto drawn = [&](QAbstractItemDelegate *delegate) {
            QAbstractItemDelegate *own = view.itemDelegate();
            if (delegate)
                view.setItemDelegate(delegate);
            const QImage image = view.viewport()->grab().toImage();
            view.setItemDelegate(own);
            delete delegate;
            return image;
        };
        for (const bool enabled : {true, false}) {
            view.setEnabled(enabled);
            for (const int scrolled : {0, 60}) {
                view.horizontalScrollBar()->setValue(scrolled);
                const QImage own = drawn(nullptr);
                // Lines were drawn: many pixels are not the list's background.
                const QRgb base = view.palette().color(QPalette::Base).rgb();
                int inked = 0;
                for (int y = 0; y < own.height(); ++y)
                    for (int x = 0; x < own.width(); ++x)
                        inked += own.pixel(x, y) != base ? 1 : 0;
                QVERIFY2(inked > 1000, qPrintable(QString::number(inked)));
                QVERIFY(own == drawn(new QStyledItemDelegate));
            }
        }
    }

    void captionReachesTheWindowSystemAtThePump() {
        // A few thousand folders: the search sets the caption for each one.
        Tree tree;
        constexpr int kFolders = 3000;
        for (int i = 0; i < kFolders; ++i)
            tree.file(QStringLiteral("d%1/f.tmp").arg(i, 4, 10, QLatin1Char('0')).toStdString(), 1);
        QtWindow &w = shownWindow();
        int handedOn = 0;
        connect(w.windowHandle(), &QWindow::windowTitleChanged, this, [&] { ++handedOn; });

        const Summary summary = searchByClicks(w, tree.root(), QStringLiteral("*.tmp"));

        QCOMPARE(w.lineCount(), kFolders);
        // The window system is asked for a small part of the changes: the
        // caption of each turn of the event loop, not of each folder.
        QVERIFY2(handedOn * 10 < kFolders, qPrintable(QString::number(handedOn)));
        // While the summary is open, the caption names the last folder
        // searched, in the widget and on the screen.
        const QString last = QString::fromStdString(kuaisou::testing::progress(tree.root() + "/d2999/"));
        QCOMPARE(summary.caption, last);
        QCOMPARE(summary.shownCaption, last);
        QCOMPARE(w.windowHandle()->title(), QString::fromStdString(kuaisou::testing::kClosing));
    }

    void aSearchsWritesWaitForThePump() {
        // What the window surface promises, on the real window: from
        // beginSearch to endSearch the caption, the lines and the selection
        // wait for a pump, while the reads answer from every line added and
        // from the selection on the screen.
        QtWindow &w = shownWindow();
        const QAbstractItemModel *shownLines = control<QListView>(w, "List1")->model();
        const QString before = w.windowHandle()->title();
        w.beginSearch();
        w.clearResults();
        w.setCaption("first");
        w.addResultLine("/a ----- 1 Bytes", 2);
        w.addResultLine("/b", std::nullopt);
        w.selectLine(1);
        QCOMPARE(w.lineCount(), 2);
        QCOMPARE(w.lineText(1), "/b");
        QCOMPARE(w.listedPath(0), std::optional<std::string>("/a"));
        QCOMPARE(w.selectedIndex(), -1);
        QCOMPARE(shownLines->rowCount(), 0);
        QCOMPARE(w.windowHandle()->title(), before);

        w.processEvents(); // a search's first call always pumps
        QCOMPARE(shownLines->rowCount(), 2);
        QCOMPARE(w.selectedIndex(), 1);
        QCOMPARE(w.windowHandle()->title(), QStringLiteral("first"));

        w.setCaption("second");
        w.addResultLine("/c", std::nullopt);
        w.selectLine(2);
        w.endSearch();
        QCOMPARE(shownLines->rowCount(), 3);
        QCOMPARE(w.selectedIndex(), 2);
        QCOMPARE(w.windowHandle()->title(), QStringLiteral("second"));
        // Outside a search a write shows at once.
        w.setCaption("after");
        QCOMPARE(w.windowHandle()->title(), QStringLiteral("after"));
    }

    void announcerLetsNoCaptionOutlastTheSearch() {
        // The first caption goes out at once; one soon after waits for its
        // turn, which the end of the search takes away: what a screen reader
        // says next is the summary, not a folder of a search that is over.
        QWidget window;
        kuaisou::CaptionAnnouncer announcer(&window);
        announcer.changed();
        QVERIFY(!announcer.waiting());
        announcer.changed();
        QVERIFY(announcer.waiting());
        announcer.searchEnded();
        QVERIFY(!announcer.waiting());
    }

    void notFoundSummary() {
        Tree tree;
        tree.file("only.txt", 1);
        QtWindow &w = shownWindow();
        const Summary summary = searchByClicks(w, tree.root(), QStringLiteral("*.tmp"));
        QCOMPARE(summary.text, QStringLiteral("搜索完成,未找到符合的文件"));
        QCOMPARE(w.lineCount(), 0);
    }

    void stopDuringSearch() {
        Tree tree;
        for (char c = 'a'; c <= 'l'; ++c)
            tree.file(std::string(1, c) + ".tmp", static_cast<std::size_t>(c - 'a' + 1));
        tree.file("sub/z.tmp", 100);
        QtWindow &w = shownWindow();
        auto *stop = control<QPushButton>(w, "Command2");
        bool clicked = false;

        // Stop is clicked from inside the search's event pumps, once a line is listed.
        const Summary summary = searchByClicks(w, tree.root(), QStringLiteral("*.tmp"), [&] {
            if (!clicked && w.lineCount() >= 1) {
                clicked = true;
                QTest::mouseClick(stop, Qt::LeftButton);
            }
        });

        QVERIFY(clicked);
        QVERIFY(summary.shown);
        const std::int64_t listed = w.lineCount();
        QVERIFY2(listed >= 1 && listed < 13, qPrintable(QString::number(listed)));
        // The summary reports what was listed before Stop took effect.
        std::int64_t total = 0;
        for (std::int64_t i = 0; i < listed; ++i)
            total += i + 1; // a.tmp is 1 byte, b.tmp 2, ...
        QCOMPARE(summary.text, found(static_cast<int>(listed), std::to_string(total)));
        QVERIFY(w.startEnabled());
        QVERIFY(!w.stopEnabled());
    }

    // A folder that does not answer, as on a hung share: the window goes on
    // handling events while the search waits for it, and Stop brings the
    // summary although the worker reading it is still held.
    void pumpsWhileAFolderHangsAndStopEndsTheSearch() {
        const kuaisou::testing::TreeFileServices tree = kuaisou::testing::treeOfThreeFolders();
        const auto gates = std::make_shared<kuaisou::testing::Gates>();
        gates->shut("/r/b/");
        auto services = std::make_unique<kuaisou::ReadAheadFileServices>(kuaisou::testing::gatedTree(tree, gates));
        kuaisou::ReadAheadFileServices &readAhead = *services;
        QtWindow &w = shownWindow(std::move(services));
        auto *stop = control<QPushButton>(w, "Command2");
        int turnsWhileHeld = 0;

        // The timer's turns come only from the window's event pumps.
        const Summary summary = searchByClicks(w, "/r", QStringLiteral("*.txt"), [&] {
            // Two lines listed: the search is through /r/a/ and waits for /r/b/.
            if (w.lineCount() == 2 && gates->holding("/r/b/") && ++turnsWhileHeld == 3)
                QTest::mouseClick(stop, Qt::LeftButton);
        });

        QVERIFY(turnsWhileHeld >= 3);
        QVERIFY(summary.shown);
        QCOMPARE(summary.text, found(2, "3"));
        QCOMPARE(lines(w), (std::vector<std::string>{"/r/top.txt ----- 1 Bytes", "/r/a/a.txt ----- 2 Bytes"}));
        QVERIFY(gates->holding("/r/b/"));
        QVERIFY(gates->read(&kuaisou::testing::Gates::windowThreadReads).empty());
        gates->openAll();
        readAhead.waitUntilWorkersEnd();
    }

    void doubleClickOpensTheListedFile() {
        Tree tree;
        // A name that is not UTF-8 must reach the launch byte for byte.
        const std::vector<std::string> paths = {tree.file("bad\xff\xfe.tmp", 1), tree.file("plain.tmp", 2),
                                                tree.file("with  two spaces .tmp", 3)};
        QtWindow &w = shownWindow();
        searchByClicks(w, tree.root(), QStringLiteral("*.tmp"));
        QCOMPARE(w.lineCount(), 3);

        auto *list = control<QListView>(w, "List1");
        for (int row : {1, 0, 2}) {
            const QModelIndex index = list->model()->index(row, 0);
            list->scrollTo(index);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            QCOMPARE(w.selectedIndex(), row);
        }
        const std::vector<std::string> expected = {paths[1], paths[0], paths[2]};
        QCOMPARE(files_.opened, expected);
    }

    void doubleClickOpensExactlyTheListedPath() {
        // A line without a size (a dangling link) whose name reads like the
        // sized line of another file: its text alone cannot tell them apart.
        Tree tree;
        const std::string sized = tree.file("y", 1);
        const std::string named = tree.file("a ----- 2 Bytes", 3);
        std::filesystem::create_symlink(tree.root() + "/nowhere", sized + " ----- 1 Bytes");
        QtWindow &w = shownWindow();
        searchByClicks(w, tree.root(), QStringLiteral("*.*"));
        const std::vector<std::string> expected = {named + " ----- 3 Bytes", sized + " ----- 1 Bytes",
                                                   sized + " ----- 1 Bytes"};
        QCOMPARE(lines(w), expected);

        auto *list = control<QListView>(w, "List1");
        for (int row : {0, 1, 2}) {
            const QModelIndex index = list->model()->index(row, 0);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            QCOMPARE(w.selectedIndex(), row);
        }
        QCOMPARE(files_.opened, (std::vector<std::string>{named, sized}));
    }

    void longTextInTheBoxesIsKeptWhole() {
        // Pasted as a user would: 100,000 characters of roots that do not
        // exist, with the real one last, which a box cut short would lose.
        Tree tree;
        const std::string file = tree.file("found.tmp", 1);
        std::string roots;
        for (int i = 0; roots.size() < 100000; ++i)
            roots += "/kuaisou-no-such-folder-" + std::to_string(i) + " ";
        roots.resize(100000 - tree.root().size() - 1);
        if (roots.back() == ' ')
            roots.back() = 'x';
        roots += " " + tree.root();
        QtWindow &w = shownWindow();
        const auto paste = [](QLineEdit *box, const std::string &text) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(text));
            box->selectAll();
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        };
        auto *path = control<QComboBox>(w, "Combo1")->lineEdit();
        auto *pattern = control<QLineEdit>(w, "Text1");
        paste(path, roots);
        paste(pattern, "*.tmp");
        QCOMPARE(w.pathText().size(), std::size_t{100000});
        const auto search = [&w] {
            SummaryCloser closer(w);
            QTest::mouseClick(control<QPushButton>(w, "Command1"), Qt::LeftButton);
            return closer.summary.text;
        };
        QCOMPARE(search(), found(1, "1"));
        QCOMPARE(lines(w), std::vector<std::string>{file + " ----- 1 Bytes"});
        QCOMPARE(w.pathText(), roots);

        // A pattern without a dot gets "*.*" at any length.
        const std::string longPattern(40000, 'q');
        paste(pattern, longPattern);
        QCOMPARE(search(), QStringLiteral("搜索完成,未找到符合的文件"));
        QCOMPARE(w.patternText(), longPattern + "*.*");
    }

    void doubleClickWhileSearching() {
        // A slow share: a line arrives, and is shown, at every pump, so a full
        // list scrolls by a line at each. The user double-clicks the top row
        // of what the screen shows; the window system queues the clicks, and
        // the next pump handles them, when the search has found another line
        // that the screen does not show yet.
        Tree tree;
        constexpr int kFiles = 60;
        for (int i = 0; i < kFiles; ++i)
            tree.file("f" + std::to_string(100 + i) + ".tmp", 1);
        auto share = std::make_unique<SlowShare>();
        SlowShare &files = *share;
        QtWindow &w = shownWindow(std::move(share));
        auto *list = control<QListView>(w, "List1");
        std::set<std::int64_t> clickWhenListed = {35, 45, 55};
        std::vector<std::string> seen; // the path of the top row when it was double-clicked
        bool scrolled = true;
        files.beforeNext = [&] {
            if (clickWhenListed.erase(w.lineCount()) == 0)
                return;
            const QModelIndex top = list->indexAt(QPoint(4, 4));
            scrolled = scrolled && top.row() > 0;
            seen.push_back(w.listedPath(top.row()).value_or("<none>"));
            postDoubleClick(list->viewport(), list->visualRect(top).center());
        };

        const Summary summary = searchByClicks(w, tree.root(), QStringLiteral("*.tmp"));

        QVERIFY2(scrolled, "the list shows too many rows to scroll in this test");
        QCOMPARE(seen.size(), std::size_t{3});
        QCOMPARE(texts(files.opened), texts(seen));
        // The search went on to its end.
        QCOMPARE(w.lineCount(), kFiles);
        QCOMPARE(summary.text, found(kFiles, std::to_string(kFiles)));
    }

    void openerFailureToldWithoutStoppingALongSearch() {
        // A long search: tens of thousands of lines. The opener is the
        // system's own services' process, here a script that gives its
        // process id and then ends as xdg-open does when no program is set.
        Tree tree;
        for (int folder = 0; folder < 100; ++folder)
            for (int file = 0; file < 200; ++file)
                tree.file("d" + std::to_string(folder) + "/f" + std::to_string(file) + ".tmp", 1);
        const std::string opener = tree.root() + "/opener";
        std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << tree.root() << "/pid.new'\nmv '" << tree.root()
                              << "/pid.new' '" << tree.root() << "/pid'\nexit 3\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
        QtWindow &w = shownWindow(kuaisou::makePlatformFileServices(opener));
        auto *list = control<QListView>(w, "List1");

        pid_t pid = 0;
        QString notice;
        bool reapedWhenTold = false;
        int linesWhenTold = 0;
        const Summary summary = searchByClicks(w, tree.root(), QStringLiteral("*.tmp"), [&] {
            if (pid == 0 && w.lineCount() >= 2000) {
                const QModelIndex first = list->model()->index(0, 0);
                list->scrollTo(first);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
                // Held here, inside the search, until the opener has ended.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!(std::ifstream(tree.root() + "/pid") >> pid) && std::chrono::steady_clock::now() < limit)
                    QThread::msleep(5);
                std::string state;
                while (std::chrono::steady_clock::now() < limit) {
                    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
                    std::string field;
                    if (!(stat >> field >> field >> state) || state == "Z")
                        break;
                    QThread::msleep(5);
                }
                return;
            }
            auto *box = w.findChild<QMessageBox *>(QStringLiteral("notice"));
            if (pid != 0 && notice.isEmpty() && box && box->isVisible() && w.stopEnabled()) {
                notice = box->text();
                linesWhenTold = static_cast<int>(w.lineCount());
                reapedWhenTold = kill(pid, 0) == -1;
            }
        });

        QVERIFY(pid != 0);
        // The file is the one of the line under the pointer when the
        // double-click was handled: the list may have moved on by then.
        const QStringList told = notice.split(QLatin1Char('\n'));
        QCOMPARE(told.size(), 3);
        QCOMPARE(told[0], QStringLiteral("无法打开文件:"));
        QVERIFY2(told[1].startsWith(QString::fromStdString(tree.root() + "/d")) && told[1].endsWith(".tmp") &&
                     std::filesystem::is_regular_file(told[1].toStdString()),
                 qPrintable(told[1]));
        QCOMPARE(told[2], QStringLiteral("没有可以打开这种文件的程序。"));
        QVERIFY2(reapedWhenTold, "the ended opener was still a zombie when its failure was told");
        QVERIFY(linesWhenTold < 20000);
        // Neither stopped nor paused: the search went on to its end.
        QCOMPARE(w.lineCount(), 20000);
        QCOMPARE(summary.text, found(20000, "20,000"));
    }

    void failureOfTheOpenersStartIsTold_data() {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the opener cannot be run")
            << false << QStringLiteral("找不到用来打开文件的程序 no-such-opener。");
        QTest::newRow("the file is gone since it was listed") << true << QStringLiteral("文件不存在。");
    }

    void failureOfTheOpenersStartIsTold() {
        // Both are found by the opener's start, which the double-click does
        // not wait for: the notice comes when it ends (D8).
        QFETCH(bool, deleted);
        QFETCH(QString, reason);
        Tree tree;
        const std::string path = tree.file("a b.tmp", 1);
        auto files = kuaisou::makePlatformFileServices(tree.root() + "/no-such-opener");
        const int notifier = files->openerEndNotifier();
        QtWindow &w = shownWindow(std::move(files));
        searchByClicks(w, tree.root(), QStringLiteral("*.tmp"));
        if (deleted)
            std::filesystem::remove(path);
        auto *list = control<QListView>(w, "List1");
        const QModelIndex first = list->model()->index(0, 0);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
        pollfd ended{notifier, POLLIN, 0};
        QCOMPARE(poll(&ended, 1, 30000), 1);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = w.findChild<QMessageBox *>(QStringLiteral("notice"))) && box->isVisible());
        QCOMPARE(box->text(), QString::fromStdString("无法打开文件:\n" + path + "\n") + reason);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QVERIFY(!box->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }

    void qtsOwnTextsReadInChinese() {
        // The message boxes' button and the boxes' context menus, as the
        // program sets itself up.
        kuaisou::setUpApplication();
        QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
        QLineEdit edit;
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
        QVERIFY2(texts.contains(QStringLiteral("复制(&C)")), qPrintable(texts.join(QLatin1Char('|'))));
    }

private:
    /// Runs this program as a child with `arguments` (a child below closes
    /// its window during a search) and checks that it got as far as `mark`,
    /// then ended with status 0: no summary, no return from the search.
    void expectEndedMidSearch(const QStringList &arguments, const char *mark) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(out.contains(mark), out.constData());
        QVERIFY2(!out.contains("SUMMARY"), out.constData());
        QVERIFY2(!out.contains("RETURNED"), out.constData());
        QCOMPARE(child.exitCode(), 0);
    }

private slots:
    // Closing the window ends the process at once, although a worker is
    // held in a folder that does not answer: nothing waits for it.
    void closingWhileAFolderHangsEndsTheProgram() {
        expectEndedMidSearch({QStringLiteral("--close-while-a-folder-hangs")}, "HELD");
    }

    void closingDuringSearchEndsTheProgram() {
        Tree tree;
        for (char c = 'a'; c <= 'z'; ++c)
            tree.file(std::string(1, c) + ".tmp", 1);
        expectEndedMidSearch({QStringLiteral("--close-during-search"), QString::fromStdString(tree.root())}, "LISTED");
    }
};

namespace {

/// Shows `w`, searches `path` for `pattern` by a click on Start, and closes
/// the window once `closeNow()` holds, first writing `mark` on stdout. Writes
/// how far it got after that (a summary shown, the search returned).
int searchAndCloseWhen(QtWindow &w, const char *path, const char *pattern, const std::function<bool()> &closeNow,
                       const char *mark) {
    w.load();
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        return 2;
    w.setPathText(path);
    w.setPatternText(pattern);
    SummaryCloser closer(w, [&] {
        if (closeNow()) {
            std::printf("%s\n", mark);
            std::fflush(stdout);
            w.close();
        }
    });
    QTest::mouseClick(control<QPushButton>(w, "Command1"), Qt::LeftButton);
    if (closer.summary.shown)
        std::fputs("SUMMARY\n", stdout);
    std::fputs("RETURNED\n", stdout);
    return 3;
}

/// The child of closingDuringSearchEndsTheProgram: closes the window once a
/// line is listed.
int closeDuringSearch(int argc, char **argv) {
    QApplication app(argc, argv);
    RecordingFileServices files;
    QtWindow w(files);
    return searchAndCloseWhen(
        w, argv[2], "*.tmp", [&] { return w.lineCount() >= 1; }, "LISTED");
}

/// The child of closingWhileAFolderHangsEndsTheProgram: searches /r of the
/// tree of three folders with /r/b/ held shut, and closes the window while
/// the search waits for it.
int closeWhileAFolderHangs(int argc, char **argv) {
    QApplication app(argc, argv);
    const auto gates = std::make_shared<kuaisou::testing::Gates>();
    gates->shut("/r/b/");
    kuaisou::ReadAheadFileServices files(kuaisou::testing::gatedTree(kuaisou::testing::treeOfThreeFolders(), gates));
    QtWindow w(files);
    return searchAndCloseWhen(
        w, "/r", "*.txt", [&] { return w.lineCount() == 2 && gates->holding("/r/b/"); }, "HELD");
}

} // namespace

int main(int argc, char **argv) {
    // The opener's start is this program run again (docs/decisions.md, D8).
    if (const std::optional<int> status = kuaisou::runPlatformHelper(argc, argv))
        return *status;
    if (argc == 2 && std::string_view(argv[1]) == "--close-while-a-folder-hangs")
        return closeWhileAFolderHangs(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "--close-during-search")
        return closeDuringSearch(argc, argv);
    QApplication app(argc, argv);
    QtWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_qt_window.moc"
