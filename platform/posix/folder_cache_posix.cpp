#include "platform/posix/folder_cache_posix.h"

#include <string>
#include <sys/stat.h>
#include <utility>
#include <variant>

namespace kuaisou {

std::optional<std::int64_t> FolderCache::lengthIn(const OpenFolder &folder, std::string_view name) {
    if (name.empty())
        return std::nullopt;
    // The name as the call wants it, ending in a NUL: in a buffer of the
    // thread's own, which a file of any name needs no new memory for.
    thread_local std::string file;
    file.assign(name);
    struct stat st;
    if (fstatat(folder.fd(), file.c_str(), &st, 0) != 0)
        return std::nullopt;
    // A folder has no length, as on Windows: a file replaced by a folder
    // after it was listed must not count the folder's size (docs/decisions.md, D11).
    if (S_ISDIR(st.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

FolderCache::Found FolderCache::listing(std::string_view path) {
    FolderPath::Reached reached = folders_.open(path);
    if (!reached.folder)
        return {};
    const auto *left = std::get_if<std::shared_ptr<Listing>>(&reached.left);
    if (left && (*left)->stillCurrent())
        return {*left, false};
    return {std::make_shared<Listing>(std::move(reached.folder)), !left};
}

void FolderCache::leave(std::shared_ptr<Listing> listing) {
    if (!listing)
        return;
    const std::shared_ptr<OpenFolder> folder = listing->folder();
    folders_.leave(folder, std::move(listing));
}

std::optional<std::int64_t> FolderCache::length(std::string_view path) {
    // The search asks for the lengths of a folder's files while it enumerates
    // that folder: they are asked for relative to that folder, still open,
    // whatever the length of the path.
    const auto slash = path.rfind('/');
    const std::string_view name = path.substr(slash + 1);
    FolderPath::Reached reached = folders_.open(path.substr(0, slash + 1));
    // The search asks for each listed file's length twice in a row (once for
    // its line, once for the total): the first answer serves the repeat.
    if (const auto *known = std::get_if<KnownLength>(&reached.left); known && known->name == name)
        return known->length;
    const std::optional<std::int64_t> length = reached.folder ? lengthIn(*reached.folder, name) : std::nullopt;
    folders_.leave(reached.folder, KnownLength{std::string(name), length});
    return length;
}

} // namespace kuaisou
