// Times the core search against find(1) over the same tree, warm cache.
// Needs a POSIX system with find on the PATH (see find_runner.h).
//
// Usage: bench_core_vs_find [--runs N] [--core-only] ROOT [PATTERN]
//        bench_core_vs_find [--runs N] --pauses FOLDER
//
// One untimed run of each warms the cache and gives the counts to compare;
// then N timed runs of each alternate, and the medians are compared.
// --core-only runs the search alone, N times after its warm-up, so that a
// profiler attached to this program sees no find in between.
//
// --pauses times what the window would meet inside big folders: the longest
// pause between two event pumps of the real search, and the time from a Stop
// asked for inside a pump to the summary message. It makes, once, FOLDER/wide
// (100,000 files) and FOLDER/long-names (5,000 names of 240 characters).

#include "bench/find_runner.h"
#include "names/wildcard.h"
#include "search/recursive_search.h"
#include "search/window_surface.h"
#include "walk/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kuaisou::bench;

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/// A window that does nothing, so that what is timed is the walk, the
/// matching, the length queries and the result lines. It only counts the lines.
/// A timed one also measures the pauses between event pumps (the summary
/// message counts as one, since its box pumps too) and runs `onPump` in each.
class NullSurface final : public kuaisou::WindowSurface {
public:
    NullSurface(std::string path, std::string pattern, bool timed = false)
        : path_(std::move(path)), pattern_(std::move(pattern)), timed_(timed) {}

    std::int64_t listed() const { return listed_; }
    const std::string &caption() const { return caption_; }
    double longestPauseMs() const { return longestPauseMs_; }
    Clock::time_point messageShown() const { return messageShown_; }
    std::function<void()> onPump;

    std::string pathText() const override { return path_; }
    void setPathText(std::string_view) override {}
    std::string patternText() const override { return pattern_; }
    void setPatternText(std::string_view text) override { pattern_ = text; }

    void clearResults() override {}
    void addResultLine(std::string_view, std::optional<std::size_t>) override { ++listed_; }
    std::int64_t lineCount() const override { return listed_; }
    void selectLine(std::int64_t) override {}
    std::int64_t selectedIndex() const override { return -1; }
    std::string lineText(std::int64_t) const override { return {}; }
    std::optional<std::string> listedPath(std::int64_t) const override { return std::nullopt; }

    bool startEnabled() const override { return startEnabled_; }
    void setStartEnabled(bool enabled) override { startEnabled_ = enabled; }
    bool stopEnabled() const override { return stopEnabled_; }
    void setStopEnabled(bool enabled) override { stopEnabled_ = enabled; }

    void setCaption(std::string_view caption) override {
        if (timed_)
            caption_ = caption;
    }
    void showMessage(std::string_view) override {
        if (timed_) {
            pumped();
            messageShown_ = Clock::now();
        }
    }
    void showNotice(std::string_view) override {}
    void processEvents() override {
        if (!timed_)
            return;
        pumped();
        if (onPump)
            onPump();
        lastPump_ = Clock::now();
    }

    float left(kuaisou::Control) const override { return 0; }
    float top(kuaisou::Control) const override { return 0; }
    float width(kuaisou::Control) const override { return 0; }
    float height(kuaisou::Control) const override { return 0; }
    void setWidth(kuaisou::Control, float) override {}
    void setHeight(kuaisou::Control, float) override {}
    void move(kuaisou::Control, float, float, std::optional<float>, std::optional<float>) override {}
    float screenWidth() const override { return 0; }
    float screenHeight() const override { return 0; }

    void setButtonCaption(kuaisou::Control, std::string_view) override {}
    void appendPathItem(std::string_view) override {}
    void endProgram() override {}

private:
    void pumped();

    std::string path_;
    std::string pattern_;
    std::int64_t listed_ = 0;
    bool timed_;
    std::string caption_;
    std::optional<Clock::time_point> lastPump_;
    double longestPauseMs_ = 0;
    Clock::time_point messageShown_;
    // As the window starts: Start clickable, Stop not.
    bool startEnabled_ = true;
    bool stopEnabled_ = false;
};

void NullSurface::pumped() {
    const Clock::time_point now = Clock::now();
    if (lastPump_)
        longestPauseMs_ = std::max(longestPauseMs_, msBetween(*lastPump_, now));
}

