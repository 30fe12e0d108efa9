// POSIX: the program's workers' services, with the calls on shares made by
// a share helper (the program itself, started again through /proc/self/exe).

#include "platform/posix/share/share_routing_posix.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/opener_watch_posix.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kuaisou {

namespace {

// An enumeration's handle tells whose it is: the process's backend's
// handles are even, the helper's odd.
FindHandle routedHandle(FindHandle handle, bool helper) {
    return handle == kInvalidFindHandle ? handle : handle * 2 + (helper ? 1 : 0);
}

// The links a lookup follows before the kernel gives it up (ELOOP): its
// MAXSYMLINKS. Counting as it does, a chain the kernel would follow to its
// end is followed here too, so a share at its end is never missed.
constexpr int kMaxLinks = 40;

// `path` without its trailing separators; "/" stays "/".
std::string_view withoutTrailingSeparators(std::string_view path) {
    const auto last = path.find_last_not_of('/');
    return last == std::string_view::npos ? path.substr(0, std::min<std::size_t>(path.size(), 1))
                                          : path.substr(0, last + 1);
}

// Whether `names` (separated by single separators, none at either end) is
// made of plain names only: no ".", "..", nor an empty one.
bool plainNames(std::string_view names) {
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t end = std::min(names.find('/', at), names.size());
        const std::string_view name = names.substr(at, end - at);
        if (name.empty() || name == "." || name == "..")
            return false;
        at = end + 1;
    }
    return true;
}

