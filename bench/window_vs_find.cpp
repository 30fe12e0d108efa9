// Times the whole program against find(1): the real window, its Start
// clicked, until the summary box is mapped. Warm cache. On an X server (the
// xcb platform, as run_window_bench.sh runs it on Xvfb) Start and Stop are
// clicked as a user clicks them, by xdotool through the server; on another
// platform (offscreen) by a call. Needs a POSIX system with find on the PATH
// (see find_runner.h) and Linux's /proc for the resident memory and for the
// X server's CPU time (its process id in KUAISOU_BENCH_XSERVER_PID).
//
// Usage: bench_window_vs_find [--runs N] [--cold [--tmp-only] | --slow-share | --hung | --first-line |
//                             --ordinary-user] [--window-only PATTERN [--roots K]] [--launch-only]
//                             [--figures FILE] [TREE]
//        bench_window_vs_find --report FILE
//
// TREE defaults to /tmp/kuaisou-bench-tree (made by bench_make_tree). For
// each of the patterns *.tmp and *.* one untimed run of each side warms the
// cache and gives the counts; then N rounds run the window and find back to
// back, alternating which goes first. Besides the times it reports the
// longest pause of the event loop during a search, the time from a Stop click
// to the summary box, the peak resident memory after the *.* searches, the
// time from launching the program to its window being shown and the X
// server's CPU time during a search, and N rounds of the tree three times
// over (more than a million lines) against find on the three roots, each
// figure beside its target. --window-only runs the window alone on one
// pattern, N times after a warm-up, so that a profiler attached sees no find
// in between; with --roots, on the tree K times over.
//
// fd (fd -u -j8: every file, eight threads) is timed beside find in each
// round where it is installed, for the names alone and with each file's size
// read (-S +0b), which is what find's -printf %s and the window pay for.
// So is the bare walk (bench/bare_walk.h): what reading the tree with a
// thread per core costs when nothing else is done, the floor on a warm
// cache (on a cold one, a few threads keep fewer reads in flight than the
// program's workers).
// --cold (root only) empties the kernel's caches before every timed run of
// any program and times *.tmp and *.* only. --slow-share takes TREE for a
// slow share (run_window_bench.sh mounts one, every call 25 ms) and times
// *.tmp, *.* and a Stop click on it. --hung takes TREE for a share with a
// folder that does not answer, below each of the folders TREE/1 ... TREE/N+1
// (run_window_bench.sh --hung mounts one): the warm-up run and each timed run
// search a folder of their own, since a call left hanging by one run holds
// back the calls in its folder's parent, and each clicks Stop while the search
// waits on the hung folder. It times the launch too: the script mounts a
// network share whose root hangs beside it, which the window finds in the
// mount table as it starts. --launch-only times the launch alone (N runs
// after a warm-up), as the script does before it mounts that share.
// --tmp-only, with --cold, times *.tmp alone, against find and fd's names
// alone: what the final table needs of a cold run.
// --first-line takes TREE for a slow share whose files are slow to give their
// lengths (run_window_bench.sh mounts one) and times, in N searches of *.*
// on it, when the first lines reach the list on screen and how many come at
// once; each search is stopped once its 10th line shows, or after 120 s.
// --ordinary-user times *.tmp against find as the script runs both, as an
// ordinary user, over a tree where some folders cannot be read; it refuses
// to run as root, who reads every folder.
//
// The final table: --figures FILE appends the figures of the table that a
// run measured to FILE, one "name value" line each, and --report FILE prints
// the table from the lines of every run, each figure beside its target
// (run_window_bench.sh adds the settings of its trees and shares).

#include "app/qt/program.h"
#include "bench/bare_walk.h"
#include "bench/find_runner.h"
#include "walk/read_ahead.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace kuaisou::bench;
using Clock = std::chrono::steady_clock;

namespace {

// The targets of the final table (--report), which its rows print too.
// Warm: the second core reads while the window's thread lists.
constexpr double kTmpRatioTarget = 0.4;
constexpr double kEveryFileRatioTarget = 0.45;
// With the caches emptied before every run.
constexpr double kColdTmpRatioTarget = 0.45;
constexpr double kColdTmpFdRatioTarget = 1.0;
// As an ordinary user, some of the tree's folders unreadable.
constexpr double kOrdinaryUserRatioTarget = 0.5;
// The tree three times over.
constexpr double kMillionRatioTarget = 0.4;
constexpr double kMillionPeakTargetMiB = 100;
// Between two event pumps, in any search of the table.
constexpr double kPauseTargetMs = 25;
// A share slow to give a file's length: the first line, then the lines as
// their lengths come. Lines whose lengths were read side by side may show at
// the same pump, as many as the read-ahead's workers (four, D21); more at
// once than that is lines held back and shown together.
constexpr double kFirstLineTargetMs = 1000;
constexpr std::int64_t kOneByOneLargestBatch = 4;
constexpr std::int64_t kFirstLinesWatched = 10;
// Where a search that shows no line is given up, and, ten times the target,
// where one run is enough to tell: the others would only make the run long.
constexpr double kFirstLineCapMs = 120'000;
constexpr double kFirstLineEnoughMs = 10 * kFirstLineTargetMs;

// The figures outside the table.
constexpr double kStopTargetMs = 50;
constexpr double kPeakRssTargetMiB = 200;
constexpr double kLaunchTargetMs = 300;
constexpr double kColdEveryFileRatioTarget = 0.7;
// On a share that takes 25 ms for every call.
constexpr double kSlowShareRatioTarget = 0.5;
constexpr double kSlowShareStopTargetMs = 100;
// With a folder that does not answer in the searched root.
constexpr double kHungStopAfterMs = 1000;
constexpr double kHungStopTargetMs = 100;
constexpr double kHungPauseTargetMs = 35;

/// What the files are like when the programs run.
enum class Conditions {
    Warm,      // in the cache, from the run before
    Cold,      // the caches emptied before every timed run
    SlowShare, // on a share where every call is slow
    Hung,      // on a share with a folder that does not answer
    FirstLine, // on a share whose files are slow to give their lengths
    Ordinary,  // as an ordinary user, with folders it cannot read
};

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

const char *verdict(bool met) {
    return met ? "met" : "NOT met";
}

// Launch ---------------------------------------------------------------------

/// Tells the parent, through `fd`, that the window has been painted for the
/// first time, and ends the process.
class FirstPaintReporter : public QObject {
public:
    explicit FirstPaintReporter(int fd) : fd_(fd) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            // Queued, so that the paint and the flush to the screen that
            // follows it are done before the parent is told.
            QMetaObject::invokeMethod(
                this,
                [fd = fd_] {
                    const char byte = 1;
                    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
                    }
                    _exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    int fd_;
    bool reported_ = false;
};

/// The child of measureLaunch: starts as the program does, then reports the
/// first paint of its window on `fd`.
int launchProbe(char *program, int fd) {
    int argc = 1;
    char *argv[] = {program, nullptr};
    QApplication app(argc, argv);
    kuaisou::setUpApplication();
    const auto files = kuaisou::makeReadAheadPlatformFileServices();
    const auto window = kuaisou::showMainWindow(*files);
    FirstPaintReporter reporter(fd);
    window->installEventFilter(&reporter);
    return QApplication::exec();
}

/// Starts this program as the launch probe and returns the time from before
/// the start to the first paint of its window; nothing if that failed.
std::optional<double> measureLaunch() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    // The child's end is kept open across exec under a number of its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    constexpr int kChildFd = 3;
    posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
    std::string self = "/proc/self/exe", option = "--launch-probe", fdText = std::to_string(kChildFd);
    char *argv[] = {self.data(), option.data(), fdText.data(), nullptr};

