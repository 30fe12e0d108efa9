#pragma once
// What the POSIX file services keep in memory between two calls, and when it
// serves. One answer at a time is kept: the whole listing of a folder, read
// for the folder's first query and left when that enumeration is closed, or
// the length of one file. It is left with the folders held open
// (FolderPath::leave), whose open() is the only way to a folder and takes it
// every time: so what one call keeps serves at most the next call that
// reaches a folder, and only when that call reaches the same one. No call
// has to drop it, and no call can keep it longer. A listing serves only
// while its folder is unchanged since it was read; a length only a repeat of
// the same file. The folders held open along the path of the latest query
// stay open until release().

#include "platform/posix/folder_reader_posix.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace kuaisou {

class FolderCache {
public:
    struct Found {
        std::shared_ptr<Listing> listing; ///< none: the folder cannot be opened
        /// Whether the call before left no listing of this folder: a listing
        /// worth leaving for the next call is one of a folder's first query.
        bool firstQuery = true;
    };

    /// The listing of the folder that `path` names (the text up to its last
    /// '/'). The listing the call before left serves when it is of this
    /// folder and the folder is unchanged since it was read; otherwise the
    /// folder is read afresh.
    Found listing(std::string_view path);

    /// Leaves `listing`, whose enumeration has just been closed, for the call
    /// that comes next.
    void leave(std::shared_ptr<Listing> listing);

    /// The length in bytes of the file at `path` (a link gives its target's
    /// length); nothing when it cannot be read or names a folder. The answer
    /// is left for the call that comes next, and serves it when that call
    /// asks for the same file.
    std::optional<std::int64_t> length(std::string_view path);

    /// The length of the file `name` of `folder`, read afresh: as length()
    /// gives it, and kept for no call.
    static std::optional<std::int64_t> lengthIn(const OpenFolder &folder, std::string_view name);

    /// Closes every folder held open along the path, and drops what was left.
    void release() { folders_.release(); }

    /// The walk of `root` begins: below it, folders are opened under the
    /// walk's rules (FolderPath::beginWalk). Releases everything.
    void beginWalk(std::string_view root) { folders_.beginWalk(root); }
    /// Releases everything, and no walk goes on.
    void endWalk() { folders_.endWalk(); }

private:
    FolderPath folders_;
};

} // namespace kuaisou
