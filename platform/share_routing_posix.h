#pragma once
// File services that keep every call into a share out of the program's
// process: a call whose path lies on a share (a network or FUSE file system,
// shareMountPoints in platform/mount_table.h) is made by a share helper
// process (platform/share_helper_posix.h), every other call by a plain POSIX
// backend in the process, as fast as without it (docs/decisions.md, D22).
//
// Which mount a path lies on is read from the mount table alone, never by
// touching a mount: at beginSearch, at beginRoot and at the first call after
// endSearch (or ever). A path lies on a share when its text is a share's
// mount point or lies below one, nearest mount or not: a mount inside a
// share is reached through a lookup in the share. A path that reaches a
// share through a link (a root named through a link into a share), or
// leaves one through "..", goes where its text says: the answers are the
// same either way, but such a call into a share is the process's own and
// holds it up as before. A relative path lies where the working folder does.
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
#include "platform/share_helper_posix.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kuaisou {

/// Used by one thread at a time, as any backend.
class ShareRoutingFileServices final : public FileServices {
public:
    /// `local` makes the calls off shares, a helper started with
    /// `helperCommand` (ShareHelperFileServices) those on them; `mountInfo`
    /// gives the text of the mount table.
    ShareRoutingFileServices(std::unique_ptr<FileServices> local, std::vector<std::string> helperCommand,
                             std::function<std::string()> mountInfo);

    /// The helper's process id while one runs, for tests; -1 otherwise.
    int helperId() const { return helper_.helperId(); }

    const PlatformProfile &profile() const override;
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
    std::vector<std::string> driveCandidates() override;
    std::optional<std::int64_t> fileLength(std::string_view path) override;
    std::string programFolder() override;
    std::string thousandsSeparator() override;
    bool startOpener(std::string_view path) override;
    std::vector<OpenFailure> takeOpenFailures() override;
    int openerEndNotifier() const override;

private:
    void readMountTable();
    /// The backend that makes a call on `path`.
    FileServices &sideFor(std::string_view path);
    /// The backend whose enumeration `handle` (not negative) is.
    FileServices &owner(FindHandle handle);

    std::unique_ptr<FileServices> local_;
    ShareHelperFileServices helper_;
    std::function<std::string()> mountInfo_;
    /// The shares' mount points, as last read; none until a call needs them.
    std::optional<std::vector<std::string>> shares_;
    std::string workingFolder_;      ///< read with them, for relative paths
    FileServices *lastFindSide_ = nullptr; ///< the side of the latest FindFirstFileA
    bool helperUnavailable_ = false; ///< no helper could be started: every call is local's
};

} // namespace kuaisou