// The target of the link `path`, whose lstat gave `size` bytes; nothing
// when it cannot be read.
std::optional<std::string> linkTarget(const std::string &path, off_t size) {
    // A link's size may be 0 on file systems that do not give it (/proc):
    // the buffer then grows until the target fits.
    std::string target(size > 0 ? static_cast<std::size_t>(size) + 1 : 256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

} // namespace

ShareRoutingFileServices::ShareRoutingFileServices(std::unique_ptr<FileServices> local,
                                                   std::vector<std::string> helperCommand,
                                                   std::function<std::string()> mountInfo)
    : LocalBackend{std::move(local)}, ForwardingFileServices(*local_), helper_(std::move(helperCommand)),
      mountInfo_(std::move(mountInfo)) {}

FindHandle ShareRoutingFileServices::FindFirstFileA(std::string_view query, FindData &data) {
    FileServices &side = sideFor(query.substr(0, query.rfind('/') + 1));
    lastFindSide_ = &side;
    return routedHandle(side.FindFirstFileA(query, data), &side == &helper_);
}

int ShareRoutingFileServices::FindNextFileA(FindHandle handle, FindData &data) {
    return handle < 0 ? 0 : owner(handle).FindNextFileA(handle / 2, data);
}

int ShareRoutingFileServices::FindClose(FindHandle handle) {
    return handle < 0 ? 0 : owner(handle).FindClose(handle / 2);
}

void ShareRoutingFileServices::beginSearch(WaitHook &hook) {
    readMountTable();
    local_->beginSearch(hook);
}

void ShareRoutingFileServices::beginRoot(std::string_view root, std::string_view pattern) {
    readMountTable();
    root_.emplace();
    root_->text = withoutTrailingSeparators(root);
    local_->beginRoot(root, pattern);
    helper_.beginRoot(root, pattern);
}

void ShareRoutingFileServices::endSearch() {
    local_->endSearch();
    helper_.endSearch();
    shares_.reset();
    root_.reset();
}

// A share's folders are read query by query, through its helper's protocol.
std::optional<Expected<void>> ShareRoutingFileServices::readWalkFolder(std::string_view folder,
                                                                       std::string_view pattern, WalkFolderSink &sink) {
    FileServices &side = sideFor(folder);
    if (&side != local_.get())
        return std::nullopt;
    return side.readWalkFolder(folder, pattern, sink);
}

// The mount table's answer touches no mount (D9), so no helper is started
// for it; one that runs lets go of its folders all the same.
ReadError ShareRoutingFileServices::whyFindFailed() const {
    return lastFindSide_ ? lastFindSide_->whyFindFailed() : ReadError::InputOutput;
}

void ShareRoutingFileServices::releaseFolders() {
    local_->releaseFolders();
    helper_.releaseFolders();
}

int ShareRoutingFileServices::GetDriveTypeA(std::string_view root) {
    helper_.GetDriveTypeA(root);
    return local_->GetDriveTypeA(root);
}

std::optional<std::int64_t> ShareRoutingFileServices::fileLength(std::string_view path) {
    return sideFor(path).fileLength(path);
}

void ShareRoutingFileServices::readMountTable() {
    shares_ = shareMountPoints(mountInfo_());
    char folder[4096];
    workingFolder_ = getcwd(folder, sizeof folder) ? folder : "";
}

FileServices &ShareRoutingFileServices::sideFor(std::string_view path) {
    if (!shares_)
        readMountTable();
    if (shares_->empty() || helperUnavailable_ || !reachesShare(path))
        return *local_;
    if (helper_.start())
        return helper_;
    // The program cannot be run again here: its calls stay in the process,
    // as they would without helpers.
    helperUnavailable_ = true;
    return *local_;
}

bool ShareRoutingFileServices::reachesShare(std::string_view path) {
    // Below the walk's root only the names after it are looked at: they are
    // folders of the walk, never links (D11), and the root's own links are
    // resolved once for all of them.
    if (root_ && !root_->text.empty() && holds(root_->text, path)) {
        std::string_view names = withoutTrailingSeparators(path.substr(root_->text.size()));
        names.remove_prefix(std::min(names.find_first_not_of('/'), names.size()));
        if (names.empty() || plainNames(names)) {
            const Root &root = resolvedRoot();
            return !root.folder ||
                   (!names.empty() && std::any_of(root.sharesBelow.begin(), root.sharesBelow.end(),
                                                  [&](const std::string &point) { return holds(point, names); }));
        }
    }
    return !resolveOffShares(path);
}

const ShareRoutingFileServices::Root &ShareRoutingFileServices::resolvedRoot() {
    Root &root = *root_;
    if (root.resolved)
        return root;
    root.resolved = true;
    root.folder = resolveOffShares(root.text);
    if (!root.folder)
        return root;
    const std::size_t skip = root.folder->size() + (root.folder->ends_with('/') ? 0 : 1);
    for (const std::string &point : *shares_)
        if (point.size() > skip && holds(*root.folder, point))
            root.sharesBelow.push_back(point.substr(skip));
    return root;
}

bool ShareRoutingFileServices::isShare(std::string_view folder) const {
    return std::any_of(shares_->begin(), shares_->end(),
                       [&](const std::string &point) { return holds(point, folder); });
}

// Resolves as the kernel's lookup does, one name at a time, and looks up a
// name only in a folder that no share holds: a name in a share, a link in
// one included, is the share's to answer.
std::optional<std::string> ShareRoutingFileServices::resolveOffShares(std::string_view path) const {
    std::string folder = path.starts_with('/') ? "/" : workingFolder_;
    if (folder.empty())
        return std::string(path); // no working folder: the kernel has none either
    if (isShare(folder))
        return std::nullopt;
    // What is left to resolve, from `at` on; a link's target takes the
    // place of its name in it.
    std::string rest(path);
    std::size_t at = 0;
    bool isFolder = true;
    int links = 0;
    for (;;) {
        at = std::min(rest.find_first_not_of('/', at), rest.size());
        if (at == rest.size())
            return folder;
        const std::size_t end = std::min(rest.find('/', at), rest.size());
        const std::string_view name = std::string_view(rest).substr(at, end - at);
        // A name after a file, or after what cannot be looked up, fails
        // where it stands (ENOTDIR, ENOENT, ELOOP) without going further.
        if (!isFolder)
            return folder;
        if (name == "." || name == "..") {
            // `folder` holds no link, so its parent is the one its text names.
            if (name == "..")
                folder.resize(std::max<std::size_t>(folder.rfind('/'), 1));
            at = end;
            continue;
        }
        std::string next = folder;
        if (!next.ends_with('/'))
            next += '/';
        next.append(name);
        if (isShare(next))
            return std::nullopt;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) {
            isFolder = false;
        } else if (S_ISLNK(st.st_mode)) {
            std::optional<std::string> target = ++links <= kMaxLinks ? linkTarget(next, st.st_size) : std::nullopt;
            if (!target) {
                isFolder = false;
            } else {
                if (target->starts_with('/'))
                    folder = "/";
                rest = *target + '/' + rest.substr(end);
                at = 0;
                continue;
            }
        } else {
            isFolder = S_ISDIR(st.st_mode);
        }
        folder = std::move(next);
        at = end;
    }
}

FileServices &ShareRoutingFileServices::owner(FindHandle handle) {
    return handle % 2 ? static_cast<FileServices &>(helper_) : *local_;
}

std::unique_ptr<FileServices> makeShareRoutingFileServices(std::unique_ptr<FileServices> local,
                                                           std::vector<std::string> helperCommand,
                                                           std::function<std::string()> mountInfo) {
    return std::make_unique<ShareRoutingFileServices>(std::move(local), std::move(helperCommand), std::move(mountInfo));
}

std::unique_ptr<FileServices> makeWorkerFileServices() {
    return makeShareRoutingFileServices(makePlatformFileServices(),
                                        {"/proc/self/exe", std::string(kShareHelperArgument)}, readMountInfo);
}

std::optional<int> runPlatformHelper(int argc, char **argv) {
    if (std::optional<int> status = runOpenerStart(argc, argv))
        return status;
    if (argc < 2 || argv[1] != kShareHelperArgument)
        return std::nullopt;
    return serveShareHelper(kShareHelperSocket);
}

} // namespace kuaisou
