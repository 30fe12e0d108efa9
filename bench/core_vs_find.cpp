// Times the core search against find(1) over the same tree, warm cache.
// Needs a POSIX system with find on the PATH (see find_runner.h).
//
// Usage: bench_core_vs_find [--runs N] [--core-only] ROOT [PATTERN]
//
// One untimed run of each warms the cache and gives the counts to compare;
// then N timed runs of each alternate, and the medians are compared.
// --core-only runs the search alone, N times after its warm-up, so that a
// profiler attached to this program sees no find in between.

#include "bench/find_runner.h"
#include "platform/file_services.h"
#include "search/recursive_search.h"
#include "search/window_surface.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace kuaisou::bench;

namespace {

/// A window that does nothing, so that what is timed is the walk, the
/// matching, the length queries and the result lines. It only counts the lines.
class NullSurface final : public kuaisou::WindowSurface {
public:
    NullSurface(std::string path, std::string pattern) : path_(std::move(path)), pattern_(std::move(pattern)) {}

    std::int64_t listed() const { return listed_; }

    std::string pathText() const override { return path_; }
    void setPathText(std::string_view) override {}
    std::string patternText() const override { return pattern_; }
    void setPatternText(std::string_view) override {}

    void clearResults() override {}
    void addResultLine(std::string_view) override { ++listed_; }
    std::int64_t lineCount() const override { return listed_; }
    void selectLine(std::int64_t) override {}
    std::int64_t selectedIndex() const override { return -1; }
    std::string lineText(std::int64_t) const override { return {}; }

    bool startEnabled() const override { return startEnabled_; }
    void setStartEnabled(bool enabled) override { startEnabled_ = enabled; }
    bool stopEnabled() const override { return stopEnabled_; }
    void setStopEnabled(bool enabled) override { stopEnabled_ = enabled; }

    void setCaption(std::string_view) override {}
    void showMessage(std::string_view) override {}
    void showNotice(std::string_view) override {}
    void processEvents() override {}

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
    std::string path_;
    std::string pattern_;
    std::int64_t listed_ = 0;
    // As the window starts: Start clickable, Stop not.
    bool startEnabled_ = true;
    bool stopEnabled_ = false;
};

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

int usage() {
    std::fprintf(stderr, "usage: bench_core_vs_find [--runs N] [--core-only] ROOT [PATTERN]   (PATTERN defaults to "
                         "*.tmp)\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    int runs = 5;
    bool coreOnly = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (argument.rfind("--runs=", 0) == 0) {
            runs = std::atoi(argument.c_str() + 7);
        } else if (argument == "--core-only") {
            coreOnly = true;
        } else if (argument.rfind("--", 0) == 0) {
            return usage();
        } else {
            positional.push_back(argument);
        }
    }
    if (runs < 1 || positional.empty() || positional.size() > 2)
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

    const auto files = kuaisou::makePlatformFileServices();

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
