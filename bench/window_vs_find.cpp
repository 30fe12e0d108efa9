// Times the whole program against find(1): the real window on the offscreen
// platform, its Start clicked, until the summary box appears. Warm cache.
// Needs a POSIX system with find on the PATH (see find_runner.h) and Linux's
// /proc for the resident memory.
//
// Usage: bench_window_vs_find [--runs N] [--window-only PATTERN [--roots K]] [TREE]
//
// TREE defaults to /tmp/kuaisou-bench-tree (made by bench_make_tree). For
// each of the patterns *.tmp and *.* one untimed run of each side warms the
// cache and gives the counts; then N rounds run the window and find back to
// back, alternating which goes first. Besides the times it reports the
// longest pause of the event loop during a search, the time from a Stop click
// to the summary box, the peak resident memory after the *.* searches and the
// time from launching the program to its window being shown, each against
// its target, and then one search of the tree three times over (more than a
// million lines). --window-only runs the window alone on one pattern, N times
// after a warm-up, so that a profiler attached sees no find in between; with
// --roots, on the tree K times over.

#include "app/qt/program.h"
#include "bench/find_runner.h"
#include "platform/file_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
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
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace kuaisou::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTmpRatioTarget = 1.2;
constexpr double kEveryFileRatioTarget = 1.5;
constexpr double kPauseTargetMs = 50;
constexpr double kStopTargetMs = 100;
constexpr double kPeakRssTargetMiB = 200;
constexpr double kLaunchTargetMs = 300;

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
    const auto files = kuaisou::makePlatformFileServices();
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

// Searches in the window -----------------------------------------------------

/// What one search by a click on Start gave.
struct WindowRun {
    double wallMs = 0;          // click on Start to the summary box shown
    double cpuMs = 0;           // the process's CPU time, click to summary closed
    double longestGapMs = 0;    // the longest time the event loop did not run
    double longestGapEndMs = 0; // when that pause ended, counted from the click
    std::int64_t lines = 0;
    std::optional<double> stopToSummaryMs; // a run stopped part-way
};

/// Watches the application for the summary box: notes when it is shown and
/// clicks its OK button, from the box's own event loop, as the user would.
class SummaryWatch : public QObject {
public:
    SummaryWatch() { qApp->installEventFilter(this); }
    ~SummaryWatch() override { qApp->removeEventFilter(this); }

    std::optional<Clock::time_point> shownAt;

protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() == QEvent::Show && !shownAt) {
            if (auto *box = qobject_cast<QMessageBox *>(object)) {
                shownAt = Clock::now();
                QMetaObject::invokeMethod(box->button(QMessageBox::Ok), &QAbstractButton::click, Qt::QueuedConnection);
            }
        }
        return false;
    }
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
        : root_(root), files_(kuaisou::makePlatformFileServices()), window_(kuaisou::showMainWindow(*files_)) {
        start_ = window_->findChild<QPushButton *>(QStringLiteral("Command1"));
        stop_ = window_->findChild<QPushButton *>(QStringLiteral("Command2"));
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!(window_->windowHandle() && window_->windowHandle()->isExposed()) && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    bool ready() const { return start_ && stop_ && window_->windowHandle() && window_->windowHandle()->isExposed(); }

    /// Sets the two boxes as the user would leave them (the tree `roots` times
    /// over in the path box), clicks Start and returns once the summary box
    /// has been closed. With `stopAfterMs`, Stop is clicked that long after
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
        std::thread stopper;
        const double cpuBefore = processCpuMs();
        const auto started = Clock::now();
        if (stopAfterMs) {
            stopper = std::thread([&, delay = *stopAfterMs] {
                const auto due = started + std::chrono::microseconds(static_cast<long long>(delay * 1000));
                while (Clock::now() < due && !searchOver)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (searchOver)
                    return;
                stopClickedAt = Clock::now();
                QMetaObject::invokeMethod(stop_, &QAbstractButton::click, Qt::QueuedConnection);
            });
        }
        gaps.start();
        start_->click();
        const double cpuAfter = processCpuMs();
        searchOver = true;
        if (stopper.joinable())
            stopper.join();

        WindowRun run;
        const auto shown = watch.shownAt.value_or(Clock::now());
        gaps.stop(shown);
        run.wallMs = msBetween(started, shown);
        run.cpuMs = cpuAfter - cpuBefore;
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
    double ratio = 0;    // median of the within-round ratios of wall times
    double gapMs = 0;    // median over runs of each run's longest pause
    double windowMs = 0; // median wall time of the window
    bool countsAgree = true;
};

