#pragma once
// The walker's shared state and the workers' side of it: what walker.cpp
// (the window's thread) and walk_workers.cpp (the workers) both need. Only
// the walker includes it. Who owns what is said in walker.h.

#include "platform/thread_priority.h"
#include "walk/folder_read.h"
#include "walk/walker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kuaisou {

/// One folder of the walk. `path` and `order` never change; the listing
/// (FolderListing) is written by its reader before `state` becomes Listed and
/// never changed after; `lengths[i]` is written before `known` passes i.
/// Everything else is guarded by Shared::mutex.
struct WalkFolder::Node {
    enum class State { Waiting, Reading, Listed };

    Node(std::string folder, std::string place) : path(std::move(folder)), order(std::move(place)) {}

    const std::string path;
    /// Its place in the walk: its parent's, then its place among its siblings
    /// (four bytes, big-endian), so that the walk's order is these bytes' order.
    const std::string order;

    FolderListing listing;
    /// Its subfolders as folders of the walk, set with the listing.
    std::vector<std::shared_ptr<Node>> children;
    std::vector<Expected<std::int64_t>> lengths; ///< sized when it is listed
    std::atomic<std::size_t> known{0};           ///< lengths read so far
    /// No one wants its lengths any more: its reader stops.
    std::atomic<bool> unwanted{false};

    State state = State::Waiting;
    bool askedFor = false;     ///< the search waits for it, or has
    bool lengthsEnded = false; ///< its reader has read every length it will
    /// It could not be opened for want of descriptors: it waits to be read
    /// by a worker alone in holding folders, when the search comes to it.
    bool alone = false;
    bool inPlan = false;
    std::list<std::shared_ptr<Node>>::iterator self; ///< its place in the plan, while inPlan
    std::size_t bytes = 0;                           ///< counted against WalkBounds::bytes once listed
};

namespace walk {

using Node = WalkFolder::Node;

struct ByOrder {
    bool operator()(const Node *a, const Node *b) const { return a->order < b->order; }
};

/// What a worker is doing, as the others see it.
enum class WorkerState {
    Idle,         ///< waiting for work
    ReadingAhead, ///< reading a folder the search has not come to yet
    Reading,      ///< reading a folder the search waits for
    Calling,      ///< running a call on behalf of the window's thread
    Stranded,     ///< left behind in a read or call no one waits for any more
};

struct Worker {
    WorkerState state = WorkerState::Idle;
    /// Its backend may hold folders open: set by every read and call, cleared
    /// when it lets go of them.
    bool holds = false;
    const void *job = nullptr;  ///< the call it runs, while Calling (or stranded in it)
    const void *node = nullptr; ///< the folder it reads, while Reading or ReadingAhead
};

struct Job {
    std::function<void(FileServices &)> run;
    bool done = false; ///< guarded by Shared::mutex
};

} // namespace walk

using walk::Job;
using walk::Node;
using walk::Worker;
using walk::WorkerState;

/// The state the window's thread and the workers share. The constants are set
/// before any worker starts; everything else is guarded by `mutex`.
struct Walker::Shared : std::enable_shared_from_this<Shared> {
    Shared(Factory f, WalkBounds b) : factory(std::move(f)), bounds(b), windowNice(niceOfThisThread()) {
        spinBeforeSleeping(mutex);
    }

    const Factory factory;
    const WalkBounds bounds;
    const int windowNice;

    std::mutex mutex;
    std::condition_variable work;     ///< workers wait here for work
    std::condition_variable answered; ///< the window's thread waits here
    /// The window's thread waits on `answered`. Written with `mutex` held,
    /// read without.
    std::atomic<bool> windowWaits{false};
    /// The folder whose listing the window's thread waits for, and the one
    /// whose next length it waits for: a worker wakes it for those alone
    /// (guarded by `mutex`; the second is read without it by the length's
    /// reader, which then takes the lock to wake it).
    const Node *listingWaitedFor = nullptr;
    std::atomic<const Node *> lengthWaitedFor{nullptr};

    bool quit = false;
    /// The walk going on (root and pattern; none outside one): each change
    /// counts up `walkSerial`, and a worker tells its backend before its next call.
    std::optional<std::string> walkRoot;
    std::shared_ptr<const std::string> pattern = std::make_shared<const std::string>();
    std::uint64_t walkSerial = 0;

    /// The walk from the folder the search is in on, as far as it is known.
    std::list<std::shared_ptr<Node>> plan;
    /// The folders of the plan still to read, in the walk's order.
    std::set<Node *, walk::ByOrder> waiting;
    std::size_t heldFolders = 0; ///< folders of the plan read or being read
    std::size_t heldBytes = 0;   ///< bytes of their listings
    /// The worker reading a folder alone in holding folders (an `alone`
    /// folder): while it reads, no other worker begins a read.
    const Worker *aloneReader = nullptr;

    std::deque<std::shared_ptr<Job>> jobs;
    std::list<std::shared_ptr<Worker>> workers;

    std::size_t count(WorkerState state) const {
        return static_cast<std::size_t>(
            std::count_if(workers.begin(), workers.end(), [&](const auto &w) { return w->state == state; }));
    }
    std::size_t active() const { return workers.size() - count(WorkerState::Stranded); }

    // Everything below: with `mutex` held.

    void setState(Node &node, Node::State state) {
        const bool held = node.state != Node::State::Waiting;
        if (node.state == Node::State::Waiting && node.inPlan)
            waiting.erase(&node);
        node.state = state;
        if (state == Node::State::Waiting && node.inPlan)
            waiting.insert(&node);
        const bool holds = state != Node::State::Waiting;
        if (node.inPlan && held != holds)
            holds ? ++heldFolders : --heldFolders;
    }