Sample runCore(kuaisou::FileServices &files, const std::string &root, const std::string &pattern) {
    NullSurface surface(root, pattern);
    kuaisou::Search search(surface, files);
    const double cpuBefore = processCpuMs();
    const auto started = std::chrono::steady_clock::now();
    search.startSearch();
    const auto ended = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(ended - started).count(), processCpuMs() - cpuBefore,
            surface.listed()};
}

void printSeries(const char *label, const std::vector<Sample> &samples) {
    std::vector<double> wall, cpu;
    std::printf("%-5s wall ms:", label);
    for (const Sample &s : samples) {
        std::printf(" %.1f", s.wallMs);
        wall.push_back(s.wallMs);
        cpu.push_back(s.cpuMs);
    }
    std::printf("  median %.1f (cpu median %.1f)\n", median(wall), median(cpu));
}

// ---- Pauses inside big folders ----

constexpr int kWideFiles = 100'000;
constexpr int kLongNames = 5'000;
constexpr std::size_t kLongNameLength = 240;
constexpr double kPauseTargetMs = 50;
constexpr double kStopTargetMs = 100;
constexpr double kNameTestTargetUs = 50;

// SplitMix64: the same names on every run and every machine.
std::uint64_t nextRandom(std::uint64_t &state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::string base36(std::uint64_t value, std::size_t width) {
    std::string digits(width, '0');
    for (std::size_t k = width; k-- > 0; value /= 36)
        digits[k] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
    return digits;
}

/// Names as a user's big folder holds them: mixed case, of many lengths, one
/// in eight a *.tmp, some Chinese.
std::vector<std::string> wideNames() {
    static constexpr std::string_view kCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_- ";
    static constexpr const char *kExtensions[] = {"tmp", "txt", "log", "jpg", "TXT", "dat", "cpp", "Tmp2"};
    std::uint64_t state = 0x77696465;
    std::vector<std::string> names;
    for (int i = 0; i < kWideFiles; ++i) {
        std::string name = nextRandom(state) % 25 == 0 ? "文档" : "";
        const std::size_t length = 2 + nextRandom(state) % 20;
        for (std::size_t k = 0; k < length; ++k)
            name += kCharacters[nextRandom(state) % (kCharacters.size() - 1)];
        name += base36(static_cast<std::uint64_t>(i), 4) + "." + kExtensions[nextRandom(state) % 8];
        names.push_back(std::move(name));
    }
    return names;
}

/// 240 characters each, mostly "a", so that a pattern of many "*a" finds much to try.
std::vector<std::string> longNames() {
    std::uint64_t state = 0x6c6f6e67;
    std::vector<std::string> names;
    for (int i = 0; i < kLongNames; ++i) {
        std::string name;
        while (name.size() < kLongNameLength - 10)
            name += "aaab"[nextRandom(state) % 4];
        names.push_back(name + base36(static_cast<std::uint64_t>(i), 6) + ".txt");
    }
    return names;
}

/// Makes `folder` with empty files of these names, unless a run before has
/// made it whole (its marker, a name the search passes over, is written last).
bool makeFolderOf(const std::string &folder, const std::vector<std::string> &names) {
    const std::string marker = folder + "/.complete";
    if (access(marker.c_str(), F_OK) == 0)
        return true;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "bench_core_vs_find: cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
        return false;
    }
    std::printf("making %s (%zu files)\n", folder.c_str(), names.size());
    for (const std::string &name : names) {
        const std::string path = folder + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "bench_core_vs_find: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        close(fd);
    }
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    // A folder changed in the last moments is read again for its match pass;
    // the figures are for one that has been left alone.
    sleep(1);
    return true;
}

/// What one search of `folder` shows: its longest pause, and, when Stop is
/// asked for in the pump `stopWhen` picks, the time from there to the summary.
struct PauseRun {
    double longestPauseMs = 0;
    std::optional<double> stopToSummaryMs;
    std::int64_t listed = 0;
};

