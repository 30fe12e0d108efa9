#pragma once
// How a thread stands against the others of the process: what the walker's
// workers use to run a little behind the window's thread.

namespace kuaisou {

/// The calling thread's nice value (0 where the platform has none).
int niceOfThisThread();

/// Puts the calling thread `by` nice levels behind a thread of nice value
/// `windowNice` (at most 19), where the platform's priorities are
/// proportional (Linux); nothing where they are strict (Windows), so that
/// nothing else on the system can starve the thread.
void runBehind(int windowNice, int by);

} // namespace kuaisou
