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
#include "platform/forwarding_file_services.h"
#include "walk/walker.h"

#include <memory>
#include <string>
#include <vector>

namespace kuaisou {

/// The home backend, made before the forwarder that passes calls on to it.
struct HomeBackend {
    std::unique_ptr<FileServices> home;
};

class ReadAheadFileServices final : private HomeBackend, public ForwardingFileServices {
public:
    /// `factory` makes each backend: one for the window's thread now, one
    /// for each worker on that worker.
    explicit ReadAheadFileServices(const Walker::Factory &factory, WalkBounds bounds = {});
    /// Does not wait for any worker: a worker still in a call is left behind.
    ~ReadAheadFileServices() override = default;

    /// The walker the search reads its folders through.
    Walker &walker() { return walker_; }

    // The calls that reach a searched file system, on a worker; the others
    // pass on to the home backend.
    FindHandle FindFirstFileA(std::string_view query, FindData &data) override;
    int FindNextFileA(FindHandle handle, FindData &data) override;
    int FindClose(FindHandle handle) override;
    ReadError whyFindFailed() const override { return whyFindFailed_; }
    void beginSearch(WaitHook &hook) override;
    void beginRoot(std::string_view, std::string_view) override {}
    void endSearch() override;
    int GetDriveTypeA(std::string_view root) override;
    std::vector<std::string> driveCandidates() override;
    std::optional<std::int64_t> fileLength(std::string_view path) override;

    /// Asks every worker to end and waits until all have (Walker::waitUntilWorkersEnd).
    void waitUntilWorkersEnd() { walker_.waitUntilWorkersEnd(); }

private:
    /// An enumeration read whole on a worker, handed out from memory.
    struct Served {
        std::vector<FindData> entries;
        std::size_t next = 0;
    };

    Walker walker_;
    FindHandles<Served> open_;
    ReadError whyFindFailed_ = ReadError::Gone;
};

/// The platform's file services with their file system work on workers,
/// each with makeWorkerFileServices' backend: what the program runs on. A
/// program that makes them calls runPlatformHelper first thing in main.
std::unique_ptr<ReadAheadFileServices> makeReadAheadPlatformFileServices(WalkBounds bounds = {});

} // namespace kuaisou