    const auto started = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    char byte = 0;
    ssize_t n = 0;
    while ((n = read(fds[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    const auto shown = Clock::now();
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n != 1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return msBetween(started, shown);
}

// Clicks and the X server ---------------------------------------------------

/// The CPU time (user + system) that process `pid` has used so far, in ms.
std::optional<double> cpuMsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses: utime and
    // stime are the 12th and 13th of them.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i)
        if (i >= 12)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// The X server the window runs on, when the caller named its process.
std::optional<pid_t> xServer() {
    const char *pid = std::getenv("KUAISOU_BENCH_XSERVER_PID");
    if (!pid || std::atoi(pid) <= 0)
        return std::nullopt;
    return static_cast<pid_t>(std::atoi(pid));
}

/// Clicks a point of the screen as a user does: the X server moves the
/// pointer there and presses and releases the first button (xdotool, through
/// the XTEST extension). Returns the helper's process id, to be waited for.
std::optional<pid_t> clickOnScreen(QPoint point) {
    std::string program = "xdotool", move = "mousemove", x = std::to_string(point.x()), y = std::to_string(point.y()),
                click = "click", button = "1";
    char *argv[] = {program.data(), move.data(), x.data(), y.data(), click.data(), button.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv, environ) != 0)
        return std::nullopt;
    return pid;
}

void reap(std::optional<pid_t> pid) {
    int status = 0;
    if (pid)
        while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
        }
}

// Searches in the window -----------------------------------------------------

/// What one search by a click on Start gave.
struct WindowRun {
    double wallMs = 0;                  // click on Start to the summary box shown
    double cpuMs = 0;                   // the process's CPU time, click to summary closed
    double longestGapMs = 0;            // the longest time the event loop did not run
    double longestGapEndMs = 0;         // when that pause ended, counted from the click
    std::optional<double> xServerCpuMs; // the X server's CPU time, click to summary shown
    std::int64_t lines = 0;
    std::optional<double> stopToSummaryMs; // a run stopped part-way
};

/// When a search's lines reached the list on screen: each time the list was
/// told of new lines (at an event pump, D16), how long after the click on
/// Start and how many lines came at once. With `stopAt`, Stop is clicked as
/// soon as that many lines show.
struct LineArrivals {
    struct Batch {
        double atMs = 0;
        std::int64_t lines = 0;
    };
    std::int64_t stopAt = 0;
    std::vector<Batch> batches;

    /// When line `n` (counted from 1) showed; nothing if it never did.
    std::optional<double> shownMs(std::int64_t n) const {
        std::int64_t shown = 0;
        for (const Batch &batch : batches)
            if ((shown += batch.lines) >= n)
                return batch.atMs;
        return std::nullopt;
    }
    /// The most lines that showed at once, up to the batch that brought line `n`.
    std::int64_t largestBatchUpTo(std::int64_t n) const {
        std::int64_t shown = 0, largest = 0;
        for (const Batch &batch : batches) {
            largest = std::max(largest, batch.lines);
            if ((shown += batch.lines) >= n)
                break;
        }
        return largest;
    }
};

/// Watches the application for the summary box: notes when the window
/// system has mapped it (its first expose) and clicks its OK button, from the
/// box's own event loop, as the user would.
class SummaryWatch : public QObject {
public:
    SummaryWatch() { qApp->installEventFilter(this); }
    ~SummaryWatch() override { qApp->removeEventFilter(this); }

    std::optional<Clock::time_point> shownAt;
    std::function<void()> onShown;

protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() == QEvent::Show && !box_) {
            if (auto *box = qobject_cast<QMessageBox *>(object); box && box->windowHandle()) {
                box_ = box;
                box->windowHandle()->installEventFilter(this);
            }
        } else if (event->type() == QEvent::Expose && box_ && object == box_->windowHandle() && !shownAt &&
                   box_->windowHandle()->isExposed()) {
            shownAt = Clock::now();
            if (onShown)
                onShown();
            QMetaObject::invokeMethod(box_->button(QMessageBox::Ok), &QAbstractButton::click, Qt::QueuedConnection);
        }
        return false;
    }

private:
    // The box lives on the stack of the window's call that shows it, and the
    // watch goes on after that call has returned: an Expose of another window
    // then must not reach into a box that is gone.
    QPointer<QMessageBox> box_;
};

/// Notes when a button takes a click: its release, where a push button
/// emits clicked and the window starts the search.
class ReleaseWatch : public QObject {
public:
    ReleaseWatch(QObject *button, std::function<void()> released) : released_(std::move(released)) {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::MouseButtonRelease && released_) {
            released_();
            released_ = nullptr;
        }
        return false;
    }

private:
    std::function<void()> released_;
};

/// Measures the gaps between turns of the event loop: a timer due every
/// millisecond fires at each turn, so the longest time between two firings
/// is the longest time the window could not react.
class PumpGaps {
public:
    PumpGaps() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(Clock::now()); });
    }
    void start() {
        started_ = last_ = Clock::now();
        longestMs_ = 0;
        longestEndMs_ = 0;
        timer_.start();
    }
    /// Ends the measure at `end` (the summary box shown).
    void stop(Clock::time_point end) {
        timer_.stop();
        tick(end);
    }
    double longestMs() const { return longestMs_; }
    /// When the longest pause ended, counted from start().
    double longestEndMs() const { return longestEndMs_; }

private:
    void tick(Clock::time_point now) {
        if (const double gap = msBetween(last_, now); gap > longestMs_) {
            longestMs_ = gap;
            longestEndMs_ = msBetween(started_, now);
        }
        last_ = now;
    }
    QTimer timer_;
    Clock::time_point started_, last_;
    double longestMs_ = 0;
    double longestEndMs_ = 0;
};

class WindowBench {
public:
    explicit WindowBench(const std::string &root)
        : root_(root), files_(kuaisou::makeReadAheadPlatformFileServices()), window_(kuaisou::showMainWindow(*files_)) {
        start_ = window_->findChild<QPushButton *>(QStringLiteral("Command1"));
        stop_ = window_->findChild<QPushButton *>(QStringLiteral("Command2"));
        list_ = window_->findChild<QListView *>(QStringLiteral("List1"));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!(window_->windowHandle() && window_->windowHandle()->isExposed()) && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        realClicks_ = QGuiApplication::platformName() == QLatin1String("xcb");
    }