PauseRun runPaused(kuaisou::FileServices &files, const std::string &folder, const std::string &pattern,
                   const std::function<bool(const NullSurface &, std::int64_t pumpsInFolder)> &stopWhen) {
    NullSurface surface(folder, pattern, true);
    kuaisou::Search search(surface, files);
    std::int64_t pumpsInFolder = 0;
    std::optional<Clock::time_point> stopAsked;
    surface.onPump = [&] {
        if (surface.caption().find(folder) == std::string::npos)
            return;
        ++pumpsInFolder;
        if (!stopAsked && stopWhen && stopWhen(surface, pumpsInFolder)) {
            search.stopSearch();
            stopAsked = Clock::now();
        }
    };
    search.startSearch();
    PauseRun run{surface.longestPauseMs(), std::nullopt, surface.listed()};
    if (stopAsked)
        run.stopToSummaryMs = msBetween(*stopAsked, surface.messageShown());
    return run;
}

const char *verdict(double value, double target) {
    return value <= target ? "met" : "NOT met";
}

/// Prints the longest pause of whole searches, and Stop to summary for each
/// moment to stop at; returns whether every figure meets its target.
bool reportPauses(
    kuaisou::FileServices &files, const std::string &what, const std::string &folder, const std::string &pattern,
    int runs,
    const std::vector<std::pair<std::string, std::function<bool(const NullSurface &, std::int64_t)>>> &stops) {
    runPaused(files, folder, pattern, nullptr); // warm-up
    std::vector<double> pauses;
    std::int64_t listed = 0;
    for (int i = 0; i < runs; ++i) {
        const PauseRun run = runPaused(files, folder, pattern, nullptr);
        pauses.push_back(run.longestPauseMs);
        listed = run.listed;
    }
    const double worstPause = *std::max_element(pauses.begin(), pauses.end());
    std::printf("%s, pattern of %zu characters%s, %lld listed:\n", what.c_str(), pattern.size(),
                pattern.size() <= 12 ? (" (" + pattern + ")").c_str() : "", static_cast<long long>(listed));
    std::printf("  longest pause between event pumps: median %.1f ms, worst %.1f ms, target <= %.0f ms: %s\n",
                median(pauses), worstPause, kPauseTargetMs, verdict(worstPause, kPauseTargetMs));
    bool met = worstPause <= kPauseTargetMs;
    for (const auto &[moment, stopWhen] : stops) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
            if (const PauseRun run = runPaused(files, folder, pattern, stopWhen); run.stopToSummaryMs)
                times.push_back(*run.stopToSummaryMs);
        if (times.empty()) {
            std::printf("  Stop %s: the search never got there\n", moment.c_str());
            met = false;
            continue;
        }
        const double worst = *std::max_element(times.begin(), times.end());
        std::printf("  Stop %s to the summary: median %.1f ms, worst %.1f ms, target <= %.0f ms: %s\n", moment.c_str(),
                    median(times), worst, kStopTargetMs, verdict(worst, kStopTargetMs));
        met = met && worst <= kStopTargetMs;
    }
    return met;
}

/// `piece` again and again, `length` characters in all (the last piece cut).
std::string repeated(std::string_view piece, std::size_t length) {
    std::string text;
    while (text.size() < length)
        text.append(piece.substr(0, length - text.size()));
    return text;
}

