// POSIX (getrlimit, setrlimit). Linux keeps every hard limit on descriptors
// at or below fs.nr_open (1,048,576 by default), so the raised soft limit is
// a number the kernel accepts.

#include "platform/posix/descriptor_limit_posix.h"

#include <cerrno>
#include <sys/resource.h>

namespace kuaisou {

std::error_code raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {errno, std::generic_category()};
    if (limit.rlim_cur == limit.rlim_max)
        return {};
    // No cap below the hard limit: a descriptor numbered FD_SETSIZE (1,024) or
    // more breaks only code that waits with select(), and the program's waits
    // are all poll()s: Qt's event dispatcher (ppoll, or GLib's main loop and
    // its poll), xcb and libdbus. The select()s left in the libraries it loads
    // are on paths the program does not take: libX11's over an X input
    // method's own connections (Qt uses none), GLib's when it runs a debugger
    // on a crash.
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return {errno, std::generic_category()};
    return {};
}

} // namespace kuaisou
