#pragma once
// The process's limit on open descriptors (POSIX). A search holds many at
// once: each worker's backend keeps the folders of its path open and each
// worker's share helper a socket (docs/decisions.md, D21, D22). Under a low
// soft limit (1,024 is the common default) a worker's read fails for want of
// descriptors and must be made again with fewer held, and the toolkit, which
// has no such way back, ends the program when it cannot make the pipe of a
// new event loop's wake-up (GLib: "Creating pipes for GWakeup"). The hard
// limit is what the system means a process to have.
//
// Threads: the limit is the process's, shared by every thread; main raises
// it before the toolkit or any worker opens a descriptor.

#include <system_error>

namespace kuaisou {

/// Raises the soft limit on open descriptors to the hard limit. Returns no
/// error when the soft limit equals the hard one afterwards (also when it did
/// before); otherwise the error of the call that failed (errno values, the
/// generic category), and the limits are as they were.
std::error_code raiseDescriptorLimit();

} // namespace kuaisou