    void join(const std::shared_ptr<Node> &node, std::list<std::shared_ptr<Node>>::iterator before) {
        node->self = plan.insert(before, node);
        node->inPlan = true;
        if (node->state == Node::State::Waiting)
            waiting.insert(node.get());
        else
            ++heldFolders;
    }

    void drop(const std::shared_ptr<Node> &node) {
        node->unwanted.store(true);
        if (node->state == Node::State::Waiting)
            waiting.erase(node.get());
        else
            --heldFolders;
        heldBytes -= node->bytes;
        node->inPlan = false;
        plan.erase(node->self); // last: it may hold the plan's own pointer
    }

    /// Ends the walk: every folder dropped, every worker reading for it left behind.
    void clearPlan() {
        while (!plan.empty())
            drop(plan.front());
        aloneReader = nullptr;
        for (const auto &worker : workers)
            if (worker->state == WorkerState::Reading || worker->state == WorkerState::ReadingAhead)
                worker->state = WorkerState::Stranded;
    }

    /// The next folder for `me` (none: any worker) to read; none when nothing
    /// may be read now. Always the first still to read: the folder the search
    /// waits for whatever the bounds, one ahead of it within them.
    Node *nextToRead(const Worker *me) const {
        if (waiting.empty() || aloneReader)
            return nullptr;
        Node *node = *waiting.begin();
        if (!node->askedFor && (heldFolders >= bounds.folders || heldBytes >= bounds.bytes ||
                                count(WorkerState::ReadingAhead) + 1 >= bounds.workers))
            return nullptr;
        if (node->alone) {
            const bool othersHold = std::any_of(workers.begin(), workers.end(), [&](const auto &w) {
                return w.get() != me && w->state != WorkerState::Stranded &&
                       (w->holds || w->state != WorkerState::Idle);
            });
            return node->askedFor && !othersHold ? node : nullptr;
        }
        return node;
    }

    /// Whether a folder waits to be read alone: idle workers let go of their folders.
    bool aloneWaits() const { return !waiting.empty() && (*waiting.begin())->alone; }

    /// Wakes a worker for work there is, and makes one when none is idle.
    void ensureWorkers() {
        if (quit || (jobs.empty() && !nextToRead(nullptr) && !aloneWaits()))
            return;
        if (count(WorkerState::Idle) > 0) {
            // A folder to read alone needs every idle worker to let go of
            // its folders, not just one.
            if (aloneWaits())
                work.notify_all();
            else
                work.notify_one();
            return;
        }
        if (active() >= bounds.workers || count(WorkerState::Stranded) >= bounds.stranded)
            return;
        auto worker = std::make_shared<Worker>();
        workers.push_back(worker);
        try {
            std::thread(&Shared::run, shared_from_this(), worker).detach();
        } catch (const std::system_error &) {
            // No thread now: the work waits for a worker that returns, or for
            // its caller's hook to give up.
            workers.pop_back();
        }
    }

    /// Wakes the window's thread if it waits for something that is ready
    /// now: a call's answer (`done`), or the folder it waits for, once that
    /// is listed and so are the kBatch folders after it, or no read is in
    /// flight to add one (it then lists a run of folders without waiting
    /// again, rather than waking for each).
    void wakeWindow(bool done = false) {
        if (!windowWaits.load())
            return;
        if (done || (listingWaitedFor && listingWaitedFor->state == Node::State::Listed && batchListed()))
            answered.notify_all();
    }

    bool batchListed() const {
        if (!listingWaitedFor->inPlan || count(WorkerState::Reading) + count(WorkerState::ReadingAhead) == 0)
            return true;
        auto next = std::next(listingWaitedFor->self);
        for (std::size_t n = 0; n < kBatch && next != plan.end(); ++n, ++next)
            if ((*next)->state != Node::State::Listed)
                return false;
        return true;
    }

    /// Folders listed at once before the window's thread is woken for them.
    static constexpr std::size_t kBatch = 32;

    void run(std::shared_ptr<Worker> me);
    void runJob(Worker &me, FileServices &files, std::unique_lock<std::mutex> &lock);
    void readNode(Worker &me, FileServices &files, Node &node, std::unique_lock<std::mutex> &lock);
    void publishListing(const std::shared_ptr<Node> &node, std::uint64_t serial);
    void finishNode(Worker &me, Node &node, const Expected<void> &read, std::uint64_t serial);
};

namespace walk {

/// Builds a folder's record as a backend reads it, and publishes it as it
/// grows: the listing once every entry is known, then each length.
class NodeSink final : public FolderSink {
public:
    /// Without `shared` (a walker that reads on the window's thread), the
    /// sink takes no length: each is read when the search asks for it, so
    /// the window pumps between them.
    NodeSink(Walker::Shared *shared, std::shared_ptr<Node> node, std::uint64_t serial)
        : shared_(shared), node_(std::move(node)), serial_(serial) {}

    FolderListing &listing() override { return node_->listing; }
    void listed() override;
    bool wantsLengths() const override { return shared_ != nullptr; }
    bool length(Expected<std::int64_t> length) override;
    bool published() const { return published_; }

private:
    Walker::Shared *shared_;
    std::shared_ptr<Node> node_;
    std::uint64_t serial_;
    std::size_t next_ = 0;
    bool published_ = false;
};

/// The children of `node` as nodes of the walk, made from its listing.
std::vector<std::shared_ptr<Node>> childrenOf(const Node &node);

} // namespace walk

} // namespace kuaisou
