#pragma once
// The walker: reads the folders of a search's trees and hands the search one
// record per folder, in the walk's order (depth first, each folder's
// subfolders in their enumeration order, right after it). It owns the walk's
// plan and its rules: which entries are subfolders to enter and which are
// files to list (names beginning with '.' are neither; a folder is never
// listed), and which folders are read when. The backends keep the rules of
// what a folder is below the root (no link in a folder's place, no loop
// through a mount, docs/decisions.md D11 and D19); the search keeps what it
// shows, its event pumps and its Stop tests.
//
// Threads and ownership. The window's thread (the search's) makes every call
// of a Walker. A walker with a factory reads on worker threads, each with a
// backend of its own that the factory makes on that worker: no backend is
// ever used by two threads. The state the window's thread and the workers
// share lives in Walker::Shared (walker.cpp), guarded by its mutex, with
// three exceptions that are read without the lock:
// - a folder's path, set when the folder is made and never changed;
// - a folder's listing (its subfolders and files, or why it could not be
//   read), written by the worker that reads it before the folder counts as
//   listed, and never changed after: whoever has seen it listed under the
//   lock reads it freely;
// - a folder's lengths: the worker writes the i-th before it publishes that
//   i + 1 are known (an atomic, release), the window's thread reads it after
//   it has seen that (acquire).
// A walker without a factory reads every folder itself, on the window's
// thread, when the search comes to it: what tests of the search over a fake
// backend use.
//
// Waiting. A call that waits for a worker calls the search's WaitHook between
// waits of kWaitSlice: the window keeps handling events, and the hook gives
// the wait up when the user stops the search. Stop and the end of a search
// never wait for a worker: one still in a call is left behind (stranded), its
// answer dropped when it returns; while WalkBounds::stranded are, no new one
// is made. Nothing ever joins a worker, so closing the window ends the
// process at once.

#include "platform/file_services.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kuaisou {

/// How far the walker reads ahead, and how many threads it keeps.
struct WalkBounds {
    /// Folders held (read, or being read) at most: no folder is read ahead
    /// of the search while this many are. The folder the search waits for is
    /// read whatever the bounds.
    std::size_t folders = 2048;
    /// Bytes of held listings at most, likewise.
    std::size_t bytes = 16u << 20;
    /// Worker threads (2 to 8). At most workers - 1 read ahead at a time, so
    /// one is always free for what the search waits for.
    std::size_t workers = 4;
    /// Workers left behind in calls that have not returned: while this many
    /// are, no new worker is made.
    std::size_t stranded = 16;
};

class Walker;

/// One folder of the walk, as the search sees it: its path, and once
/// Walker::list has said so, what it holds. Cheap to copy; the record stays
/// valid for as long as a copy is held.
class WalkFolder {
public:
    struct Node;

    /// Its path, ending in the separator.
    const std::string &path() const;
    /// Why it could not be read; nothing when it was.
    std::optional<ReadError> error() const;
    /// Its subfolders, the folders the walk enters from it, in their order.
    std::size_t subfolderCount() const;
    /// Hands subfolder i over to the caller, once: a folder the search has
    /// left is then let go of with all it holds, not kept for as long as
    /// its parent is (a whole tree's records, at the end of its root).
    WalkFolder takeSubfolder(std::size_t i) const;
    /// Its files that match the walk's pattern, in the match pass's order.
    std::size_t fileCount() const;
    std::string_view fileName(std::size_t i) const;

private:
    friend class Walker;
    explicit WalkFolder(std::shared_ptr<Node> node) : node_(std::move(node)) {}
    std::shared_ptr<Node> node_;
};

class Walker {
public:
    using Factory = std::function<std::unique_ptr<FileServices>()>;

    /// How long the window's thread waits between two calls of the hook.
    static constexpr std::chrono::milliseconds kWaitSlice{4};
    /// The nice value of each worker thread on Linux: a little behind the
    /// window's thread, which lists what they read (docs/decisions.md).
    static constexpr int kWorkerNice = 5;

    /// Reads on worker threads, each with a backend `factory` makes on it.
    explicit Walker(Factory factory, WalkBounds bounds = {});
    /// Reads every folder with `files`, on the calling thread, when the
    /// search comes to it. `files` must outlive the walker.
    explicit Walker(FileServices &files);
    /// Does not wait for any worker.
    ~Walker();
    Walker(const Walker &) = delete;
    Walker &operator=(const Walker &) = delete;

    /// A search begins: `hook` is what its waits call, until endSearch().
    void beginSearch(WaitHook &hook);
    /// The walk of `root` (a folder path ending in the separator) for
    /// `pattern` begins; the walk of any root before it ends. The root's
    /// folder is the first of the walk.
    WalkFolder beginRoot(std::string_view root, std::string_view pattern);
    /// Waits until `folder`, the next folder of the walk, is read: its
    /// subfolders and files are known (not yet every length). The folders
    /// before it in the walk are let go of. False when the wait was given up.
    bool list(const WalkFolder &folder);
    /// The length of `folder`'s i-th file (after list), waiting for it if it
    /// is not read yet; Cancelled when the wait was given up.
    Expected<std::int64_t> length(const WalkFolder &folder, std::size_t i);
    /// The search has ended: every folder is let go of, every read still to
    /// make dropped, and the backends let go of their folders before their
    /// next call.
    void endSearch();

    /// Runs `call` on a worker with the backend of that worker (a walker
    /// without workers: here) and waits for it; Cancelled when the wait was
    /// given up (the worker, if it has begun, is left behind).
    template <class T> Expected<T> call(std::function<T(FileServices &)> call) {
        // The job owns its result: a worker left behind may still run it.
        auto result = std::make_shared<std::optional<T>>();
        const Expected<void> done =
            run([result, call = std::move(call)](FileServices &files) { *result = call(files); });
        if (!done.ok())
            return done.error();
        return std::move(**result);
    }

    /// Asks every worker to end and waits until all have, stranded ones too,
    /// with their backends closed: for tests and benchmarks, once nothing
    /// can hang any more. The walker serves no further call.
    void waitUntilWorkersEnd();

    struct Shared;

private:
    /// Runs `job` on a worker and waits.
    Expected<void> run(std::function<void(FileServices &)> job);

    std::shared_ptr<Shared> shared_;
    FileServices *inline_ = nullptr; ///< reads here when set (no workers)
    WaitHook *hook_ = nullptr;       ///< the running search's; none outside one
};

} // namespace kuaisou
