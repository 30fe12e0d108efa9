/*
 * Runs each file query on the walker's workers and answers it on the calling thread.
 * FindFirstFileA reads a whole enumeration on a worker in one call, then serves its entries from a
 * table of open handles. Calls it does not override go to a backend the factory makes when the
 * object is built. The other queries below also go through walker_.call and fall back to a default
 * when that call fails.
 */
#include "walk/read_ahead.h"

#include <utility>

namespace kuaisou {

// The base order matters: HomeBackend is built first so that *home exists when
// ForwardingFileServices binds to it. walker_ takes the same factory to build its workers.
ReadAheadFileServices::ReadAheadFileServices(const Walker::Factory &factory, WalkBounds bounds)
    : HomeBackend{factory()}, ForwardingFileServices(*home), walker_(factory, bounds) {}

FindHandle ReadAheadFileServices::FindFirstFileA(std::string_view query, FindData &data) {
    struct Pass {
        std::vector<FindData> entries;
        ReadError why = ReadError::Gone; ///< when there are none
    };
    // The query is copied into a std::string because the view may not outlive the call on the
    // worker.
    const Expected<Pass> pass = walker_.call<Pass>([query = std::string(query)](FileServices &files) {
        Pass read;
        FindData entry;
        const FindHandle handle = files.FindFirstFileA(query, entry);
        if (handle == kInvalidFindHandle) {
            read.why = files.whyFindFailed();
            return read;
        }
        do
            read.entries.push_back(entry);
        while (files.FindNextFileA(handle, entry) != 0);
        files.FindClose(handle);
        return read;
    });
    // A failed walker call and an empty pass both give the invalid handle. whyFindFailed_ then
    // holds the worker's reason or the call's error.
    if (!pass.ok() || pass.value().entries.empty()) {
        whyFindFailed_ = pass.ok() ? pass.value().why : pass.error();
        return kInvalidFindHandle;
    }
    data = pass.value().entries.front();
    // next starts at 1 because entry 0 has already been returned in `data`.
    return open_.add(Served{pass.value().entries, 1});
}

int ReadAheadFileServices::FindNextFileA(FindHandle handle, FindData &data) {
    Served *served = open_.find(handle);
    // An unknown or closed handle, or a pass already served to its end, gives 0.
    if (!served || served->next >= served->entries.size())
        return 0;
    data = served->entries[served->next++];
    return 1;
}

int ReadAheadFileServices::FindClose(FindHandle handle) {
    return open_.close(handle) ? 1 : 0;
}

void ReadAheadFileServices::beginSearch(WaitHook &hook) {
    walker_.beginSearch(hook);
}

void ReadAheadFileServices::endSearch() {
    walker_.endSearch();
    // The walker's search ends before the home backend's.
    home->endSearch();
}

int ReadAheadFileServices::GetDriveTypeA(std::string_view root) {
    // A failed walker call gives 0 here, an empty list and no length below.
    return walker_.call<int>([root = std::string(root)](FileServices &files) { return files.GetDriveTypeA(root); })
        .optional()
        .value_or(0);
}

std::vector<std::string> ReadAheadFileServices::driveCandidates() {
    return walker_.call<std::vector<std::string>>([](FileServices &files) { return files.driveCandidates(); })
        .optional()
        .value_or(std::vector<std::string>{});
}

std::optional<std::int64_t> ReadAheadFileServices::fileLength(std::string_view path) {
    return walker_
        .call<std::optional<std::int64_t>>(
            [path = std::string(path)](FileServices &files) { return files.fileLength(path); })
        .optional()
        .value_or(std::nullopt);
}

std::unique_ptr<ReadAheadFileServices> makeReadAheadPlatformFileServices(WalkBounds bounds) {
    return std::make_unique<ReadAheadFileServices>([] { return makeWorkerFileServices(); }, bounds);
}

} // namespace kuaisou
