#pragma once
// File services that keep every call into a share out of the program's
// process: a call whose path lies on a share (a network or FUSE file system,
// shareMountPoints in platform/posix/mount_table.h) is made by a share helper
// process (platform/posix/share/share_helper_posix.h), every other call by a plain POSIX
// backend in the process, as fast as without it (docs/decisions.md, D22).
//
// Which mount a call reaches is read from the mount table, never by
// touching a mount: the table is read at beginSearch, at beginRoot and at
// the first call after endSearch (or ever), and the call's path is resolved
// as the kernel's lookup would resolve it (lstat and readlink name by name,
// a relative link in its folder, ".." after a link in the link's target, 40
// links at most), the folder reached so far checked against the table
// before each name is looked up. As soon as that folder is a share's mount
// point or lies below one, nearest mount or not (a mount inside a share is
// reached through a lookup in the share), the resolution stops, having
// touched nothing of the share, and the helper makes the call, resolving
// the rest itself. So a root named through a link into a share, through a
// link in a share that leads out of it, or through ".." out of one, goes to
// the helper; a path that stays off shares is the process's, and so is one
// that fails before it reaches a share (a missing folder, a link loop), as
// the kernel fails it there too. A relative path starts in the working
// folder.
//
// A walk's root is resolved once, at its first call, and a path below it
// (its text with names added, no "." or "..") lies where the root's folder
// plus those names does: the walk enters no link below its root (D11), so
// none stands between. What a link below the root leads to is still looked
// at where the link lies: its folder's listing tells a link to a folder from
// one to a file and gives that file's length (D11), so a local folder's
// link to a share is followed by the process.
//
// Calls in the helper: FindFirstFileA (the whole enumeration; FindNextFileA
// and FindClose hand it out from memory) and fileLength on shares. Both
// backends: beginRoot and endSearch, so that the helper's reads keep the
// walk's rules (D11, D19) as the process's do; GetDriveTypeA answers from the
// mount table in the process and lets go of the helper's folders too. The
// rest is the process's. The helper starts at the first call on a share and
// ends with the services; when none can be started, calls on shares are
// made in the process, as they would be without these services.

#include "platform/file_services.h"
#include "platform/forwarding_file_services.h"
#include "platform/posix/share/share_helper_posix.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kuaisou {

/// Used by one thread at a time, as any backend.
/// The process's own backend, made before the forwarder that passes calls on to it.
struct LocalBackend {
    std::unique_ptr<FileServices> local_;
};

class ShareRoutingFileServices final : private LocalBackend, public ForwardingFileServices {
public:
    /// `local` makes the calls off shares, a helper started with
    /// `helperCommand` (ShareHelperFileServices) those on them; `mountInfo`
    /// gives the text of the mount table.
    ShareRoutingFileServices(std::unique_ptr<FileServices> local, std::vector<std::string> helperCommand,
                             std::function<std::string()> mountInfo);

    /// The helper's process id while one runs, for tests; -1 otherwise.
    int helperId() const { return helper_.helperId(); }

    // The calls that reach a file system go to the side its path lies on;
    // the others pass on to the local backend.
    FindHandle FindFirstFileA(std::string_view query, FindData &data) override;
    int FindNextFileA(FindHandle handle, FindData &data) override;
    int FindClose(FindHandle handle) override;
    void beginSearch(WaitHook &hook) override;
    void beginRoot(std::string_view root, std::string_view pattern) override;
    void endSearch() override;
    std::optional<Expected<void>> readWalkFolder(std::string_view folder, std::string_view pattern,
                                                 WalkFolderSink &sink) override;
    ReadError whyFindFailed() const override;
    void releaseFolders() override;
    int GetDriveTypeA(std::string_view root) override;
    std::optional<std::int64_t> fileLength(std::string_view path) override;

private:
    /// The root of the walk going on, as beginRoot named it.
    struct Root {
        std::string text; ///< without trailing separators ("/" stays "/")
        bool resolved = false;
        /// Once resolved: its folder with the links resolved, or nothing when
        /// it lies on a share.
        std::optional<std::string> folder;
        /// The shares' mount points below `folder`, relative to it.
        std::vector<std::string> sharesBelow;
    };

    void readMountTable();
    /// The backend that makes a call on `path`.
    FileServices &sideFor(std::string_view path);
    /// Whether a call on `path` reaches a share.
    bool reachesShare(std::string_view path);
    /// The walk's root, resolved at its first call.
    const Root &resolvedRoot();
    bool isShare(std::string_view folder) const;
    /// `path` with its links resolved (see above); nothing once it reaches
    /// a share.
    std::optional<std::string> resolveOffShares(std::string_view path) const;
    /// The backend whose enumeration `handle` (not negative) is.
    FileServices &owner(FindHandle handle);

    ShareHelperFileServices helper_;
    std::function<std::string()> mountInfo_;
    /// The shares' mount points, as last read; none until a call needs them.
    std::optional<std::vector<std::string>> shares_;
    std::string workingFolder_;            ///< read with them, for relative paths
    FileServices *lastFindSide_ = nullptr; ///< the side of the latest FindFirstFileA
    std::optional<Root> root_;             ///< from beginRoot to the next one or endSearch
    bool helperUnavailable_ = false;       ///< no helper could be started: every call is local's
};

} // namespace kuaisou
