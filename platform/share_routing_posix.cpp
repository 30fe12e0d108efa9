// POSIX: the program's workers' services, with the calls on shares made by
// a share helper (the program itself, started again through /proc/self/exe).

#include "platform/share_routing_posix.h"
#include "platform/mount_table.h"
#include "platform/opener_watch_posix.h"

#include <algorithm>
#include <optional>
#include <unistd.h>
#include <utility>

namespace kuaisou {

namespace {

// An enumeration's handle tells whose it is: the process's backend's
// handles are even, the helper's odd.
FindHandle routedHandle(FindHandle handle, bool helper) {
    // kInvalidFindHandle passes through unchanged so the failure still shows; any other backend
    // handle h becomes 2h or 2h+1, so 3 becomes 6 for the local backend and 7 for the helper, and
    // halving gives back 3.
    return handle == kInvalidFindHandle ? handle : handle * 2 + (helper ? 1 : 0);
}

} // namespace

// The mount table is not read here: shares_ stays empty until beginSearch, beginRoot or the first
// routed call reads it.
ShareRoutingFileServices::ShareRoutingFileServices(std::unique_ptr<FileServices> local,
                                                   std::vector<std::string> helperCommand,
                                                   std::function<std::string()> mountInfo)
    : local_(std::move(local)), helper_(std::move(helperCommand)), mountInfo_(std::move(mountInfo)) {}

const PlatformProfile &ShareRoutingFileServices::profile() const {
    return local_->profile();
}

FindHandle ShareRoutingFileServices::FindFirstFileA(std::string_view query, FindData &data) {
    // The query's folder part, up to and with its last '/', picks the side. A query with no '/'
    // gives npos + 1 = 0, an empty folder, which sideFor places at the working folder.
    FileServices &side = sideFor(query.substr(0, query.rfind('/') + 1));
    // Kept so that whyFindFailed asks the side whose FindFirstFileA just ran.
    lastFindSide_ = &side;
    return routedHandle(side.FindFirstFileA(query, data), &side == &helper_);
}

int ShareRoutingFileServices::FindNextFileA(FindHandle handle, FindData &data) {
    // A negative handle is answered with 0. Otherwise owner picks the side from the handle's
    // parity, and halving undoes routedHandle's doubling.
    return handle < 0 ? 0 : owner(handle).FindNextFileA(handle / 2, data);
}

int ShareRoutingFileServices::FindClose(FindHandle handle) {
    return handle < 0 ? 0 : owner(handle).FindClose(handle / 2);
}

void ShareRoutingFileServices::beginSearch(WaitHook &hook) {
    // Re-read at every search, so mounts added or removed between searches are seen; only the
    // local backend gets the wait hook.
    readMountTable();
    local_->beginSearch(hook);
}

void ShareRoutingFileServices::beginRoot(std::string_view root, std::string_view pattern) {
    readMountTable();
    local_->beginRoot(root, pattern);
    // Both backends hear of the root, so that each can keep the walk's rules on the folders it
    // reads.
    helper_.beginRoot(root, pattern);
}

void ShareRoutingFileServices::endSearch() {
    local_->endSearch();
    helper_.endSearch();
    // With the table dropped, the next routed call reads it again.
    shares_.reset();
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
    // Before any FindFirstFileA there is no side to ask, and InputOutput is given.
    return lastFindSide_ ? lastFindSide_->whyFindFailed() : ReadError::InputOutput;
}

void ShareRoutingFileServices::releaseFolders() {
    local_->releaseFolders();
    helper_.releaseFolders();
}

int ShareRoutingFileServices::GetDriveTypeA(std::string_view root) {
    // The helper's result is discarded; the drive type returned is always the local backend's.
    helper_.GetDriveTypeA(root);
    return local_->GetDriveTypeA(root);
}

std::vector<std::string> ShareRoutingFileServices::driveCandidates() {
    return local_->driveCandidates();
}

std::optional<std::int64_t> ShareRoutingFileServices::fileLength(std::string_view path) {
    return sideFor(path).fileLength(path);
}

std::string ShareRoutingFileServices::programFolder() {
    return local_->programFolder();
}

std::string ShareRoutingFileServices::thousandsSeparator() {
    return local_->thousandsSeparator();
}

bool ShareRoutingFileServices::startOpener(std::string_view path) {
    return local_->startOpener(path);
}

std::vector<OpenFailure> ShareRoutingFileServices::takeOpenFailures() {
    return local_->takeOpenFailures();
}

int ShareRoutingFileServices::openerEndNotifier() const {
    return local_->openerEndNotifier();
}

void ShareRoutingFileServices::readMountTable() {
    shares_ = shareMountPoints(mountInfo_());
    char folder[4096];
    // If getcwd fails, for example when the path is longer than the buffer, workingFolder_ is left
    // empty.
    workingFolder_ = getcwd(folder, sizeof folder) ? folder : "";
}

FileServices &ShareRoutingFileServices::sideFor(std::string_view path) {
    if (!shares_)
        readMountTable();
    // With no shares, or once a helper has failed to start, every path stays local without being
    // checked.
    if (shares_->empty() || helperUnavailable_)
        return *local_;
    // A relative path is judged by the working folder: "a.txt" in /mnt/nfs/home lies on a share
    // mounted at /mnt/nfs.
    const std::string_view where = path.starts_with('/') ? path : std::string_view(workingFolder_);
    if (std::none_of(shares_->begin(), shares_->end(), [&](const std::string &point) { return holds(point, where); }))
        return *local_;
    if (helper_.start())
        return helper_;
    // The program cannot be run again here: its calls stay in the process,
    // as they would without helpers.
    helperUnavailable_ = true;
    return *local_;
}

FileServices &ShareRoutingFileServices::owner(FindHandle handle) {
    // Odd handles are the helper's, as routedHandle made them.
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
    // runOpenerStart gets the first chance. Only then does argv[1] equal to kShareHelperArgument
    // make this process a share helper; nullopt means the program runs normally.
    if (argc < 2 || argv[1] != kShareHelperArgument)
        return std::nullopt;
    return serveShareHelper(kShareHelperSocket);
}

} // namespace kuaisou