    /// The folder (or folders) the next searches are of.
    void setRoot(std::string root) { root_ = std::move(root); }

    /// Whether Start and Stop are clicked through the X server.
    bool realClicks() const { return realClicks_; }

    bool ready() const {
        return start_ && stop_ && list_ && window_->windowHandle() && window_->windowHandle()->isExposed();
    }

    /// Sets the two boxes as the user would leave them (the tree `roots` times
    /// over in the path box), clicks Start and returns once the summary box
    /// has been closed. The clock runs from the click's release to the
    /// summary box mapped. With `stopAfterMs`, Stop is clicked that long after
    /// Start, from another thread, so that the click waits in the queue for
    /// the next turn of the event loop as a user's click does. With `lines`,
    /// notes when the lines show, and clicks Stop once its `stopAt` lines have
    /// shown (if Stop was not clicked before).
    WindowRun search(const std::string &pattern, std::optional<double> stopAfterMs = std::nullopt, int roots = 1,
                     LineArrivals *lines = nullptr) {
        std::string path = root_;
        for (int i = 1; i < roots; ++i)
            path += " " + root_;
        window_->setPathText(path);
        window_->setPatternText(pattern);
        QCoreApplication::processEvents();

        SummaryWatch watch;
        PumpGaps gaps;
        std::atomic<bool> searchOver{false};
        // Stop is clicked once, by whichever claims it first: the thread that
        // clicks it on time or, on the window's thread, the lines shown. Only
        // the one that claimed it writes these; they are read once the thread
        // has been joined.
        std::atomic<bool> stopClaimed{false};
        std::optional<Clock::time_point> stopClickedAt;
        std::optional<pid_t> stopClicker;
        const auto clickStop = [&] {
            stopClickedAt = Clock::now();
            if (realClicks_)
                stopClicker = clickOnScreen(stopCenter_);
            else
                QMetaObject::invokeMethod(stop_, &QAbstractButton::click, Qt::QueuedConnection);
        };
        std::thread stopper;
        double cpuBefore = 0;
        std::optional<double> xCpuBefore, xCpuAtSummary;
        Clock::time_point started;
        std::atomic<bool> running{false};
        const auto begin = [&] {
            cpuBefore = processCpuMs();
            if (const auto server = xServer())
                xCpuBefore = cpuMsOf(*server);
            started = Clock::now();
            gaps.start();
            running = true;
        };
        watch.onShown = [&] {
            if (const auto server = xServer())
                xCpuAtSummary = cpuMsOf(*server);
        };
        if (stopAfterMs) {
            stopper = std::thread([&, delay = *stopAfterMs] {
                while (!running && !searchOver)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const auto due = started + std::chrono::microseconds(static_cast<long long>(delay * 1000));
                while (Clock::now() < due && !searchOver)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (searchOver || stopClaimed.exchange(true))
                    return;
                clickStop();
            });
        }
        QMetaObject::Connection linesShown;
        if (lines) {
            std::int64_t shown = 0;
            linesShown =
                QObject::connect(list_->model(), &QAbstractItemModel::rowsInserted,
                                 [&, shown](const QModelIndex &, int first, int last) mutable {
                                     if (!running)
                                         return;
                                     lines->batches.push_back({msBetween(started, Clock::now()),
                                                               static_cast<std::int64_t>(last - first + 1)});
                                     shown += last - first + 1;
                                     if (lines->stopAt > 0 && shown >= lines->stopAt && !stopClaimed.exchange(true))
                                         clickStop();
                                 });
        }
        double cpuAfter = 0;
        if (realClicks_) {
            // The search runs inside the click's handler; it has ended when
            // the handler returns.
            bool over = false;
            ReleaseWatch release(start_, begin);
            const auto connection = QObject::connect(start_, &QAbstractButton::clicked, [&] {
                cpuAfter = processCpuMs();
                over = true;
            });
            const std::optional<pid_t> clicker = clickOnScreen(startCenter_);
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            while (clicker && !over && (running || Clock::now() < deadline))
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            QObject::disconnect(connection);
            reap(clicker);
            if (!over)
                std::fprintf(stderr, "bench_window_vs_find: the click on Start did not reach the window\n");
        } else {
            begin();
            start_->click();
            cpuAfter = processCpuMs();
        }
        searchOver = true;
        QObject::disconnect(linesShown);
        if (stopper.joinable())
            stopper.join();
        reap(stopClicker);

        WindowRun run;
        const auto shown = watch.shownAt.value_or(Clock::now());
        gaps.stop(shown);
        run.wallMs = msBetween(started, shown);
        run.cpuMs = cpuAfter - cpuBefore;
        if (xCpuBefore && xCpuAtSummary)
            run.xServerCpuMs = *xCpuAtSummary - *xCpuBefore;
        run.longestGapMs = gaps.longestMs();
        run.longestGapEndMs = gaps.longestEndMs();
        run.lines = window_->lineCount();
        if (stopClickedAt && watch.shownAt)
            run.stopToSummaryMs = msBetween(*stopClickedAt, *watch.shownAt);
        // A Stop click that came after the summary waits in the queue; it
        // must not reach the next search.
        QCoreApplication::processEvents();
        return run;
    }

private:
    std::string root_;
    std::unique_ptr<kuaisou::FileServices> files_;
    std::unique_ptr<kuaisou::QtWindow> window_;
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
    QListView *list_ = nullptr;
    bool realClicks_ = false;
    QPoint startCenter_, stopCenter_;

public:
    /// Finds where Start and Stop are on the screen, once the window is placed.
    void locateButtons() {
        startCenter_ = start_->mapToGlobal(start_->rect().center());
        stopCenter_ = stop_->mapToGlobal(stop_->rect().center());
    }
};

/// The peak resident memory of this process so far (VmHWM), in MiB.
std::optional<double> peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return std::nullopt;
}

void printTimes(const char *label, const std::vector<double> &values) {
    std::printf("  %-7s ms:", label);
    for (double v : values)
        std::printf(" %.1f", v);
    std::printf("  median %.1f\n", median(values));
}

/// The figures of one pattern.
struct PatternResult {
    double ratio = 0;                   // median of the within-round ratios of wall times
    double gapMs = 0;                   // median over runs of each run's longest pause
    double windowMs = 0;                // median wall time of the window
    std::int64_t lines = 0;             // what the window listed
    std::optional<double> xServerCpuMs; // median X server CPU time during a search
    double findMs = 0;                  // median wall time of find
    std::optional<double> fdMs;         // median wall time of fd, the names alone
    std::optional<double> fdRatio;      // median of the within-round ratios window / fd (names alone)
    std::optional<double> fdSizesMs;    // median wall time of fd reading each file's size
    std::optional<double> bareMs;       // median wall time of the bare walk (bench/bare_walk.h)
    bool countsAgree = true;
};

/// What is timed in each round beside the window and find, on one root.
struct Beside {
    bool fd = true;      // fd -u -j8 -g PATTERN, the names alone
    bool fdSizes = true; // fd reading each file's size as well (-S +0b)
    bool bare = true;    // the bare walk, the floor on a warm cache
};

