#pragma once

#include <cstdint>
#include <string>

namespace kuaisou {

/// The state of the current search, held for the program's lifetime and reset
/// by each Start. Nothing clears it when a search ends, so it keeps that
/// search's totals until the next Start. The count is 64-bit, so it never
/// stops counting (docs/decisions.md, D3).
struct SearchState {
    std::int64_t fileCount = 0; ///< files listed so far
    double totalBytes = 0;      ///< sum of their lengths (exact below 2^53)
    bool stopRequested = false; ///< set by Stop, tested after each event pump
    std::string rootPath;       ///< the root being searched, ending in the folder separator
    std::string pattern;        ///< the trimmed pattern used for the current root
};

} // namespace kuaisou
