#pragma once
// The checks of the Windows test programs that need no test framework (the
// end-to-end driver, the resource probe): each check prints one line, "ok"
// or "FAIL" and what it checked, and the program's status tells whether any
// failed.

#include <windows.h>

#include <cstdio>
#include <string>

namespace kuaisou::testing {

inline std::string utf8(const std::wstring &text) {
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

/// How many checks have failed so far.
inline int &failedChecks() {
    static int failed = 0;
    return failed;
}

inline bool check(bool ok, const std::string &what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failedChecks();
    return ok;
}

/// Prints the tally; the program's exit status: 0 when every check passed.
inline int checksPassed() {
    std::printf("%s: %d check(s) failed\n", failedChecks() == 0 ? "PASS" : "FAIL", failedChecks());
    return failedChecks() == 0 ? 0 : 1;
}

} // namespace kuaisou::testing