/// Times the window against find on the tree `roots` times over, and what
/// `beside` asks for on one root; with Conditions::Cold each timed run starts
/// with the caches emptied, and with Conditions::Ordinary find's complaints
/// of folders it cannot read are expected.
std::optional<PatternResult> comparePattern(WindowBench &bench, const std::string &root, const std::string &pattern,
                                            int runs, Conditions conditions, int roots = 1, Beside beside = {}) {
    const std::vector<std::string> findRoots(static_cast<std::size_t>(roots), root);
    const Denials denials = conditions == Conditions::Ordinary ? Denials::Expected : Denials::Fail;
    if (roots > 1)
        std::printf("\npattern %s, the tree %d times over\n", pattern.c_str(), roots);
    else
        std::printf("\npattern %s\n", pattern.c_str());
    const WindowRun warm = bench.search(pattern, std::nullopt, roots);
    const std::optional<Sample> findWarm = runFind(findRoots, pattern, true, denials);
    if (!findWarm)
        return std::nullopt;
    PatternResult result;
    result.lines = warm.lines;
    // find's *.* wants a dot in the name; the window's *.* matches every name.
    result.countsAgree = pattern == "*.*" ? warm.lines >= findWarm->count : warm.lines == findWarm->count;
    std::printf("  the window listed %lld files, find printed %lld lines%s\n", static_cast<long long>(warm.lines),
                static_cast<long long>(findWarm->count),
                pattern == "*.*"     ? " (find's *.* needs a dot in the name, the window's matches every name)"
                : result.countsAgree ? ""
                                     : ": COUNTS DIFFER");

    bool withFd = roots == 1 && beside.fd;
    bool withFdSizes = withFd && beside.fdSizes;
    if (withFd) {
        const std::optional<Sample> fdWarm = runFd(findRoots, pattern, FdSizes::NamesOnly, true);
        const std::optional<Sample> fdSizesWarm =
            withFdSizes ? runFd(findRoots, pattern, FdSizes::Read, true) : std::nullopt;
        withFd = fdWarm.has_value();
        withFdSizes = withFd && fdSizesWarm;
        if (withFd) {
            // fd's glob finds the same files as find's -name where no folder
            // matches it, as in the benchmark's trees.
            const bool fdAgrees = pattern == "*.*" || fdWarm->count == findWarm->count;
            result.countsAgree = result.countsAgree && fdAgrees;
            std::printf("  fd -u -j8 -g printed %lld names%s", static_cast<long long>(fdWarm->count),
                        fdAgrees ? "" : ": COUNTS DIFFER from find's");
            if (withFdSizes)
                std::printf(", with -S +0b %lld (files only)", static_cast<long long>(fdSizesWarm->count));
            std::printf("\n");
        } else {
            std::printf("  fd is not timed: fd-find is not installed or failed\n");
        }
    }

    // The floor: what reading the tree costs with nothing else done (one root only).
    bool withBare = roots == 1 && beside.bare;
    if (withBare) {
        const std::optional<Sample> bareWarm = runBareWalk(findRoots, pattern);
        withBare = bareWarm.has_value();
        if (withBare)
            std::printf("  the bare walk matched %lld files\n", static_cast<long long>(bareWarm->count));
    }

    // Each timed run, of any program, begins cold under Conditions::Cold.
    const auto prepare = [&] { return conditions != Conditions::Cold || dropCaches(); };
    std::vector<WindowRun> window;
    std::vector<Sample> find, fd, fdSizes, bare;
    for (int i = 0; i < runs; ++i) {
        // Alternating which goes first keeps any drift from favouring one side.
        for (int k = 0; k < 2; ++k) {
            if (!prepare())
                return std::nullopt;
            if ((i + k) % 2 == 0) {
                window.push_back(bench.search(pattern, std::nullopt, roots));
            } else {
                const std::optional<Sample> sample = runFind(findRoots, pattern, false, denials);
                if (!sample)
                    return std::nullopt;
                find.push_back(*sample);
            }
        }
        for (const FdSizes sizes : {FdSizes::NamesOnly, FdSizes::Read}) {
            if (!withFd || (sizes == FdSizes::Read && !withFdSizes))
                break;
            if (!prepare())
                return std::nullopt;
            const std::optional<Sample> sample = runFd(findRoots, pattern, sizes, false);
            if (!sample)
                return std::nullopt;
            (sizes == FdSizes::Read ? fdSizes : fd).push_back(*sample);
        }
        if (withBare) {
            if (!prepare())
                return std::nullopt;
            const std::optional<Sample> sample = runBareWalk(findRoots, pattern);
            if (!sample)
                return std::nullopt;
            bare.push_back(*sample);
        }
    }
    std::vector<double> windowWall, windowCpu, gaps, ratios, fdRatios, xServerCpu;
    for (const WindowRun &r : window) {
        windowWall.push_back(r.wallMs);
        windowCpu.push_back(r.cpuMs);
        gaps.push_back(r.longestGapMs);
        if (r.xServerCpuMs)
            xServerCpu.push_back(*r.xServerCpuMs);
    }
    const std::vector<double> findWall = wallTimes(find);
    // Each round runs the two back to back, so the ratio within a round is
    // little affected by a load that comes and goes on the machine.
    for (std::size_t i = 0; i < window.size(); ++i)
        ratios.push_back(windowWall[i] / findWall[i]);
    printTimes("window", windowWall);
    printTimes("find", findWall);
    result.findMs = median(findWall);
    if (withFd) {
        printTimes("fd", wallTimes(fd));
        result.fdMs = median(wallTimes(fd));
        for (std::size_t i = 0; i < window.size(); ++i)
            fdRatios.push_back(windowWall[i] / fd[i].wallMs);
        result.fdRatio = median(fdRatios);
        std::printf("  fd / find (medians): names only %.2fx\n", *result.fdMs / result.findMs);
    }
    if (withFdSizes) {
        printTimes("fd -S", wallTimes(fdSizes));
        result.fdSizesMs = median(wallTimes(fdSizes));
        std::printf("  fd -S / find (medians): sizes read %.2fx\n", *result.fdSizesMs / result.findMs);
    }
    if (withBare) {
        printTimes("bare", wallTimes(bare));
        result.bareMs = median(wallTimes(bare));
        std::printf("  bare walk / find (medians): %.2fx, cpu ms median %.1f\n", *result.bareMs / result.findMs,
                    median(cpuTimes(bare)));
    }
    std::printf("  cpu ms: window median %.1f, find median %.1f\n", median(windowCpu), median(cpuTimes(find)));
    result.ratio = median(ratios);
    result.gapMs = median(gaps);
    result.windowMs = median(windowWall);
    std::printf("  ratio window/find: median of the rounds' ratios %.2fx, of the median times %.2fx, of the median "
                "cpu times %.2fx\n",
                result.ratio, median(windowWall) / median(findWall), median(windowCpu) / median(cpuTimes(find)));
    if (result.fdRatio)
        std::printf("  ratio window/fd: median of the rounds' ratios %.2fx\n", *result.fdRatio);
    printTimes("longest pause", gaps);
    if (xServerCpu.size() == window.size()) {
        printTimes("X server cpu", xServerCpu);
        result.xServerCpuMs = median(xServerCpu);
    }
    return result;
}

