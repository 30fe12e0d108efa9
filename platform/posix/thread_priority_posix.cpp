// POSIX: a thread's nice value is its own on Linux (a thread id is a process
// id to setpriority); elsewhere the whole process's, so nothing is changed.
#include "platform/thread_priority.h"

#include <algorithm>
#include <cerrno>
#if defined(__GLIBC__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace kuaisou {

int niceOfThisThread() {
#if defined(__linux__)
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno == 0 ? nice : 0;
#else
    return 0;
#endif
}

void runBehind([[maybe_unused]] int windowNice, [[maybe_unused]] int by) {
#if defined(__linux__)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(windowNice + by, 19));
#endif
}

void spinBeforeSleeping([[maybe_unused]] std::mutex &mutex) {
#if defined(__GLIBC__)
    pthread_mutexattr_t adaptive;
    if (pthread_mutexattr_init(&adaptive) != 0)
        return;
    // Made anew with the attribute; on any failure it stays a plain mutex.
    if (pthread_mutexattr_settype(&adaptive, PTHREAD_MUTEX_ADAPTIVE_NP) == 0 &&
        pthread_mutex_destroy(mutex.native_handle()) == 0 && pthread_mutex_init(mutex.native_handle(), &adaptive) != 0)
        pthread_mutex_init(mutex.native_handle(), nullptr);
    pthread_mutexattr_destroy(&adaptive);
#endif
}

} // namespace kuaisou
