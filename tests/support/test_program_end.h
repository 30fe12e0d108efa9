#pragma once
// How a test suite's program ends once its tests have run.
//
// The read-ahead services never join a worker: a worker asked to end leaves
// on its own, and may still be on its way out (running its thread's
// destructors) when the last test returns. On Windows (MinGW's threads) a
// thread on its way out and the process's exit code, which deletes the same
// thread-storage keys, can each wait for a lock the other holds, for ever:
// the suite's program then hangs after every test passed, now and then. So
// there the program ends as the program itself does when its window closes:
// at once, with its status, after its output is written, running no exit
// code. Elsewhere it returns the status from main.

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kuaisou::testing {

inline int endTestProgram(int status) {
#ifdef _WIN32
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    return status;
}

} // namespace kuaisou::testing
