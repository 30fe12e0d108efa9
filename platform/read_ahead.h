#pragma once
// File services that keep every call which can block on a file system off
// the window's thread, and read the folders of a search ahead of it, in the
// walk's own order (docs/decisions.md, D21).
//
// Threads. The window's thread makes every call of these services. Calls that
// read a file system run on worker threads: the enumerations (FindFirstFileA,
// answered from a whole pass read at once), fileLength, GetDriveTypeA and
// driveCandidates. Calls that never reach a searched file system run on the
// window's thread, on a backend of its own (the home backend): profile,
// programFolder, thousandsSeparator and the opener's calls (the handler
// opens the file in a process of its own; its state is collected on the
// window's thread, which must never wait for it). Each worker owns a backend
// made by the factory for it alone, so no backend is ever used by two
// threads; the factory itself is called on the workers and must be safe to
// call from any thread. On Linux the workers run a little behind the window's
// thread (kWorkerNice).
//
// Order. Between beginSearch() and endSearch(), beginRoot() names the tree
// walked next. beginRoot() and endSearch() reach every worker's backend
// before its next call, so each reads under the walk's rules of the root the
// window's thread last named. Each folder of it is read as one job on one worker: its
// subfolder pass (`folder + "*"`), then on the same backend its match pass
// (`folder + pattern`) and the length of every file the match pass lists
// (a name not beginning with '.' that is no folder): all three from one
// reading of the folder where the backend reads a folder of a walk at once
// (FileServices::readWalkFolder: the POSIX backend, on any file system but a
// share), query by query otherwise (docs/decisions.md, D24). The subfolders of a
// folder read (folders whose names do not begin with '.', in enumeration
// order) are the next folders of the walk, depth first. The search looks
// for nothing in a subfolder pass but those subfolders, so the walk's
// subfolder pass of a folder is served its first entry (so that it opens
// and ends where the backend's does) and its subfolders alone, each find
// record as the backend gave it; every other pass is served whole
// (docs/decisions.md, D26). Workers take the
// first folder of the walk not read yet, as far as the walk is known, so a
// folder whose own subtree is not known yet does not hold its later siblings
// back. The window's thread is served strictly in the walk's order: a call
// that is not the one the walk expects next (a query of another folder, of
// another pattern, a length of another file) is run on a worker by itself,
// so its answer is exactly what the backend gives, only later.
//
// Freshness. An answer is read no earlier than the beginRoot() of its root,
// and at most ReadAheadBounds::folders folders of the walk ahead of the one
// the search is in at the time it is read; it is
// dropped once the search has gone past it, at the next beginRoot() and at
// endSearch(). Outside a search nothing is kept: every call reads afresh.
//
// Waiting. A call on the window's thread that waits for a worker calls the
// search's WaitHook between waits of kWaitSlice on a condition variable (it
// never spins). When the hook gives up, the call answers as cancelled:
// FindFirstFileA gives kInvalidFindHandle, fileLength nothing,
// GetDriveTypeA 0 and driveCandidates none. Outside a search (no hook) a call
// waits until its worker answers. The hand-over costs as few wake-ups as it
// can: a worker wakes the window's thread only while it waits, and only once
// the folder it waits for and the kBatch folders of the walk after it are
// read, or no read of the walk is in flight; it wakes one idle worker only
// once it has taken a folder itself and more is left to read, and none while
// one woken before has not woken yet; the window's thread wakes one for the
// folder it asks for when that is not read yet, and otherwise only once
// kBatch folders more may be read ahead. A
// folder's answer never changes once read, so the window's thread takes its
// match pass and its files' lengths from the answer it holds, without the
// lock. With the folder it asks for, it takes the folders of the walk read
// right after it (at most 4 kBatch: nothing can come between folders once
// they are read), and serves their subfolder passes too without the lock, in
// the walk's order; the folders it has gone past leave the walk, counted
// against the bounds until then, when it next takes the lock.
//
// Stop and the end of a search. endSearch() drops every answer and every
// folder still to read of the search at once, without waiting for any
// worker. A worker still in a call of the ended search is left behind
// (stranded): its answer is dropped when the call returns, and it closes
// the folders it holds open then; a new search makes new workers in its
// place. Nothing ever joins a worker, so closing the window ends the process
// at once. On POSIX each worker's backend (makeWorkerFileServices) makes its
// calls into shares, network and FUSE file systems, in a helper process of
// its own (platform/share_routing_posix.h, docs/decisions.md, D22): a worker
// stuck in such a call waits in a read of the helper's socket, which ending
// the process ends, while the call itself holds up the helper. A call into
// any other file system is the worker's own.

#include "platform/file_services.h"
#include "platform/find_handles.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kuaisou {

/// How far the services read ahead, and how many threads they keep.
struct ReadAheadBounds {
    /// How far ahead the workers read: a folder is read ahead only while it
    /// is among the first `folders` folders of the walk after the one the
    /// search is in, as far as the walk is known when its read begins. A
    /// folder's subfolders go in right after it once it is read, so folders
    /// read earlier further on may end up beyond it, still held (within
    /// `bytes`): the folders the search comes to next are read first.
    std::size_t folders = 2048;
    /// Bytes of read-ahead answers held (names, find records and lengths),
    /// the folder the search is in included. A folder is read ahead only
    /// while less than this is held, so what is held exceeds it by at most
    /// the answers of the reads in flight; a folder the search waits for is
    /// read whatever its size.
    std::size_t bytes = 16u << 20;
    /// Workers that read (2 to 8). At most workers - 1 of them read ahead at
    /// a time, so one is always free for what the search waits for. Several
    /// reads in flight let a cold disk or a share answer many at once, and
    /// the second core of a two-core machine reads while the window's thread
    /// lists; beyond a few, a local disk gains nothing.
    std::size_t workers = 4;
    /// Workers left behind in calls that have not returned. While this many
    /// are stranded no new worker is made, and a call waits for one of them
    /// (or for its hook to give up).
    std::size_t stranded = 16;
};