QtMessageHandler standardMessages = nullptr;

/// Leaves out a note the offscreen platform gives each time a window is
/// shown, which would bury the figures; everything else is shown as usual.
void quietMessages(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (!message.contains(QLatin1String("propagateSizeHints")))
        standardMessages(type, context, message);
}

int usage() {
    std::fprintf(stderr, "usage: bench_window_vs_find [--runs N] [--cold [--tmp-only] | --slow-share | --hung | "
                         "--first-line | --ordinary-user] [--window-only PATTERN [--roots K]] [--launch-only] "
                         "[--figures FILE] [TREE]\n"
                         "       bench_window_vs_find --report FILE\n");
    return 2;
}

// The final table -----------------------------------------------------------

/// The figures of the final table that a run measured, appended to the file
/// --figures names (nowhere without it): a line "name value" each, and
/// "pause value where" for the longest pause of each search of the table.
/// run_window_bench.sh collects the lines of its runs in one file.
class Figures {
public:
    explicit Figures(std::optional<std::string> path) : path_(std::move(path)) {}

    void add(const std::string &name, double value) { write(name + " " + number(value)); }
    void addPause(double ms, const std::string &where) { write("pause " + number(ms) + " " + where); }

private:
    /// Infinity (a line that never showed) is written "inf", which strtod reads back.
    static std::string number(double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", value);
        return text;
    }
    void write(const std::string &line) {
        if (!path_)
            return;
        std::ofstream file(*path_, std::ios::app);
        file << line << '\n';
        if (!file)
            std::fprintf(stderr, "bench_window_vs_find: cannot write to %s\n", path_->c_str());
    }

    std::optional<std::string> path_;
};

/// 20000 as "20,000".
std::string grouped(double value) {
    const std::string digits = std::to_string(std::llround(value));
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

std::string seconds(double ms) {
    if (std::isinf(ms))
        return "> " + grouped(kFirstLineCapMs / 1000) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
    return text;
}

std::string times(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f×", ratio);
    return text;
}

/// A target as the table gives it: "≤ 0.4×", "≤ 1.0×", "≤ 25 ms".
std::string atMost(double target, const char *unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%g", target);
    std::string number = text;
    // A ratio keeps a decimal, so that 1.0× reads as a ratio.
    if (std::strcmp(unit, "×") == 0 && number.find('.') == std::string::npos)
        number += ".0";
    return "≤ " + number + unit;
}

/// Prints the final table from the figures in `path` (--figures' lines of
/// every run, and the settings run_window_bench.sh adds), as a Markdown table
/// that bench/results.md takes as it is. A figure no run measured is said so.
int printReport(const std::string &path) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "bench_window_vs_find: cannot read %s\n", path.c_str());
        return 1;
    }
    std::map<std::string, double> figures;
    std::optional<std::pair<double, std::string>> longestPause;
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        char *end = nullptr;
        const double value = std::strtod(line.c_str() + space + 1, &end);
        if (end == line.c_str() + space + 1)
            continue;
        const std::string name = line.substr(0, space);
        if (name == "pause") {
            if (!longestPause || value > longestPause->first)
                longestPause = {{value, std::string(end + (*end == ' '))}};
        } else {
            figures[name] = value;
        }
    }
    const auto figure = [&](const char *name) -> std::optional<double> {
        const auto found = figures.find(name);
        return found == figures.end() ? std::nullopt : std::optional<double>(found->second);
    };
    const auto print = [](const std::string &name, const std::optional<std::string> &value, const std::string &target,
                          bool met) {
        std::printf("| %s | %s | %s | %s |\n", name.c_str(), value ? value->c_str() : "not measured", target.c_str(),
                    !value ? ""
                    : met  ? "met"
                           : "NOT met");
    };

    std::printf("\n| figure | value | target | verdict |\n|---|---|---|---|\n");
    {
        const auto files = figure("share_files"), lengthMs = figure("share_length_ms");
        std::string name = "slow share";
        if (files && lengthMs) {
            char text[96];
            std::snprintf(text, sizeof text, ", %s files at %g s per length", grouped(*files).c_str(),
                          *lengthMs / 1000);
            name += text;
        }
        name += ": first line";
        const auto first = figure("share_first_line_ms"), second = figure("share_second_line_ms"),
                   tenth = figure("share_tenth_line_ms"), batch = figure("share_largest_batch");
        std::optional<std::string> value;
        bool met = false;
        if (first && second && tenth && batch) {
            value = seconds(*first) + " (2nd line " + seconds(*second) + ", " + std::to_string(kFirstLinesWatched) +
                    "th " + seconds(*tenth) + "; at most " + grouped(*batch) + " at once)";
            met = *first <= kFirstLineTargetMs && !std::isinf(*tenth) && *batch <= kOneByOneLargestBatch;
        }
        print(name, value, atMost(kFirstLineTargetMs / 1000, " s") + ", then one by one", met);
    }
    {
        const auto unreadable = figure("ordinary_unreadable"), folders = figure("ordinary_folders");
        std::string name = "whole window as an ordinary user";
        if (unreadable && folders)
            name += ", " + grouped(*unreadable) + " of " + grouped(*folders) + " folders unreadable";
        name += ", `*.tmp` / find";
        const auto ratio = figure("ordinary_tmp_ratio");
        print(name, ratio ? std::optional(times(*ratio)) : std::nullopt, atMost(kOrdinaryUserRatioTarget, "×"),
              ratio && *ratio <= kOrdinaryUserRatioTarget);
    }
    const auto ratioRow = [&](const char *name, const char *key, double target) {
        const auto ratio = figure(key);
        print(name, ratio ? std::optional(times(*ratio)) : std::nullopt, atMost(target, "×"),
              ratio && *ratio <= target);
    };
    ratioRow("warm `*.tmp` / find", "warm_tmp_ratio", kTmpRatioTarget);
    ratioRow("warm `*.*` / find", "warm_every_ratio", kEveryFileRatioTarget);
    ratioRow("cold `*.tmp` / cold find", "cold_tmp_ratio", kColdTmpRatioTarget);
    ratioRow("cold `*.tmp` / cold `fd -u -j8`", "cold_tmp_fd_ratio", kColdTmpFdRatioTarget);
    {
        const auto lines = figure("million_lines"), ratio = figure("million_ratio"), peak = figure("million_peak_mib");
        const std::string name = (lines ? grouped(*lines) + " lines" : std::string("the tree three times over")) +
                                 " (3 roots) / find, peak RSS";
        std::optional<std::string> value;
        if (ratio && peak) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f×, %.0f MiB", *ratio, *peak);
            value = text;
        }
        print(name, value, atMost(kMillionRatioTarget, "×") + ", " + atMost(kMillionPeakTargetMiB, " MiB"),
              ratio && peak && *ratio <= kMillionRatioTarget && *peak <= kMillionPeakTargetMiB);
    }
    {
        std::optional<std::string> value;
        if (longestPause) {
            char text[160];
            std::snprintf(text, sizeof text, "%.1f ms (%s)", longestPause->first, longestPause->second.c_str());
            value = text;
        }
        print("longest pause between pumps, any of the above", value, atMost(kPauseTargetMs, " ms"),
              longestPause && longestPause->first <= kPauseTargetMs);
    }
    std::printf("(medians of each figure's runs; the longest pause is the largest of the searches' medians)\n");
    return 0;
}

