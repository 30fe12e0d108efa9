#include "platform/folder_cache_posix.h"

#include <sys/stat.h>
#include <utility>

namespace kuaisou {

FolderCache::Found FolderCache::listing(std::string_view path) {
    const Kept kept = take();
    std::shared_ptr<OpenFolder> folder = folders_.open(path);
    if (!folder)
        return {};
    const auto *keptListing = std::get_if<std::shared_ptr<Listing>>(&kept);
    const bool sameFolder = keptListing && (*keptListing)->folder() == folder;
    if (sameFolder && (*keptListing)->stillCurrent())
        return {*keptListing, false};
    return {std::make_shared<Listing>(std::move(folder)), !sameFolder};
}

void FolderCache::keep(std::shared_ptr<Listing> listing) {
    if (listing)
        kept_ = std::move(listing);
    else
        forget();
}

std::optional<std::int64_t> FolderCache::length(std::string_view path) {
    // The search asks for each listed file's length twice in a row (once for
    // its line, once for the total): the first answer serves the repeat.
    if (const Kept kept = take(); const auto *keptLength = std::get_if<KeptLength>(&kept))
        if (keptLength->path == path)
            return keptLength->length;
    std::optional<std::int64_t> length = lengthOf(path);
    kept_ = KeptLength{std::string(path), length};
    return length;
}

void FolderCache::release() {
    forget();
    folders_.release();
}

void FolderCache::beginWalk(std::string_view root) {
    forget();
    folders_.beginWalk(root);
}

void FolderCache::endWalk() {
    forget();
    folders_.endWalk();
}

std::optional<std::int64_t> FolderCache::lengthOf(std::string_view path) {
    // The search asks for the lengths of a folder's files while it enumerates
    // that folder: they are asked for relative to that folder, still open,
    // whatever the length of the path.
    const auto slash = path.rfind('/');
    const std::string name(path.substr(slash + 1));
    if (name.empty())
        return std::nullopt;
    const std::shared_ptr<OpenFolder> folder = folders_.open(path.substr(0, slash + 1));
    struct stat st;
    if (!folder || fstatat(folder->fd(), name.c_str(), &st, 0) != 0)
        return std::nullopt;
    // A folder has no length, as on Windows: a file replaced by a folder
    // after it was listed must not count the folder's size (docs/decisions.md, D11).
    if (S_ISDIR(st.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

} // namespace kuaisou
