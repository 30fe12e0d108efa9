// Windows: thread priorities are strict, so the workers keep the window's.
#include "platform/thread_priority.h"

namespace kuaisou {

int niceOfThisThread() {
    return 0;
}

void runBehind(int, int) {}

void spinBeforeSleeping(std::mutex &) {}

} // namespace kuaisou