/// The longest time one name's test takes, over patterns chosen to be costly
/// (100,000 characters, runs of 100,000 "?", stars between them) and names of
/// up to 255 bytes chosen to keep them busy. Each pair is timed in batches;
/// the fastest batch counts, the least disturbed by other work on the machine.
bool reportNameTests() {
    constexpr std::size_t kLong = 100'000;
    const std::vector<std::string> patterns = {
        "*" + std::string(10'000, '?') + ".z", // over a folder of 200 such names, once a 2 s call
        std::string(kLong, '?'),
        std::string(kLong - 1, '?') + "b",
        repeated("*?", kLong),
        repeated("?*", kLong - 1) + "b",
        repeated("*a", kLong),
        repeated(".?", kLong),
        repeated("?.", kLong - 1) + "b",
        repeated("*a?", 3 * 128),
        repeated("*??a", kLong),
        repeated("*a*.", kLong),
        repeated("*\u00e9?", kLong),
        repeated("*" + std::string(15, '?') + "a", kLong),
    };
    std::string dotted120 = "n";
    for (int i = 0; i < 120; ++i)
        dotted120 += ".a";
    const std::vector<std::string> names = {
        std::string(255, '.'),   std::string(255, 'a'),   repeated("a.", 255),
        repeated("ab.", 255),    dotted120 + ".z",        std::string(254, 'a') + "b",
        repeated("\u00e9", 254), repeated("\u6587", 255), repeated("\xff.", 255),
    };
    constexpr int kBatches = 5, kPerBatch = 40;
    double worstUs = 0;
    std::string worstPattern;
    std::uint64_t worstSteps = 0;
    std::uint64_t matched = 0;
    for (const std::string &text : patterns) {
        const kuaisou::WildcardPattern pattern(text);
        for (const std::string &name : names) {
            double bestUs = 1e300;
            std::uint64_t steps = 0;
            for (int batch = 0; batch < kBatches; ++batch) {
                const auto begin = Clock::now();
                for (int k = 0; k < kPerBatch; ++k)
                    matched += pattern.matches(name, steps) ? 1 : 0;
                bestUs = std::min(bestUs, msBetween(begin, Clock::now()) * 1000 / kPerBatch);
            }
            if (bestUs > worstUs) {
                worstUs = bestUs;
                worstPattern = text.substr(0, 12);
                worstSteps = steps / (kBatches * kPerBatch);
            }
        }
    }
    std::printf("name tests: %zu costly patterns of up to %zu characters, %zu names of up to 255 bytes:\n",
                patterns.size(), kLong, names.size());
    std::printf("  worst time per name %.2f us (%s..., %llu steps), target <= %.0f us: %s (%llu tests matched)\n",
                worstUs, worstPattern.c_str(), static_cast<unsigned long long>(worstSteps), kNameTestTargetUs,
                verdict(worstUs, kNameTestTargetUs), static_cast<unsigned long long>(matched));
    return worstUs <= kNameTestTargetUs;
}

int runPauses(const std::string &base, int runs) {
    const std::string wide = base + "/wide", longNamed = base + "/long-names";
    if ((mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) || !makeFolderOf(wide, wideNames()) ||
        !makeFolderOf(longNamed, longNames()))
        return 1;
    const auto files = kuaisou::makeReadAheadPlatformFileServices();
    // Halfway through the subfolder pass (one pump for each entry), or once
    // half the listed files are on screen.
    const auto halfWalk = [](std::int64_t entries) {
        return [entries](const NullSurface &, std::int64_t pumps) { return pumps >= entries / 2; };
    };
    const auto halfListed = [](std::int64_t lines) {
        return [lines](const NullSurface &surface, std::int64_t) { return surface.listed() >= lines / 2; };
    };
    bool met = reportNameTests();
    std::printf("pauses: %d runs of each after a warm-up; Stop is asked for inside a pump\n", runs);
    const PauseRun tmp = runPaused(*files, wide + "/", "*.tmp", nullptr);
    met = reportPauses(
              *files, "one folder of 100,000 files", wide + "/", "*.tmp", runs,
              {{"in the subfolder pass", halfWalk(kWideFiles)}, {"in the match pass", halfListed(tmp.listed)}}) &&
          met;
    met = reportPauses(*files, "one folder of 100,000 files", wide + "/", "*.*", runs,
                       {{"in the match pass", halfListed(kWideFiles)}}) &&
          met;
    // "*a*a...*a*b": ten thousand characters, five thousand letters; the
    // search adds "*.*" (no dot).
    std::string costly;
    while (costly.size() < 9'998)
        costly += "*a";
    costly += "*b";
    met = reportPauses(*files, "5,000 names of 240 characters", longNamed + "/", costly, runs,
                       {{"in the subfolder pass", halfWalk(kLongNames)}}) &&
          met;
    // As long, but with few enough letters for a name to hold them all: every
    // name is tried in full, and matches.
    std::string starry;
    for (int i = 0; i < 119; ++i)
        starry += "*a";
    starry += std::string(10'000 - starry.size() - 2, '*') + "*b";
    met = reportPauses(
              *files, "5,000 names of 240 characters", longNamed + "/", starry, runs,
              {{"in the subfolder pass", halfWalk(kLongNames)}, {"in the match pass", halfListed(kLongNames)}}) &&
          met;
    return met ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: bench_core_vs_find [--runs N] [--core-only] ROOT [PATTERN]   (PATTERN defaults to "
                         "*.tmp)\n       bench_core_vs_find [--runs N] --pauses FOLDER\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    // The share helpers of the services' workers are this program, started again.
    if (const std::optional<int> status = kuaisou::runPlatformHelper(argc, argv))
        return *status;
    int runs = 5;
    bool coreOnly = false;
    std::optional<std::string> pauses;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (argument.rfind("--runs=", 0) == 0) {
            runs = std::atoi(argument.c_str() + 7);
        } else if (argument == "--pauses" && i + 1 < argc) {
            pauses = argv[++i];
        } else if (argument == "--core-only") {
            coreOnly = true;
        } else if (argument.rfind("--", 0) == 0) {
            return usage();
        } else {
            positional.push_back(argument);
        }
    }
    if (pauses && runs >= 1 && positional.empty() && !coreOnly)
        return runPauses(*pauses, runs);
    if (runs < 1 || pauses || positional.empty() || positional.size() > 2)
        return usage();
    const std::string root = positional[0];
    const std::string pattern = positional.size() > 1 ? positional[1] : "*.tmp";
    if (!usableRoot(root)) {
        std::fprintf(stderr, "bench_core_vs_find: ROOT must not be empty, hold a space or begin with '-'\n");
        return 2;
    }
    std::printf("root %s, pattern %s, %d timed runs %s\n", root.c_str(), pattern.c_str(), runs,
                coreOnly ? "of the core alone, after one warm-up run"
                         : "of each, alternating, after one warm-up run of each");
    if (pattern.find('.') == std::string::npos)
        std::printf("note: the search extends a pattern without a dot by \"*.*\"; the counts may then differ\n");

    const auto files = kuaisou::makeReadAheadPlatformFileServices();

    // Warm-up: fills the cache and gives the counts to compare.
    const Sample coreWarm = runCore(*files, root, pattern);
    if (coreOnly) {
        std::vector<Sample> core;
        for (int i = 0; i < runs; ++i)
            core.push_back(runCore(*files, root, pattern));
        std::printf("core listed %lld files\n", static_cast<long long>(coreWarm.count));
        printSeries("core", core);
        return 0;
    }
    const std::optional<Sample> findWarm = runFind(root, pattern, true);
    if (!findWarm)
        return 1;
    const bool countsMatch = coreWarm.count == findWarm->count;
    std::printf("core listed %lld files, find printed %lld lines: %s\n", static_cast<long long>(coreWarm.count),
                static_cast<long long>(findWarm->count), countsMatch ? "counts match" : "COUNTS DIFFER");

    std::vector<Sample> core, find;
    for (int i = 0; i < runs; ++i) {
        // Alternating which goes first keeps any drift from favouring one side.
        for (int k = 0; k < 2; ++k) {
            if ((i + k) % 2 == 0) {
                core.push_back(runCore(*files, root, pattern));
            } else {
                const std::optional<Sample> sample = runFind(root, pattern, false);
                if (!sample)
                    return 1;
                find.push_back(*sample);
            }
        }
    }
    printSeries("core", core);
    printSeries("find", find);

    const std::vector<double> coreWall = wallTimes(core), findWall = wallTimes(find);
    // Each round runs the two back to back, so the ratio within a round is
    // little affected by a load that comes and goes on the machine.
    std::vector<double> roundRatios;
    for (int i = 0; i < runs; ++i)
        roundRatios.push_back(coreWall[static_cast<std::size_t>(i)] / findWall[static_cast<std::size_t>(i)]);
    const double ratio = median(coreWall) / median(findWall);
    std::printf("ratio core/find (median wall time): %.2fx, target <= 1.00x: %s\n", ratio,
                ratio <= 1.0 ? "met" : "NOT met");
    std::printf("median of the ratios within each round: %.2fx\n", median(roundRatios));
    // CPU time leaves out the time spent waiting for a busy machine's CPU.
    std::printf("ratio core/find (median cpu time): %.2fx\n", median(cpuTimes(core)) / median(cpuTimes(find)));
    return countsMatch ? 0 : 1;
}
