// A long search through the real window, checked against a plain walk of the
// same tree: the window handles events and tells its list of new lines only
// now and then during a search, and neither may change what is listed, in
// which order, what the summary says, or where Stop takes effect; and a
// double-click during such a search opens the line the user saw.

// Mouse events go through the window system's path, as a user's do: a
// double-click is two clicks that the application pairs up.
#define QTEST_QPA_MOUSE_HANDLING

#include "app/main_window.h"
#include "app/qt/qt_window.h"
#include "app/qt/result_list_model.h"
#include "platform/file_services.h"
#include "tests/support/search_texts.h"
#include "tests/support/summary_closer.h"
#include "tests/support/temporary_folder.h"

#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kuaisou::QtWindow;

namespace {

/// What the search should list for one file.
struct Listed {
    std::string line;
    std::int64_t size = 0; // 0 when the length cannot be read
};

std::string grouped(std::int64_t value, const std::string &separator) {
    if (value == 0)
        return {};
    std::string digits = std::to_string(value), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

bool upperLess(const std::string &a, const std::string &b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::toupper(x) < std::toupper(y);
    });
}

/// The search's rules, walked plainly: names that begin with a dot are passed
/// over, a link is never entered and a link to a folder is not listed either,
/// each folder's files come first and then its subfolders' trees, both in
/// case-insensitive name order, and a file is listed under its name exactly
/// as it stands, with the length of what that path names.
void plainWalk(const std::string &folder, const std::string &separator, std::vector<Listed> &out) {
    std::vector<std::string> files, folders;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.')
            continue;
        std::error_code ignored;
        if (entry.is_symlink()) {
            if (!fs::is_directory(entry.path(), ignored))
                files.push_back(name);
        } else if (entry.is_directory()) {
            folders.push_back(name);
        } else {
            files.push_back(name);
        }
    }
    std::sort(files.begin(), files.end(), upperLess);
    std::sort(folders.begin(), folders.end(), upperLess);
    for (const std::string &name : files) {
        const std::string path = folder + name;
        std::error_code error;
        const std::uintmax_t size = fs::file_size(path, error);
        if (error)
            out.push_back({path, 0});
        else
            out.push_back({path + " ----- " + grouped(static_cast<std::int64_t>(size), separator) + " Bytes",
                           static_cast<std::int64_t>(size)});
    }
    for (const std::string &name : folders)
        plainWalk(folder + name + "/", separator, out);
}

/// A tree of about twelve thousand files in three levels of folders, the same
/// on every run: names in mixed case with and without extensions, sizes from
/// empty to a few thousand bytes, and in the root the entries the rules pass
/// over or treat specially.
class ScaleTree {
public:
    ScaleTree() {
        if (folder_.path().empty())
            qFatal("cannot make a temporary folder");
        fill(root_ + "/", 3);
        write(root_ + "/.hidden.tmp", 10);
        write(root_ + "/.dotted/inside.tmp", 10);
        write(root_ + "/ lead.tmp", 10);
        fs::create_symlink(root_ + "/" + firstFile_, root_ + "/link.tmp");
        fs::create_symlink(root_ + "/nowhere", root_ + "/dangling.tmp");
        fs::create_directory_symlink(root_ + "/" + firstFolder_, root_ + "/linked folder");
    }
    const std::string &root() const { return root_; }

private:
    std::uint64_t next() {
        // SplitMix64: the same numbers with every standard library.
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::string name() {
        static constexpr char kCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_- ";
        std::string out(1, kCharacters[next() % 62]); // no space or dot in front
        for (std::uint64_t n = 1 + next() % 12; n > 0; --n)
            out += kCharacters[next() % (sizeof kCharacters - 1)];
        return out;
    }
    static void write(const std::string &path, std::size_t size) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }
    void fill(const std::string &folder, int levels) {
        static constexpr const char *kExtensions[] = {".tmp", ".TXT", ".Log", "", ".tar.gz", ".b.c"};
        // Case-insensitively unique, so the order within a folder is fixed.
        std::set<std::string> taken;
        const auto fresh = [&] {
            for (;;) {
                std::string candidate = name();
                std::string upper = candidate;
                std::transform(upper.begin(), upper.end(), upper.begin(),
                               [](unsigned char c) { return std::toupper(c); });
                if (taken.insert(upper).second)
                    return candidate;
            }
        };
        for (int i = 0; i < 76; ++i) {
            const std::string file = fresh() + kExtensions[next() % std::size(kExtensions)];
            write(folder + file, next() % 5 == 0 ? 0 : next() % 3000);
            if (firstFile_.empty())
                firstFile_ = file;
        }
        if (levels == 0)
            return;
        for (int i = 0; i < 7 - levels; ++i) {
            const std::string sub = fresh();
            fs::create_directory(folder + sub);
            if (firstFolder_.empty())
                firstFolder_ = sub;
            fill(folder + sub + "/", levels - 1);
        }
    }

