#pragma once
// What the benchmarks share: timing find(1) and fd over a tree, the process's
// own CPU time, emptying the kernel's caches, and the median of a series.
// Needs a POSIX system with find on the PATH (posix_spawnp, wait4); fd is
// optional (Debian's fd-find names it fdfind).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kuaisou::bench {

/// One timed run: wall time, CPU time (user + system) and what it listed.
struct Sample {
    double wallMs = 0;
    double cpuMs = 0;
    std::int64_t count = 0;
};

/// The CPU time (user + system) this process has used so far, in ms.
double processCpuMs();

/// Whether find may meet folders it cannot read, as an ordinary user's run
/// over a tree with unreadable folders does: then its complaints go to
/// /dev/null and its status 1, which says that some folder was unreadable,
/// counts as a run that worked.
enum class Denials { Fail, Expected };

/// Runs `find ROOT -name PATTERN -printf '%p %s\n'` with its output into
/// /dev/null, or with `countLines` into a pipe whose lines are counted, and
/// returns the child's times; nothing when it could not be started or failed
/// (the reason is written to stderr).
std::optional<Sample> runFind(const std::string &root, const std::string &pattern, bool countLines);
/// The same over several roots in one run of find: `find ROOT1 ROOT2 ... -name ...`.
std::optional<Sample> runFind(const std::vector<std::string> &roots, const std::string &pattern, bool countLines,
                              Denials denials = Denials::Fail);

/// How fd is run beside find: the names alone, or with each match's size read
/// (`-S +0b` keeps every file of any size, so fd asks each one's size as find's
/// `-printf %s` and the window do; folders are left out, as the window leaves
/// them out).
enum class FdSizes { NamesOnly, Read };

/// Runs `fd -u -j8 -g PATTERN ROOT...` (every file, hidden and ignored ones
/// too, eight threads; with FdSizes::Read also `-S +0b`) as runFind runs
/// find; nothing when fd is not installed or failed.
std::optional<Sample> runFd(const std::vector<std::string> &roots, const std::string &pattern, FdSizes sizes,
                            bool countLines);

/// Writes what is pending to disk and empties the kernel's page, folder and
/// inode caches, so the next run reads the disk (root only). False, with the
/// reason on stderr, when that could not be done.
bool dropCaches();

double median(std::vector<double> values);

/// The wall times, or the CPU times, of a series.
std::vector<double> wallTimes(const std::vector<Sample> &samples);
std::vector<double> cpuTimes(const std::vector<Sample> &samples);

/// Whether `root` can be handed to both the search (whose roots are a
/// space-separated list) and find (which would take a leading "-" for an option).
bool usableRoot(const std::string &root);

} // namespace kuaisou::bench