// Reports of each run -------------------------------------------------------

void row(const char *figure, double value, const char *unit, double target) {
    std::printf("%-44s %8.2f%-4s <= %6.2f%-4s %s\n", figure, value, unit, target, unit, verdict(value <= target));
}

/// A figure that is not a number in a unit, beside its target if it has one.
void textRow(const char *figure, const std::string &value, const std::string &target, std::optional<bool> met) {
    std::printf("%-44s %12s %-14s %s\n", figure, value.c_str(), target.empty() ? "" : ("<= " + target).c_str(),
                met ? verdict(*met) : "");
}

/// fd's figures beside find's, which have no target.
void fdRows(const char *pattern, const PatternResult &result) {
    if (result.fdMs)
        std::printf("%-44s %8.2fx   (fd -u -j8, names only)\n", (std::string(pattern) + " fd / find").c_str(),
                    *result.fdMs / result.findMs);
    if (result.fdSizesMs)
        std::printf("%-44s %8.2fx   (fd -u -j8 -S +0b, sizes read)\n", (std::string(pattern) + " fd -S / find").c_str(),
                    *result.fdSizesMs / result.findMs);
}

/// The bare walk's figure beside find's, with no target: on a warm cache, the floor.
void bareRow(const char *pattern, const PatternResult &result) {
    if (!result.bareMs)
        return;
    std::printf("%-44s %8.2fx   (a walk, a thread per core, nothing else done)\n",
                (std::string(pattern) + " bare walk / find").c_str(), *result.bareMs / result.findMs);
}

/// The median time from a Stop click to the summary box, Stop clicked part-way
/// through a *.* search (`every`'s), so that the walk is deep in the tree.
std::optional<double> stopToSummaryMs(WindowBench &bench, const PatternResult &every, int runs) {
    std::printf("\nStop clicked %.0f ms into a *.* search\n", every.windowMs * 0.4);
    std::vector<double> stops;
    for (int i = 0; i < runs; ++i) {
        const WindowRun run = bench.search("*.*", every.windowMs * 0.4);
        if (!run.stopToSummaryMs) {
            std::fprintf(stderr, "bench_window_vs_find: the search ended before Stop was clicked\n");
            return std::nullopt;
        }
        stops.push_back(*run.stopToSummaryMs);
    }
    printTimes("stop", stops);
    return median(stops);
}

/// The figures of a cold run or of the slow share, beside their targets: *.tmp
/// (`tmp`) and *.* (`every`; a cold run with --tmp-only has none), and on the
/// slow share the Stop click. A cold run adds its figures of the final table
/// to `figures`.
int reportUnderConditions(WindowBench &bench, const PatternResult &tmp, const std::optional<PatternResult> &every,
                          int runs, Conditions conditions, Figures &figures) {
    std::optional<double> stopMs;
    if (conditions == Conditions::SlowShare && !(stopMs = stopToSummaryMs(bench, *every, runs)))
        return 1;
    const bool cold = conditions == Conditions::Cold;
    std::printf("\n%-44s %12s %14s %s\n", "figure (medians)", "value", "target", "verdict");
    row(cold ? "cold *.tmp window / find (rounds' median)" : "slow share *.tmp window / find", tmp.ratio, "x",
        cold ? kColdTmpRatioTarget : kSlowShareRatioTarget);
    if (cold && tmp.fdRatio)
        row("cold *.tmp window / fd -u -j8 (names alone)", *tmp.fdRatio, "x", kColdTmpFdRatioTarget);
    if (every)
        row(cold ? "cold *.* window / find (rounds' median)" : "slow share *.* window / find", every->ratio, "x",
            cold ? kColdEveryFileRatioTarget : kSlowShareRatioTarget);
    if (stopMs)
        row("slow share Stop click to summary box", *stopMs, " ms", kSlowShareStopTargetMs);
    if (cold)
        row("cold *.tmp: longest pause between pumps", tmp.gapMs, " ms", kPauseTargetMs);
    else
        std::printf("%-44s %8.2f ms   (no target)\n", "longest pause between event pumps, *.tmp", tmp.gapMs);
    if (every)
        std::printf("%-44s %8.2f ms   (no target)\n", "longest pause between event pumps, *.*", every->gapMs);
    fdRows("*.tmp", tmp);
    bareRow("*.tmp", tmp);
    if (every) {
        fdRows("*.*", *every);
        bareRow("*.*", *every);
    }
    std::printf("(platform %s, clicks %s; %d runs of each; %s)\n", qPrintable(QGuiApplication::platformName()),
                bench.realClicks() ? "through the X server" : "by calls", runs,
                cold ? "the caches emptied before every timed run" : "every call to the share slow");
    if (cold) {
        figures.add("cold_tmp_ratio", tmp.ratio);
        if (tmp.fdRatio)
            figures.add("cold_tmp_fd_ratio", *tmp.fdRatio);
        figures.addPause(tmp.gapMs, "cold `*.tmp`");
    }
    return tmp.countsAgree && (!every || every->countsAgree) ? 0 : 1;
}

