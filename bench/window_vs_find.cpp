// Times the whole program against find(1): the real window, its Start
// clicked, until the summary box is mapped. Warm cache. On an X server (the
// xcb platform, as run_window_bench.sh runs it on Xvfb) Start and Stop are
// clicked as a user clicks them, by xdotool through the server; on another
// platform (offscreen) by a call. Needs a POSIX system with find on the PATH
// (see find_runner.h) and Linux's /proc for the resident memory and for the
// X server's CPU time (its process id in KUAISOU_BENCH_XSERVER_PID).
//
// Usage: bench_window_vs_find [--runs N] [--cold | --slow-share | --hung] [--window-only PATTERN [--roots K]]
//                             [--launch-only] [TREE]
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

#include "app/qt/program.h"
#include "bench/bare_walk.h"
#include "bench/find_runner.h"
#include "walk/read_ahead.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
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

// Warm: the second core reads while the window's thread lists.
constexpr double kTmpRatioTarget = 0.6;
constexpr double kEveryFileRatioTarget = 0.8;
constexpr double kPauseTargetMs = 35;
constexpr double kStopTargetMs = 50;
constexpr double kPeakRssTargetMiB = 200;
constexpr double kLaunchTargetMs = 300;
// The tree three times over.
constexpr double kMillionRatioTarget = 0.9;
constexpr double kMillionPauseTargetMs = 50;
constexpr double kMillionPeakTargetMiB = 160;
// With the caches emptied before every run.
constexpr double kColdTmpRatioTarget = 0.6;
constexpr double kColdEveryFileRatioTarget = 0.7;
// On a share that takes 25 ms for every call.
constexpr double kSlowShareRatioTarget = 0.5;
constexpr double kSlowShareStopTargetMs = 100;
// With a folder that does not answer in the searched root.
constexpr double kHungStopAfterMs = 1000;
constexpr double kHungStopTargetMs = 100;

/// What the files are like when the programs run.
enum class Conditions {
    Warm,      // in the cache, from the run before
    Cold,      // the caches emptied before every timed run
    SlowShare, // on a share where every call is slow
    Hung,      // on a share with a folder that does not answer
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
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!(window_->windowHandle() && window_->windowHandle()->isExposed()) && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        realClicks_ = QGuiApplication::platformName() == QLatin1String("xcb");
    }

    /// The folder (or folders) the next searches are of.
    void setRoot(std::string root) { root_ = std::move(root); }

    /// Whether Start and Stop are clicked through the X server.
    bool realClicks() const { return realClicks_; }

    bool ready() const { return start_ && stop_ && window_->windowHandle() && window_->windowHandle()->isExposed(); }

    /// Sets the two boxes as the user would leave them (the tree `roots` times
    /// over in the path box), clicks Start and returns once the summary box
    /// has been closed. The clock runs from the click's release to the
    /// summary box mapped. With `stopAfterMs`, Stop is clicked that long after
    /// Start, from another thread, so that the click waits in the queue for
    /// the next turn of the event loop as a user's click does.
    WindowRun search(const std::string &pattern, std::optional<double> stopAfterMs = std::nullopt, int roots = 1) {
        std::string path = root_;
        for (int i = 1; i < roots; ++i)
            path += " " + root_;
        window_->setPathText(path);
        window_->setPatternText(pattern);
        QCoreApplication::processEvents();

        SummaryWatch watch;
        PumpGaps gaps;
        std::atomic<bool> searchOver{false};
        std::optional<Clock::time_point> stopClickedAt;
        std::optional<pid_t> stopClicker;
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
                if (searchOver)
                    return;
                stopClickedAt = Clock::now();
                if (realClicks_)
                    stopClicker = clickOnScreen(stopCenter_);
                else
                    QMetaObject::invokeMethod(stop_, &QAbstractButton::click, Qt::QueuedConnection);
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
    std::optional<double> fdSizesMs;    // median wall time of fd reading each file's size
    std::optional<double> bareMs;       // median wall time of the bare walk (bench/bare_walk.h)
    bool countsAgree = true;
};

