#pragma once
// What the POSIX file services keep in memory between two calls, and the one
// rule for when it serves: an answer kept by one call (one at a time: a
// listing or a length) serves the call right after it only, and only when
// that call asks the same question again. Every call of the services that
// reads the file system either asks this cache, which takes the kept answer
// whether it uses it or not, or drops it with forget(); so nothing kept
// outlives the next call. The folders held open along the path of the latest
// query stay open until release().

#include "platform/folder_reader_posix.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kuaisou {

class FolderCache {
public:
    struct Found {
        std::shared_ptr<Listing> listing; ///< none: the folder cannot be opened
        /// Whether the call before kept no listing of this folder: a listing
        /// worth keeping for the next call is one of a folder's first query.
        bool firstQuery = true;
    };

    /// The listing of the folder that `path` names (the text up to its last
    /// '/'). The listing kept by the call before serves when it is of this
    /// folder and the folder is unchanged since it was read; otherwise the
    /// folder is read afresh.
    Found listing(std::string_view path);

    /// Keeps `listing` for the call that comes next (none: keeps nothing).
    void keep(std::shared_ptr<Listing> listing);

    /// The length in bytes of the file at `path` (a link gives its target's
    /// length); nothing when it cannot be read or names a folder. The answer
    /// is kept for the call that comes next, and serves it when that call
    /// asks for the same path.
    std::optional<std::int64_t> length(std::string_view path);

    /// Drops what is kept: the next call reads afresh.
    void forget() { kept_ = std::monostate{}; }

    /// Drops what is kept and closes every folder held open along the path.
    void release();

    /// The walk of `root` begins: below it, folders are opened under the
    /// walk's rules (FolderPath::beginWalk). Drops what is kept.
    void beginWalk(std::string_view root);
    /// Releases everything, and no walk goes on.
    void endWalk();

private:
    struct KeptLength {
        std::string path;
        std::optional<std::int64_t> length;
    };
    using Kept = std::variant<std::monostate, std::shared_ptr<Listing>, KeptLength>;

    Kept take() { return std::exchange(kept_, std::monostate{}); }
    std::optional<std::int64_t> lengthOf(std::string_view path);

    FolderPath folders_;
    Kept kept_;
};

} // namespace kuaisou