/// A slow share's first lines: `runs` searches of *.* of the share (the
/// bench's root), each stopped once its 10th line shows or at the cap. The
/// first line is what the user waits for; the 2nd and the 10th, and the most
/// lines that showed at once, tell whether the lines then come as their
/// lengths do or are held back and shown together.
int reportFirstLine(WindowBench &bench, int runs, Figures &figures) {
    const double never = std::numeric_limits<double>::infinity();
    std::vector<double> first, second, tenth, gaps;
    std::int64_t largestBatch = 0;
    std::printf("\n*.* on the share, Stop clicked once the %lldth line shows, or %.0f s after Start\n",
                static_cast<long long>(kFirstLinesWatched), kFirstLineCapMs / 1000);
    for (int i = 0; i < runs; ++i) {
        LineArrivals lines;
        lines.stopAt = kFirstLinesWatched;
        const WindowRun run = bench.search("*.*", kFirstLineCapMs, 1, &lines);
        first.push_back(lines.shownMs(1).value_or(never));
        second.push_back(lines.shownMs(2).value_or(never));
        tenth.push_back(lines.shownMs(kFirstLinesWatched).value_or(never));
        const std::int64_t batch = lines.largestBatchUpTo(kFirstLinesWatched);
        largestBatch = std::max(largestBatch, batch);
        gaps.push_back(run.longestGapMs);
        std::printf("  run %d: first line %s, 2nd %s, %lldth %s; at most %lld lines at once; longest pause %.1f ms\n",
                    i + 1, seconds(first.back()).c_str(), seconds(second.back()).c_str(),
                    static_cast<long long>(kFirstLinesWatched), seconds(tenth.back()).c_str(),
                    static_cast<long long>(batch), run.longestGapMs);
        if (first.back() > kFirstLineEnoughMs && i + 1 < runs) {
            std::printf("  (the first line took over %.0f s, ten times the target: one run tells, and the runs left "
                        "are left out)\n",
                        kFirstLineEnoughMs / 1000);
            break;
        }
    }
    const double firstMs = median(first);
    std::printf("\n%-44s %12s %14s %s\n", "figure (medians)", "value", "target", "verdict");
    textRow("slow share: first line", seconds(firstMs), seconds(kFirstLineTargetMs), firstMs <= kFirstLineTargetMs);
    textRow("slow share: most lines at once, first 10", std::to_string(largestBatch),
            std::to_string(kOneByOneLargestBatch), largestBatch <= kOneByOneLargestBatch && !std::isinf(median(tenth)));
    textRow("slow share: 2nd line, 10th line", seconds(median(second)) + ", " + seconds(median(tenth)), "",
            std::nullopt);
    row("slow share: longest pause between pumps", median(gaps), " ms", kPauseTargetMs);
    std::printf("(platform %s, clicks %s; %zu runs)\n", qPrintable(QGuiApplication::platformName()),
                bench.realClicks() ? "through the X server" : "by calls", first.size());
    figures.add("share_first_line_ms", firstMs);
    figures.add("share_second_line_ms", median(second));
    figures.add("share_tenth_line_ms", median(tenth));
    figures.add("share_largest_batch", static_cast<double>(largestBatch));
    figures.addPause(median(gaps), "slow share");
    return 0;
}

/// As an ordinary user over a tree with folders it cannot read: *.tmp, the
/// window against find, beside their targets.
int reportOrdinaryUser(WindowBench &bench, const std::string &root, int runs, Figures &figures) {
    const std::optional<PatternResult> tmp = comparePattern(bench, root, "*.tmp", runs, Conditions::Ordinary, 1,
                                                            {.fd = false, .fdSizes = false, .bare = false});
    if (!tmp)
        return 1;
    std::printf("\n%-44s %12s %14s %s\n", "figure (medians)", "value", "target", "verdict");
    row("ordinary user *.tmp window / find", tmp->ratio, "x", kOrdinaryUserRatioTarget);
    row("ordinary user *.tmp: longest pause", tmp->gapMs, " ms", kPauseTargetMs);
    std::printf("(platform %s, clicks %s; %d runs of each; user id %d)\n", qPrintable(QGuiApplication::platformName()),
                bench.realClicks() ? "through the X server" : "by calls", runs, static_cast<int>(geteuid()));
    figures.add("ordinary_tmp_ratio", tmp->ratio);
    figures.addPause(tmp->gapMs, "ordinary user, `*.tmp`");
    return tmp->countsAgree ? 0 : 1;
}

