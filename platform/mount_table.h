#pragma once
// The drives of a POSIX system, as its mount table names them.

#include <string>
#include <string_view>
#include <vector>

namespace kuaisou {

struct MountedDrive {
    std::string point; ///< the folder it is mounted on, without a trailing separator
    bool network = false;
};

/// The drives that `table` (the text of /proc/self/mounts) names: the folders
/// on which a block device or a network file system is mounted, once each, in
/// the table's order. Pseudo file systems are left out, and so is a mount point
/// whose path holds a space: the path box splits its text at spaces, so such a
/// drive could not be searched from it (its files are still reached from the
/// drive that holds it). "/" itself is left to the caller.
std::vector<MountedDrive> drivesInMountTable(std::string_view table);

/// The drives of this system now: "/" first, then those of its mount table
/// (drivesInMountTable) that are folders now, sorted by path.
std::vector<MountedDrive> mountedDrives();

} // namespace kuaisou