/// Descriptors: each worker's backend holds only the folders of the path of
/// its own latest read (the POSIX backend: at most 17 plus one for every 16
/// levels of depth, FolderPath in platform/folder_reader_posix.h). A worker
/// with nothing to read keeps them open while the walk goes on, and closes
/// them at endSearch() and whenever a folder waits to be read by a worker
/// alone in holding folders. At most workers + stranded backends hold
/// descriptors at a time; a folder that could not be opened while other
/// workers held folders open is read again, when the search comes to it, by a
/// worker alone in holding any, and no other worker begins a read until it
/// has read it, so a limit on descriptors loses no folder.
class ReadAheadFileServices final : public FileServices {
public:
    using Factory = std::function<std::unique_ptr<FileServices>()>;

    /// How long the window's thread waits between two calls of the hook.
    static constexpr std::chrono::milliseconds kWaitSlice{4};
    /// Folders handed over at a time: a window's thread that waits for a
    /// folder is woken once the kBatch folders of the walk after it are read
    /// too (or no read is in flight, or kWaitSlice has passed), and idle
    /// workers are woken to read ahead once kBatch folders can be.
    static constexpr std::size_t kBatch = 32;
    /// The nice value of each worker thread on Linux: a little behind the
    /// window's thread, which lists what they read (docs/decisions.md, D27).
    static constexpr int kWorkerNice = 5;

    /// `factory` makes each backend: one for the window's thread now, one
    /// for each worker on that worker.
    explicit ReadAheadFileServices(Factory factory, ReadAheadBounds bounds = {});
    /// Does not wait for any worker: a worker still in a call is left behind.
    ~ReadAheadFileServices() override;
    ReadAheadFileServices(const ReadAheadFileServices &) = delete;
    ReadAheadFileServices &operator=(const ReadAheadFileServices &) = delete;

    const PlatformProfile &profile() const override;
    FindHandle FindFirstFileA(std::string_view query, FindData &data) override;
    int FindNextFileA(FindHandle handle, FindData &data) override;
    int FindClose(FindHandle handle) override;
    void beginSearch(WaitHook &hook) override;
    void beginRoot(std::string_view root, std::string_view pattern) override;
    void endSearch() override;
    int GetDriveTypeA(std::string_view root) override;
    std::vector<std::string> driveCandidates() override;
    std::optional<std::int64_t> fileLength(std::string_view path) override;
    std::string programFolder() override;
    std::string thousandsSeparator() override;
    bool startOpener(std::string_view path) override;
    std::vector<OpenFailure> takeOpenFailures() override;
    int openerEndNotifier() const override;

    /// Asks every worker to end and waits until all have, stranded ones too,
    /// their backends closed (no folder of theirs is open after it):
    /// for tests and benchmarks, once nothing can hang any more. The services
    /// serve no further call.
    void waitUntilWorkersEnd();

    struct Shared;
    struct Pass;
    struct FolderAnswer;
    struct Run;

private:
    struct Served {
        std::shared_ptr<const Pass> pass;
        std::size_t next = 0;
    };
    /// The lengths of the files of the folder the search is in, once its
    /// match pass has been served; `next`: the one asked for last.
    struct ServedLengths {
        std::shared_ptr<const FolderAnswer> answer;
        std::size_t next = 0;
    };

    FindHandle serve(std::shared_ptr<const Pass> pass, FindData &data);
    /// The subfolder pass of the folder that `query` asks for when it is
    /// the one the run taken last expects next, served without the lock;
    /// otherwise kInvalidFindHandle, and `handled` false.
    FindHandle serveFromRun(std::string_view query, FindData &data, bool &handled);
    /// Serves the subfolder pass of a folder of the walk from its answer.
    FindHandle serveSubfolders(std::shared_ptr<const FolderAnswer> answer, FindData &data);
    /// Drops what the walk read and the window's thread holds of it; with
    /// shared_'s mutex held.
    void forgetWalk();
    /// Drops every answer and every read still to make, and asks every
    /// worker to end; with shared_'s mutex held.
    void askWorkersToEnd();

    // Window's thread only: the workers reach nothing of it but shared_
    // (whose header says what each of its members is guarded by).
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<FileServices> home_;
    FindHandles<Served> open_;
    ServedLengths lengths_;
    /// The answer of the folder whose subfolder pass was served last, until
    /// its match pass (of `pattern_`, the root's pattern) is.
    std::shared_ptr<const FolderAnswer> matchesDue_;
    /// The folders of the walk the window's thread has taken at once, read
    /// and in order from the one the search is in.
    std::unique_ptr<Run> run_;
    std::string pattern_;
    WaitHook *hook_ = nullptr; ///< the running search's; none outside a search
};

/// The platform's file services with their file system work on workers,
/// each with makeWorkerFileServices' backend: what the program runs on. A
/// program that makes them calls runPlatformHelper first thing in main.
std::unique_ptr<ReadAheadFileServices> makeReadAheadPlatformFileServices(ReadAheadBounds bounds = {});

} // namespace kuaisou