/// Times the window against find on the tree `roots` times over, and fd
/// beside them on one root; with Conditions::Cold each timed run starts with
/// the caches emptied.
std::optional<PatternResult> comparePattern(WindowBench &bench, const std::string &root, const std::string &pattern,
                                            int runs, Conditions conditions, int roots = 1) {
    const std::vector<std::string> findRoots(static_cast<std::size_t>(roots), root);
    if (roots > 1)
        std::printf("\npattern %s, the tree %d times over\n", pattern.c_str(), roots);
    else
        std::printf("\npattern %s\n", pattern.c_str());
    const WindowRun warm = bench.search(pattern, std::nullopt, roots);
    const std::optional<Sample> findWarm = runFind(findRoots, pattern, true);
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

    bool withFd = roots == 1;
    if (withFd) {
        const std::optional<Sample> fdWarm = runFd(findRoots, pattern, FdSizes::NamesOnly, true);
        const std::optional<Sample> fdSizesWarm = runFd(findRoots, pattern, FdSizes::Read, true);
        withFd = fdWarm && fdSizesWarm;
        if (withFd)
            std::printf("  fd -u -j8 -g printed %lld names, with -S +0b %lld (files only)\n",
                        static_cast<long long>(fdWarm->count), static_cast<long long>(fdSizesWarm->count));
        else
            std::printf("  fd is not timed: fd-find is not installed or failed\n");
    }

    // The floor: what reading the tree costs with nothing else done (one root only).
    bool withBare = roots == 1;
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
                const std::optional<Sample> sample = runFind(findRoots, pattern, false);
                if (!sample)
                    return std::nullopt;
                find.push_back(*sample);
            }
        }
        for (const FdSizes sizes : {FdSizes::NamesOnly, FdSizes::Read}) {
            if (!withFd)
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
    std::vector<double> windowWall, windowCpu, gaps, ratios, xServerCpu;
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
        printTimes("fd -S", wallTimes(fdSizes));
        result.fdMs = median(wallTimes(fd));
        result.fdSizesMs = median(wallTimes(fdSizes));
        std::printf("  fd / find (medians): names only %.2fx, sizes read %.2fx\n", *result.fdMs / result.findMs,
                    *result.fdSizesMs / result.findMs);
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
    std::fprintf(stderr,
                 "usage: bench_window_vs_find [--runs N] [--cold | --slow-share | --hung] [--window-only PATTERN "
                 "[--roots K]] [--launch-only] [TREE]\n");
    return 2;
}

void row(const char *figure, double value, const char *unit, double target) {
    std::printf("%-44s %8.2f%-4s <= %6.2f%-4s %s\n", figure, value, unit, target, unit, verdict(value <= target));
}

/// fd's figures beside find's, which have no target.
void fdRows(const char *pattern, const PatternResult &result) {
    if (!result.fdMs || !result.fdSizesMs)
        return;
    std::printf("%-44s %8.2fx   (fd -u -j8, names only)\n", (std::string(pattern) + " fd / find").c_str(),
                *result.fdMs / result.findMs);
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
/// (`tmp`) and *.* (`every`), and on the slow share the Stop click.
int reportUnderConditions(WindowBench &bench, const PatternResult &tmp, const PatternResult &every, int runs,
                          Conditions conditions) {
    std::optional<double> stopMs;
    if (conditions == Conditions::SlowShare && !(stopMs = stopToSummaryMs(bench, every, runs)))
        return 1;
    const bool cold = conditions == Conditions::Cold;
    std::printf("\n%-44s %12s %14s %s\n", "figure (medians)", "value", "target", "verdict");
    row(cold ? "cold *.tmp window / find (rounds' median)" : "slow share *.tmp window / find", tmp.ratio, "x",
        cold ? kColdTmpRatioTarget : kSlowShareRatioTarget);
    row(cold ? "cold *.* window / find (rounds' median)" : "slow share *.* window / find", every.ratio, "x",
        cold ? kColdEveryFileRatioTarget : kSlowShareRatioTarget);
    if (stopMs)
        row("slow share Stop click to summary box", *stopMs, " ms", kSlowShareStopTargetMs);
    std::printf("%-44s %8.2f ms / %.2f ms   (no target)\n", "longest pause between event pumps, *.tmp / *.*", tmp.gapMs,
                every.gapMs);
    fdRows("*.tmp", tmp);
    bareRow("*.tmp", tmp);
    fdRows("*.*", every);
    bareRow("*.*", every);
    std::printf("(platform %s, clicks %s; %d runs of each; %s)\n", qPrintable(QGuiApplication::platformName()),
                bench.realClicks() ? "through the X server" : "by calls", runs,
                cold ? "the caches emptied before every timed run" : "every call to the share slow");
    return tmp.countsAgree && every.countsAgree ? 0 : 1;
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
    row("hung folder: longest pause between pumps", median(gaps), " ms", kPauseTargetMs);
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

    int runs = 5;
    int roots = 1;
    Conditions conditions = Conditions::Warm;
    std::optional<std::string> windowOnly;
    bool launchOnly = false;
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
        else if (argument.rfind("--", 0) == 0)
            return usage();
        else
            positional.push_back(argument);
    }
    if (runs < 1 || roots < 1 || positional.size() > 1 || (windowOnly && conditions != Conditions::Warm))
        return usage();
    if (conditions == Conditions::Cold && geteuid() != 0) {
        std::fprintf(stderr, "bench_window_vs_find: --cold empties the kernel's caches before every run, which only "
                             "root may do; run it as root\n");
        return 2;
    }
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
    if (!launches.empty())
        printTimes("launch", launches);
    const std::optional<PatternResult> tmp = comparePattern(bench, root, "*.tmp", runs, conditions);
    if (!tmp)
        return 1;
    const std::optional<PatternResult> every = comparePattern(bench, root, "*.*", runs, conditions);
    if (!every)
        return 1;
    if (conditions != Conditions::Warm)
        return reportUnderConditions(bench, *tmp, *every, runs, conditions);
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
    row("3 roots, *.*: longest pause, start to summary", million->gapMs, " ms", kMillionPauseTargetMs);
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
    return tmp->countsAgree && every->countsAgree && million->countsAgree ? 0 : 1;
}
