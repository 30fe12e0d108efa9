#pragma once
// The drives of a POSIX system, as its mount table names them
// (docs/decisions.md, D9).

#include <string>
#include <string_view>
#include <vector>

namespace kuaisou {

struct MountedDrive {
    std::string point; ///< the folder it is mounted on, without a trailing separator
    bool network = false;
};

/// The drives that `mountInfo` (a text in the form of /proc/self/mountinfo)
/// names: "/" first, whatever the table holds, then, sorted by path, each
/// mount that shows a file system of its own to the user:
/// - a device's file system (its source is under /dev/) or a network file
///   system; never a pseudo file system, nor an image (squashfs, erofs);
/// - not hidden by a mount made over it or over a folder above it;
/// - not a second view of files another mount already shows: a mount of the
///   same device whose root lies inside another mount's root is left out
///   (a bind mount of a folder), and of two mounts of the same root the one
///   mounted first is kept;
/// - not a system mount that a desktop's file manager hides: one on or below
///   /boot, /efi, /dev, /proc, /sys, /snap, /var/lib/snapd or /run (except
///   below /run/media/), or below a folder whose name starts with ".";
/// - no mount point whose path holds a space: the path box splits its text
///   at spaces, so such a drive could not be searched from it (its files are
///   still reached from the drive that holds it).
/// Nothing but the text is read: no mount point is looked at.
std::vector<MountedDrive> drivesInMountInfo(std::string_view mountInfo);

/// The mount points of the shares that `mountInfo` (a text in the form of
/// /proc/self/mountinfo) names: the file systems whose calls wait on
/// something other than this machine's disks, and can wait for as long as
/// that takes. Network file systems (those that drivesInMountInfo takes for
/// network drives) and every FUSE file system (type `fuse` or `fuse.*`, whose
/// daemon answers each call), but not `fuseblk`, a local disk's file system
/// through FUSE. Every such mount counts, hidden or not; in the order of the
/// table, without trailing separators ("/" stays "/"). Nothing but the text
/// is read.
std::vector<std::string> shareMountPoints(std::string_view mountInfo);

/// Whether `path` is `folder` or lies below it, as written ("/a" holds "/a/b",
/// not "/ab"; "/" holds every absolute path).
bool holds(std::string_view folder, std::string_view path);

/// The text of this process's mount table, /proc/self/mountinfo; empty when
/// it cannot be read. Reading it never touches a mounted file system.
std::string readMountInfo();

} // namespace kuaisou