/// The figures with a folder that hangs, beside their targets: each run's
/// longest pause and its Stop click to the summary box, Stop clicked while
/// the search waits on the hung folder, and the launch (`launches`) while a
/// network share whose root hangs is in the mount table.
int reportHung(WindowBench &bench, const std::string &root, int runs, const std::vector<double> &launches) {
    std::printf("\nStop clicked %.0f ms into a *.* search of a folder that holds a hung folder\n", kHungStopAfterMs);
    std::vector<double> gaps, stops;
    for (int i = 0; i <= runs; ++i) {
        bench.setRoot(root + "/" + std::to_string(i + 1));
        const WindowRun run = bench.search("*.*", kHungStopAfterMs);
        if (!run.stopToSummaryMs) {
            std::fprintf(stderr,
                         "bench_window_vs_find: the search of %s/%d ended before Stop was clicked: no "
                         "folder hung\n",
                         root.c_str(), i + 1);
            return 1;
        }
        // The first run warms up.
        if (i == 0)
            continue;
        gaps.push_back(run.longestGapMs);
        stops.push_back(*run.stopToSummaryMs);
    }
    printTimes("longest pause", gaps);
    printTimes("stop", stops);
    if (!launches.empty())
        printTimes("launch", launches);
    std::printf("\n%-44s %12s %14s %s\n", "figure (medians)", "value", "target", "verdict");
    row("hung folder: longest pause between pumps", median(gaps), " ms", kHungPauseTargetMs);
    row("hung folder: Stop click to summary box", median(stops), " ms", kHungStopTargetMs);
    if (!launches.empty())
        row("hung network mount: launch to window shown", median(launches), " ms", kLaunchTargetMs);
    std::printf("(platform %s, clicks %s; %d runs of each)\n", qPrintable(QGuiApplication::platformName()),
                bench.realClicks() ? "through the X server" : "by calls", runs);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The share helpers of the services' workers are this program, started again.
    if (const std::optional<int> status = kuaisou::runPlatformHelper(argc, argv))
        return *status;
    standardMessages = qInstallMessageHandler(quietMessages);
    if (argc == 3 && std::strcmp(argv[1], "--launch-probe") == 0)
        return launchProbe(argv[0], std::atoi(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--report") == 0)
        return printReport(argv[2]);

    int runs = 5;
    int roots = 1;
    Conditions conditions = Conditions::Warm;
    std::optional<std::string> windowOnly;
    std::optional<std::string> figuresPath;
    bool launchOnly = false;
    bool tmpOnly = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (argument == "--launch-only")
            launchOnly = true;
        else if (argument == "--window-only" && i + 1 < argc)
            windowOnly = argv[++i];
        else if (argument == "--roots" && i + 1 < argc)
            roots = std::atoi(argv[++i]);
        else if (argument == "--cold" && conditions == Conditions::Warm)
            conditions = Conditions::Cold;
        else if (argument == "--slow-share" && conditions == Conditions::Warm)
            conditions = Conditions::SlowShare;
        else if (argument == "--hung" && conditions == Conditions::Warm)
            conditions = Conditions::Hung;
        else if (argument == "--first-line" && conditions == Conditions::Warm)
            conditions = Conditions::FirstLine;
        else if (argument == "--ordinary-user" && conditions == Conditions::Warm)
            conditions = Conditions::Ordinary;
        else if (argument == "--tmp-only")
            tmpOnly = true;
        else if (argument == "--figures" && i + 1 < argc)
            figuresPath = argv[++i];
        else if (argument.rfind("--", 0) == 0)
            return usage();
        else
            positional.push_back(argument);
    }
    if (runs < 1 || roots < 1 || positional.size() > 1 || (windowOnly && conditions != Conditions::Warm) ||
        (tmpOnly && conditions != Conditions::Cold))
        return usage();
    if (conditions == Conditions::Cold && geteuid() != 0) {
        std::fprintf(stderr, "bench_window_vs_find: --cold empties the kernel's caches before every run, which only "
                             "root may do; run it as root\n");
        return 2;
    }
    if (conditions == Conditions::Ordinary && geteuid() == 0) {
        std::fprintf(stderr, "bench_window_vs_find: --ordinary-user times an ordinary user's search, and root reads "
                             "every folder; run it as another user (run_window_bench.sh runs it as nobody)\n");
        return 2;
    }
    Figures figures(figuresPath);
    const std::string root = positional.empty() ? "/tmp/kuaisou-bench-tree" : positional[0];
    if (!usableRoot(root)) {
        std::fprintf(stderr, "bench_window_vs_find: TREE must not be empty, hold a space or begin with '-'\n");
        return 2;
    }
    // The real window, without a display; the caller may choose another platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // Launching first, while this process holds no window of its own.
    std::vector<double> launches;
    if (!windowOnly && (conditions == Conditions::Warm || conditions == Conditions::Hung || launchOnly)) {
        measureLaunch(); // warm-up: loads the libraries into the cache
        for (int i = 0; i < runs; ++i) {
            const std::optional<double> ms = measureLaunch();
            if (!ms) {
                std::fprintf(stderr, "bench_window_vs_find: the launch probe failed\n");
                return 1;
            }
            launches.push_back(*ms);
        }
    }
    if (launchOnly) {
        printTimes("launch", launches);
        std::printf("%-44s %8.2f ms\n", "launch to window shown (medians)", median(launches));
        return 0;
    }

    QApplication app(argc, argv);
    kuaisou::setUpApplication();
    WindowBench bench(root);
    if (!bench.ready()) {
        std::fprintf(stderr, "bench_window_vs_find: the window was never shown\n");
        return 1;
    }
    bench.locateButtons();
    std::printf("tree %s, platform %s, %d timed runs of each, %s\n", root.c_str(),
                qPrintable(QGuiApplication::platformName()), runs,
                conditions == Conditions::Cold        ? "cold: the caches emptied before every timed run"
                : conditions == Conditions::SlowShare ? "on a slow share"
                : conditions == Conditions::Hung      ? "on a share with a hung folder"
                : conditions == Conditions::FirstLine ? "on a share slow to give a file's length"
                : conditions == Conditions::Ordinary  ? "warm cache, as an ordinary user"
                                                      : "warm cache");

    if (windowOnly) {
        bench.search(*windowOnly, std::nullopt, roots);
        std::vector<double> wall, gaps;
        std::int64_t lines = 0;
        for (int i = 0; i < runs; ++i) {
            const WindowRun run = bench.search(*windowOnly, std::nullopt, roots);
            wall.push_back(run.wallMs);
            gaps.push_back(run.longestGapMs);
            lines = run.lines;
            std::printf("run %d: %.1f ms, longest pause %.1f ms, ending %.1f ms after the click\n", i + 1, run.wallMs,
                        run.longestGapMs, run.longestGapEndMs);
        }
        std::printf("pattern %s: the window listed %lld files\n", windowOnly->c_str(), static_cast<long long>(lines));
        printTimes("window", wall);
        printTimes("longest pause", gaps);
        return 0;
    }

    if (conditions == Conditions::Hung)
        return reportHung(bench, root, runs, launches);
    if (conditions == Conditions::FirstLine)
        return reportFirstLine(bench, runs, figures);
    if (conditions == Conditions::Ordinary)
        return reportOrdinaryUser(bench, root, runs, figures);
    if (!launches.empty())
        printTimes("launch", launches);
    // A cold run for the final table times fd's names alone beside find.
    const Beside beside = tmpOnly ? Beside{.fd = true, .fdSizes = false, .bare = false} : Beside{};
    const std::optional<PatternResult> tmp = comparePattern(bench, root, "*.tmp", runs, conditions, 1, beside);
    if (!tmp)
        return 1;
    if (tmpOnly)
        return reportUnderConditions(bench, *tmp, std::nullopt, runs, conditions, figures);
    const std::optional<PatternResult> every = comparePattern(bench, root, "*.*", runs, conditions);
    if (!every)
        return 1;
    if (conditions != Conditions::Warm)
        return reportUnderConditions(bench, *tmp, every, runs, conditions, figures);
    const std::optional<double> peakMiB = peakResidentMiB();

    const std::optional<double> stopMs = stopToSummaryMs(bench, *every, runs);
    if (!stopMs)
        return 1;

    // The tree three times over, more than a million lines; the peak memory
    // is this process's, and these are its largest searches.
    const std::optional<PatternResult> million = comparePattern(bench, root, "*.*", runs, conditions, 3);
    if (!million)
        return 1;
    const std::optional<double> millionPeakMiB = peakResidentMiB();

    const double launchMs = median(launches);
    std::printf("\n%-44s %12s %14s %s\n", "figure (medians)", "value", "target", "verdict");
    row("*.tmp window / find (rounds' median)", tmp->ratio, "x", kTmpRatioTarget);
    row("*.* window / find (rounds' median)", every->ratio, "x", kEveryFileRatioTarget);
    row("longest pause between event pumps, *.*", every->gapMs, " ms", kPauseTargetMs);
    row("longest pause between event pumps, *.tmp", tmp->gapMs, " ms", kPauseTargetMs);
    row("3 roots, *.*: longest pause, start to summary", million->gapMs, " ms", kPauseTargetMs);
    if (millionPeakMiB)
        row("3 roots, *.*: peak resident memory", *millionPeakMiB, " MiB", kMillionPeakTargetMiB);
    row("3 roots, *.*: window / find (3 roots)", million->ratio, "x", kMillionRatioTarget);
    row("Stop click to summary box", *stopMs, " ms", kStopTargetMs);
    if (peakMiB)
        row("peak resident memory after *.* (1 root)", *peakMiB, " MiB", kPeakRssTargetMiB);
    row("launch to window shown", launchMs, " ms", kLaunchTargetMs);
    fdRows("*.tmp", *tmp);
    bareRow("*.tmp", *tmp);
    fdRows("*.*", *every);
    bareRow("*.*", *every);
    if (tmp->xServerCpuMs && every->xServerCpuMs && million->xServerCpuMs)
        std::printf("X server cpu during a search (median): *.tmp %.0f ms, *.* %.0f ms, 3 roots %.0f ms\n",
                    *tmp->xServerCpuMs, *every->xServerCpuMs, *million->xServerCpuMs);
    std::printf("(platform %s, clicks %s; %d runs of each; lines listed: 3 roots %lld)\n",
                qPrintable(QGuiApplication::platformName()), bench.realClicks() ? "through the X server" : "by calls",
                runs, static_cast<long long>(million->lines));
    figures.add("warm_tmp_ratio", tmp->ratio);
    figures.add("warm_every_ratio", every->ratio);
    figures.add("million_ratio", million->ratio);
    figures.add("million_lines", static_cast<double>(million->lines));
    if (millionPeakMiB)
        figures.add("million_peak_mib", *millionPeakMiB);
    figures.addPause(tmp->gapMs, "warm `*.tmp`");
    figures.addPause(every->gapMs, "warm `*.*`");
    figures.addPause(million->gapMs, "3 roots, `*.*`");
    return tmp->countsAgree && every->countsAgree && million->countsAgree ? 0 : 1;
}