    kuaisou::testing::TemporaryFolder folder_{"kuaisou-scale"};
    std::string root_ = folder_.folder().string();
    std::uint64_t state_ = 0x6b75616973'6f7532ULL;
    std::string firstFile_, firstFolder_;
};

/// Where two listings first differ, for a failure message; empty when equal.
QString firstDifference(const std::vector<std::string> &actual, const std::vector<std::string> &expected) {
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end())
        return {};
    return QStringLiteral("line %1 of %2 (expected %3): \"%4\", expected \"%5\"")
        .arg(a - actual.begin())
        .arg(actual.size())
        .arg(expected.size())
        .arg(QString::fromStdString(a == actual.end() ? "(none)" : *a))
        .arg(QString::fromStdString(e == expected.end() ? "(none)" : *e));
}

/// What the result list last drew: the row at its top and the height of a row.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QListView *list) : list_(list) { list->viewport()->installEventFilter(this); }
    int top = -1;
    int rowHeight = 0;
    int rows = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            const QModelIndex first = list_->indexAt(QPoint(1, 1));
            top = first.row();
            rowHeight = list_->visualRect(first).height();
            rows = list_->model()->rowCount();
        }
        return false;
    }

private:
    QListView *list_;
};

/// The folders and files below `root` that this process holds open.
std::vector<std::string> openBelow(const std::string &root) {
    std::vector<std::string> out;
    std::error_code error;
    for (const fs::directory_entry &fd : fs::directory_iterator("/proc/self/fd", error)) {
        const fs::path target = fs::read_symlink(fd.path(), error);
        if (!error && target.string().rfind(root, 0) == 0)
            out.push_back(target.string());
    }
    return out;
}

QString found(std::int64_t count, std::int64_t total, const std::string &separator) {
    return QString::fromStdString(kuaisou::testing::found(count, grouped(total, separator)));
}

} // namespace

class ScaleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kuaisou::FileServices> files_ = kuaisou::makePlatformFileServices();
    std::unique_ptr<ScaleTree> tree_;
    std::vector<Listed> expected_;
    std::unique_ptr<QtWindow> window_;
    // Services whose opener records, for the tests of a double-click.
    std::unique_ptr<kuaisou::FileServices> openerFiles_;

    template <typename T> T *control(const char *name) { return window_->findChild<T *>(QString::fromLatin1(name)); }

    /// Clicks Start on the tree (`roots` times over in the path box) with the
    /// pattern *.*; returns the summary's text.
    std::optional<QString> search(std::function<void()> duringSearch = {}, int roots = 1) {
        std::string path = tree_->root();
        for (int i = 1; i < roots; ++i)
            path += " " + tree_->root();
        window_->setPathText(path);
        window_->setPatternText("*.*");
        kuaisou::testing::SummaryCloser closer(*window_, std::move(duringSearch));
        QTest::mouseClick(control<QPushButton>("Command1"), Qt::LeftButton);
        return closer.summary.shown ? std::optional(closer.summary.text) : std::nullopt;
    }

    std::vector<std::string> listedLines() const {
        std::vector<std::string> out;
        for (std::int64_t i = 0; i < window_->lineCount(); ++i)
            out.push_back(window_->lineText(i));
        return out;
    }

    std::vector<std::string> expectedLines(std::size_t count) const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count && i < expected_.size(); ++i)
            out.push_back(expected_[i].line);
        return out;
    }

    std::int64_t expectedTotal(std::size_t count) const {
        std::int64_t total = 0;
        for (std::size_t i = 0; i < count && i < expected_.size(); ++i)
            total += expected_[i].size;
        return total;
    }

    /// The list shows every line, the last one selected.
    void verifyListUpToDate() {
        auto *list = control<QListView>("List1");
        QCOMPARE(list->model()->rowCount(), static_cast<int>(window_->lineCount()));
        QCOMPARE(window_->selectedIndex(), window_->lineCount() - 1);
        QCOMPARE(list->currentIndex().row(), static_cast<int>(window_->lineCount()) - 1);
    }

