#pragma once
// The least a search of a tree in the cache can cost on this machine: a walk
// with no order, no find records, no window and no result lines, as the
// benchmarks' floor beside find and fd (on a cold cache it is no floor: its
// few threads keep fewer reads in flight than the program's workers). One thread per core takes folders from a shared
// stack (depth first, in no particular order), reads each with getdents64
// into a buffer of its own, descends into every subfolder (by the entry's
// type, asking the file system only when it gives none), and reads the
// length of every other entry whose name matches the pattern (fnmatch,
// case-insensitive). It keeps nothing but the count and the total.

#include "bench/find_runner.h"

#include <optional>
#include <string>
#include <vector>

namespace kuaisou::bench {

/// Walks `roots` as above, with at least two threads, and returns the wall
/// time, this process's CPU time meanwhile and how many files matched;
/// nothing when a root cannot be opened.
std::optional<Sample> runBareWalk(const std::vector<std::string> &roots, const std::string &pattern);

} // namespace kuaisou::bench
