#pragma once
// How a thread stands against the others of the process: what the walker's
// workers use to run a little behind the window's thread, and to share its
// lock at little cost.

#include <mutex>

namespace kuaisou {

/// The calling thread's nice value (0 where the platform has none).
int niceOfThisThread();

/// Puts the calling thread `by` nice levels behind a thread of nice value
/// `windowNice` (at most 19), where the platform's priorities are
/// proportional (Linux); nothing where they are strict (Windows), so that
/// nothing else on the system can starve the thread.
void runBehind(int windowNice, int by);

/// Makes `mutex`, not in use yet, one that a thread finding it taken spins on
/// a little before it sleeps, where the C library offers that (glibc): a lock
/// held for a microsecond or two at a time by five threads, once or twice per
/// folder, otherwise costs a wake-up on each side thousands of times a search.
void spinBeforeSleeping(std::mutex &mutex);

} // namespace kuaisou