private slots:
    void initTestCase() {
        tree_ = std::make_unique<ScaleTree>();
        plainWalk(tree_->root() + "/", files_->thousandsSeparator(), expected_);
        QVERIFY2(expected_.size() > 10000, qPrintable(QString::number(expected_.size())));
    }

    void init() {
        window_ = std::make_unique<QtWindow>(*files_);
        window_->load();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup() {
        window_.reset();
        openerFiles_.reset();
    }

    void resultListKeepsEveryLineExactly() {
        // Several megabytes of lines of every length from empty up, one far
        // longer than any path, and bytes that are not UTF-8; each with where
        // its path ends, or without a size.
        kuaisou::ResultListModel model;
        std::vector<std::string> lines;
        std::vector<std::optional<std::size_t>> pathLengths;
        for (int i = 0; i < 40000; ++i) {
            lines.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i * 7919 % 300), "x\xff"[i % 2]));
            const std::size_t tail = 13 + static_cast<std::size_t>(i % 40);
            pathLengths.push_back(i % 3 != 0 && lines.back().size() > tail ? std::optional(lines.back().size() - tail)
                                                                           : std::nullopt);
        }
        lines.insert(lines.begin() + 20000, std::string(3 << 20, 'L'));
        pathLengths.insert(pathLengths.begin() + 20000, (3 << 20) - 20);
        lines.push_back({});
        pathLengths.push_back(std::nullopt);
        // Lines that share all, part or none of the line before them, across
        // the points where lines are kept whole.
        for (int i = 0; i < 100; ++i)
            for (const char *line : {"/a/b/c.tmp", "/a/b/c.tmp", "/a/b", "/a/b/cd", "", "/a/x\xff", "/a/x"}) {
                lines.push_back(line + std::to_string(i % 3));
                pathLengths.push_back(lines.back().size() > 2 && i % 2 == 0 ? std::optional(lines.back().size() - 2)
                                                                            : std::nullopt);
            }
        for (std::size_t i = 0; i < lines.size(); ++i)
            model.append(lines[i], pathLengths[i]);

        // Every line is there at once; the view sees them when told.
        QCOMPARE(model.lineCount(), lines.size());
        QCOMPARE(model.rowCount(), 0);
        model.publish();
        QCOMPARE(model.rowCount(), static_cast<int>(lines.size()));
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (model.line(i) != lines[i] ||
                model.path(i) != (pathLengths[i] ? std::optional(std::string_view(lines[i]).substr(0, *pathLengths[i]))
                                                 : std::nullopt))
                QFAIL(qPrintable(QStringLiteral("line %1 differs").arg(i)));

        model.clear();
        QCOMPARE(model.lineCount(), std::size_t{0});
        QCOMPARE(model.rowCount(), 0);
        model.append("again", std::nullopt);
        QCOMPARE(model.line(0), std::string("again"));
    }

    void listsWhatAPlainWalkFinds() {
        const std::optional<QString> summary = search();

        const QString difference = firstDifference(listedLines(), expectedLines(expected_.size()));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(summary);
        const auto count = static_cast<std::int64_t>(expected_.size());
        QCOMPARE(*summary, found(count, expectedTotal(expected_.size()), files_->thousandsSeparator()));
        verifyListUpToDate();
        // Nothing keeps the searched file system busy afterwards.
        QCOMPARE(openBelow(tree_->root()), std::vector<std::string>{});
    }

    void doubleClickDuringTheSearchOpensTheRowOnScreen() {
        // The desktop's opener replaced by a script that records each path.
        const std::string record = tree_->root() + ".opened", opener = tree_->root() + ".opener";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        const auto removeFiles = qScopeGuard([&] {
            std::error_code ignored;
            fs::remove(record, ignored);
            fs::remove(opener, ignored);
        });
        openerFiles_ = kuaisou::makePlatformFileServices(opener);
        window_ = std::make_unique<QtWindow>(*openerFiles_);
        window_->load();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        auto *list = control<QListView>("List1");
        PaintWatch painted(list);

        // At many moments of a search that lists tens of thousands of lines,
        // from inside its own event pumps, a double-click on a row as the
        // list last drew it.
        std::vector<std::string> clickedPaths;
        QStringList faults;
        // Roots enough for some forty pumps with a long list drawn, however
        // fast the walk: five gave fewer than ten once the walk got faster.
        constexpr int kRoots = 20;
        const auto expectedLines = static_cast<std::int64_t>(kRoots * expected_.size());
        search(
            [&] {
                if (painted.rows < 1000 || painted.top < 0 || clickedPaths.size() >= 100)
                    return;
                // The list has not moved since it was drawn: input meets what is on the screen.
                if (list->indexAt(QPoint(1, 1)).row() != painted.top)
                    faults << QStringLiteral("the list moved after it was drawn (top row %1, drawn %2)")
                                  .arg(list->indexAt(QPoint(1, 1)).row())
                                  .arg(painted.top);
                const int visible = list->viewport()->height() / painted.rowHeight;
                int row = painted.top + static_cast<int>(clickedPaths.size() * 7) % std::max(1, visible);
                std::optional<std::string> path = window_->listedPath(row);
                for (; !path && row > painted.top; --row) // a line without a size opens nothing
                    path = window_->listedPath(row - 1);
                if (!path)
                    return;
                const QPoint point(10, (row - painted.top) * painted.rowHeight + painted.rowHeight / 2);
                QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
                if (window_->selectedIndex() != row)
                    faults << QStringLiteral("clicked row %1, selected %2 of %3 lines")
                                  .arg(row)
                                  .arg(window_->selectedIndex())
                                  .arg(window_->lineCount());
                clickedPaths.push_back(*path);
            },
            kRoots);

        QCOMPARE(window_->lineCount(), expectedLines);
        QVERIFY2(clickedPaths.size() >= 10, qPrintable(QString::number(clickedPaths.size())));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        // Each double-click opened the row it was made on; the opener runs on
        // its own, so the records may come in any order.
        const auto recorded = [&] {
            std::vector<std::string> lines;
            std::ifstream in(record);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), clickedPaths.size(), 20000);
        std::sort(clickedPaths.begin(), clickedPaths.end());
        QCOMPARE(recorded(), clickedPaths);
    }

    void stopTakesEffectRightAfterThePumpThatHandledIt() {
        auto *stop = control<QPushButton>("Command2");
        // The number of lines when the click on Stop is handled, whichever
        // pump handles it.
        std::optional<std::int64_t> linesAtStop;
        connect(stop, &QPushButton::clicked, this, [&] { linesAtStop = window_->lineCount(); });
        const std::int64_t clickAfter = static_cast<std::int64_t>(expected_.size()) / 3;

        const std::optional<QString> summary = search([&] {
            if (!linesAtStop && window_->lineCount() >= clickAfter)
                QTest::mouseClick(stop, Qt::LeftButton);
        });

        QVERIFY(linesAtStop);
        QVERIFY(*linesAtStop < static_cast<std::int64_t>(expected_.size()));
        // Not one line more once the pump with the click has returned.
        QCOMPARE(window_->lineCount(), *linesAtStop);
        const auto listed = static_cast<std::size_t>(*linesAtStop);
        const QString difference = firstDifference(listedLines(), expectedLines(listed));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(summary);
        QCOMPARE(*summary, found(*linesAtStop, expectedTotal(listed), files_->thousandsSeparator()));
        verifyListUpToDate();
    }
};

// QtTest's own main, after the opener's start, which is this program run
// again (docs/decisions.md, D8).
int main(int argc, char **argv) {
    if (const std::optional<int> status = kuaisou::runPlatformHelper(argc, argv))
        return *status;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    ScaleTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_scale.moc"