std::optional<PatternResult> comparePattern(WindowBench &bench, const std::string &root, const std::string &pattern,
                                            int runs) {
    std::printf("\npattern %s\n", pattern.c_str());
    const WindowRun warm = bench.search(pattern);
    const std::optional<Sample> findWarm = runFind(root, pattern, true);
    if (!findWarm)
        return std::nullopt;
    PatternResult result;
    // find's *.* wants a dot in the name; the window's *.* matches every name.
    result.countsAgree = pattern == "*.*" ? warm.lines >= findWarm->count : warm.lines == findWarm->count;
    std::printf("  the window listed %lld files, find printed %lld lines%s\n", static_cast<long long>(warm.lines),
                static_cast<long long>(findWarm->count),
                pattern == "*.*"     ? " (find's *.* needs a dot in the name, the window's matches every name)"
                : result.countsAgree ? ""
                                     : ": COUNTS DIFFER");

    std::vector<WindowRun> window;
    std::vector<Sample> find;
    for (int i = 0; i < runs; ++i) {
        // Alternating which goes first keeps any drift from favouring one side.
        for (int k = 0; k < 2; ++k) {
            if ((i + k) % 2 == 0) {
                window.push_back(bench.search(pattern));
            } else {
                const std::optional<Sample> sample = runFind(root, pattern, false);
                if (!sample)
                    return std::nullopt;
                find.push_back(*sample);
            }
        }
    }
    std::vector<double> windowWall, windowCpu, gaps, ratios;
    for (const WindowRun &r : window) {
        windowWall.push_back(r.wallMs);
        windowCpu.push_back(r.cpuMs);
        gaps.push_back(r.longestGapMs);
    }
    const std::vector<double> findWall = wallTimes(find);
    // Each round runs the two back to back, so the ratio within a round is
    // little affected by a load that comes and goes on the machine.
    for (std::size_t i = 0; i < window.size(); ++i)
        ratios.push_back(windowWall[i] / findWall[i]);
    printTimes("window", windowWall);
    printTimes("find", findWall);
    std::printf("  cpu ms: window median %.1f, find median %.1f\n", median(windowCpu), median(cpuTimes(find)));
    result.ratio = median(ratios);
    result.gapMs = median(gaps);
    result.windowMs = median(windowWall);
    std::printf("  ratio window/find: median of the rounds' ratios %.2fx, of the median times %.2fx, of the median "
                "cpu times %.2fx\n",
                result.ratio, median(windowWall) / median(findWall), median(windowCpu) / median(cpuTimes(find)));
    printTimes("longest pause", gaps);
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
    std::fprintf(stderr, "usage: bench_window_vs_find [--runs N] [--window-only PATTERN [--roots K]] [TREE]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    standardMessages = qInstallMessageHandler(quietMessages);
    if (argc == 3 && std::strcmp(argv[1], "--launch-probe") == 0)
        return launchProbe(argv[0], std::atoi(argv[2]));

    int runs = 5;
    int roots = 1;
    std::optional<std::string> windowOnly;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (argument == "--window-only" && i + 1 < argc)
            windowOnly = argv[++i];
        else if (argument == "--roots" && i + 1 < argc)
            roots = std::atoi(argv[++i]);
        else if (argument.rfind("--", 0) == 0)
            return usage();
        else
            positional.push_back(argument);
    }
    if (runs < 1 || roots < 1 || positional.size() > 1)
        return usage();
    const std::string root = positional.empty() ? "/tmp/kuaisou-bench-tree" : positional[0];
    if (!usableRoot(root)) {
        std::fprintf(stderr, "bench_window_vs_find: TREE must not be empty, hold a space or begin with '-'\n");
        return 2;
    }
    // The real window, without a display; the caller may choose another platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // Launching first, while this process holds no window of its own.
    std::vector<double> launches;
    if (!windowOnly) {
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

    QApplication app(argc, argv);
    kuaisou::setUpApplication();
    WindowBench bench(root);
    if (!bench.ready()) {
        std::fprintf(stderr, "bench_window_vs_find: the window was never shown\n");
        return 1;
    }
    std::printf("tree %s, platform %s, %d timed runs of each, warm cache\n", root.c_str(),
                qPrintable(QGuiApplication::platformName()), runs);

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

    printTimes("launch", launches);
    const std::optional<PatternResult> tmp = comparePattern(bench, root, "*.tmp", runs);
    if (!tmp)
        return 1;
    const std::optional<PatternResult> every = comparePattern(bench, root, "*.*", runs);
    if (!every)
        return 1;
    const std::optional<double> peakMiB = peakResidentMiB();

    // Stop part-way through a *.* search, so that the walk is deep in the tree.
    std::printf("\nStop clicked %.0f ms into a *.* search\n", every->windowMs * 0.4);
    std::vector<double> stops;
    for (int i = 0; i < runs; ++i) {
        const WindowRun run = bench.search("*.*", every->windowMs * 0.4);
        if (!run.stopToSummaryMs) {
            std::fprintf(stderr, "bench_window_vs_find: the search ended before Stop was clicked\n");
            return 1;
        }
        stops.push_back(*run.stopToSummaryMs);
    }
    printTimes("stop", stops);

    // Beyond the targets: the tree three times over, more than a million lines.
    const WindowRun million = bench.search("*.*", std::nullopt, 3);
    const std::optional<double> millionPeakMiB = peakResidentMiB();
    std::printf("\nthe tree three times over, *.*: %lld lines in %.0f ms, longest pause %.1f ms, peak resident "
                "memory %.1f MiB\n",
                static_cast<long long>(million.lines), million.wallMs, million.longestGapMs,
                millionPeakMiB.value_or(0));

    const double launchMs = median(launches), stopMs = median(stops);
    const double gapMs = std::max(tmp->gapMs, every->gapMs);
    std::printf("\nfigure                                   value       target      verdict\n");
    std::printf("*.tmp time, window/find (rounds' median)  %6.2fx     <= %.1fx     %s\n", tmp->ratio, kTmpRatioTarget,
                verdict(tmp->ratio <= kTmpRatioTarget));
    std::printf("*.* time, window/find (rounds' median)    %6.2fx     <= %.1fx     %s\n", every->ratio,
                kEveryFileRatioTarget, verdict(every->ratio <= kEveryFileRatioTarget));
    std::printf("longest pause between event pumps        %6.1f ms   <= %.0f ms    %s  (*.tmp %.1f, *.* %.1f)\n", gapMs,
                kPauseTargetMs, verdict(gapMs <= kPauseTargetMs), tmp->gapMs, every->gapMs);
    std::printf("Stop click to summary box                %6.1f ms   <= %.0f ms   %s\n", stopMs, kStopTargetMs,
                verdict(stopMs <= kStopTargetMs));
    if (peakMiB)
        std::printf("peak resident memory after *.*           %6.1f MiB  <= %.0f MiB  %s\n", *peakMiB,
                    kPeakRssTargetMiB, verdict(*peakMiB <= kPeakRssTargetMiB));
    else
        std::printf("peak resident memory after *.*           unknown (no /proc/self/status)\n");
    std::printf("launch to window shown                   %6.1f ms   <= %.0f ms   %s\n", launchMs, kLaunchTargetMs,
                verdict(launchMs <= kLaunchTargetMs));
    std::printf("(times are medians of %d runs; the pause is the larger of the two patterns' medians)\n", runs);
    return tmp->countsAgree && every->countsAgree ? 0 : 1;
}
