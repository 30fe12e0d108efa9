#pragma once
// File services that keep every call into a share out of the program's
// process: a call whose path lies on a share (a network or FUSE file system,
// shareMountPoints in platform/mount_table.h) is made by a share helper
// process (platform/share_helper_posix.h), every other call by a plain POSIX
// backend in the process, as fast as without it (docs/decisions.md, D22).
//
// Which mount a path lies on is read from the mount table alone, never by
// touching a mount: at beginSearch, at beginRoot and at the first call after
// endSearch (or ever). A path lies on a share when it is a share's mount
// point or lies below one, as written: a path that reaches a share through a
// link, or leaves one through "..", goes where its text says (the answers are
// the same either way; only the process that waits differs). A relative path
// lies where the working folder does.
//
// beginRoot and endSearch reach both backends, so that the helper's reads
// keep the walk's rules (D11, D19) as the process's do; GetDriveTypeA
// answers from the mount table in the process, and lets go of the helper's
// folders too. The helper starts at the first call on a share, and ends with
// the services. When no helper can be started, calls on shares are made in
// the process, as they would be without these services.

#include "platform/file_services.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kuaisou {

/// `local` makes the calls off shares, a helper started with
/// `helperCommand` (ShareHelperFileServices) those on them; `mountInfo`
/// gives the text of the mount table. Used by one thread at a time.
std::unique_ptr<FileServices> makeShareRoutingFileServices(std::unique_ptr<FileServices> local,
                                                           std::vector<std::string> helperCommand,
                                                           std::function<std::string()> mountInfo);

} // namespace kuaisou
