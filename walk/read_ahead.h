#pragma once
// The file services the program runs on: every call that can block on a
// file system runs on one of a walker's workers (walk/walker.h), so the
// window's thread never waits on a file system; the window's thread waits
// for the worker's answer, calling the search's WaitHook meanwhile, and a
// wait given up answers as cancelled: FindFirstFileA gives
// kInvalidFindHandle, fileLength nothing, GetDriveTypeA 0 and
// driveCandidates none. Calls that never reach a searched file system
// (profile, programFolder, thousandsSeparator and the opener's) are made on
// the window's thread, with a backend of its own (the home backend). The
// search reads its folders through walker(), which shares these workers.
//
// Threads: the window's thread makes every call; the workers reach nothing
// of these services but the walker's shared state.

#include "platform/file_services.h"
#include "platform/find_handles.h"
#include "walk/walker.h"

#include <memory>
#include <string>
#include <vector>

namespace kuaisou {

class ReadAheadFileServices final : public FileServices {
public:
    /// `factory` makes each backend: one for the window's thread now, one
    /// for each worker on that worker.
    explicit ReadAheadFileServices(const Walker::Factory &factory, WalkBounds bounds = {});
    /// Does not wait for any worker: a worker still in a call is left behind.
    ~ReadAheadFileServices() override = default;

    /// The walker the search reads its folders through.
    Walker &walker() { return walker_; }

    const PlatformProfile &profile() const override;
    FindHandle FindFirstFileA(std::string_view query, FindData &data) override;
    int FindNextFileA(FindHandle handle, FindData &data) override;
    int FindClose(FindHandle handle) override;
    void beginSearch(WaitHook &hook) override;
    void endSearch() override;
    int GetDriveTypeA(std::string_view root) override;
    std::vector<std::string> driveCandidates() override;
    std::optional<std::int64_t> fileLength(std::string_view path) override;
    std::string programFolder() override;
    std::string thousandsSeparator() override;
    bool startOpener(std::string_view path) override;
    std::vector<OpenFailure> takeOpenFailures() override;
    int openerEndNotifier() const override;

    /// Asks every worker to end and waits until all have (Walker::waitUntilWorkersEnd).
    void waitUntilWorkersEnd() { walker_.waitUntilWorkersEnd(); }

private:
    /// An enumeration read whole on a worker, handed out from memory.
    struct Served {
        std::vector<FindData> entries;
        std::size_t next = 0;
    };

    std::unique_ptr<FileServices> home_;
    Walker walker_;
    FindHandles<Served> open_;
};

/// The platform's file services with their file system work on workers,
/// each with makeWorkerFileServices' backend: what the program runs on. A
/// program that makes them calls runPlatformHelper first thing in main.
std::unique_ptr<ReadAheadFileServices> makeReadAheadPlatformFileServices(WalkBounds bounds = {});

} // namespace kuaisou
