#include "walk/walker.h"

#include "platform/thread_priority.h"
#include "walk/folder_read.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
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

namespace {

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

} // namespace

/// The state the window's thread and the workers share. The constants are set
/// before any worker starts; everything else is guarded by `mutex`.
struct Walker::Shared : std::enable_shared_from_this<Shared> {
    Shared(Factory f, WalkBounds b) : factory(std::move(f)), bounds(b), windowNice(niceOfThisThread()) {}

    const Factory factory;
    const WalkBounds bounds;
    const int windowNice;

    std::mutex mutex;
    std::condition_variable work;     ///< workers wait here for work
    std::condition_variable answered; ///< the window's thread waits here
    /// The window's thread waits on `answered`: a worker that publishes a
    /// length then wakes it. Written with `mutex` held, read without.
    std::atomic<bool> windowWaits{false};

    bool quit = false;
    /// The walk going on (root and pattern; none outside one): each change
    /// counts up `walkSerial`, and a worker tells its backend before its next call.
    std::optional<std::string> walkRoot;
    std::shared_ptr<const std::string> pattern = std::make_shared<const std::string>();
    std::uint64_t walkSerial = 0;

    /// The walk from the folder the search is in on, as far as it is known.
    std::list<std::shared_ptr<Node>> plan;
    /// The folders of the plan still to read, in the walk's order.
    std::set<Node *, ByOrder> waiting;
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

    void wakeWindow() {
        if (windowWaits.load())
            answered.notify_all();
    }

    void run(std::shared_ptr<Worker> me);
    void runJob(Worker &me, FileServices &files, std::unique_lock<std::mutex> &lock);
    void readNode(Worker &me, FileServices &files, Node &node, std::unique_lock<std::mutex> &lock);
    void publishListing(const std::shared_ptr<Node> &node, std::uint64_t serial);
    void finishNode(Worker &me, Node &node, const Expected<void> &read, std::uint64_t serial);
};

namespace {

/// Builds a folder's record as a backend reads it, and publishes it as it
/// grows: the listing once every entry is known, then each length.
class NodeSink final : public FolderSink {
public:
    /// `shared`: none for a walker that reads on the window's thread.
    /// Without `shared` (a walker that reads on the window's thread), the
    /// sink takes no length: each is read when the search asks for it, so
    /// the window pumps between them.
    NodeSink(Walker::Shared *shared, std::shared_ptr<Node> node, std::uint64_t serial)
        : shared_(shared), node_(std::move(node)), serial_(serial) {}

    FolderListing &listing() override { return node_->listing; }

    void listed() override {
        node_->lengths.assign(node_->listing.fileCount(), Expected<std::int64_t>(ReadError::Cancelled));
        if (shared_)
            shared_->publishListing(node_, serial_);
        published_ = true;
    }

    bool wantsLengths() const override { return shared_ != nullptr; }

    bool length(Expected<std::int64_t> length) override {
        if (!shared_ || node_->unwanted.load(std::memory_order_relaxed) || next_ >= node_->lengths.size())
            return false;
        node_->lengths[next_++] = std::move(length);
        node_->known.store(next_);
        if (shared_ && shared_->windowWaits.load()) {
            std::lock_guard lock(shared_->mutex);
            shared_->answered.notify_all();
        }
        return true;
    }

    bool published() const { return published_; }

private:
    Walker::Shared *shared_;
    std::shared_ptr<Node> node_;
    std::uint64_t serial_;
    std::size_t next_ = 0;
    bool published_ = false;
};

/// The children of `node` as nodes of the walk, made from its listing.
std::vector<std::shared_ptr<Node>> childrenOf(const Node &node) {
    std::vector<std::shared_ptr<Node>> children;
    const FolderListing &listing = node.listing;
    children.reserve(listing.subfolderCount());
    for (std::size_t i = 0; i < listing.subfolderCount(); ++i) {
        std::string order = node.order;
        for (int shift = 24; shift >= 0; shift -= 8)
            order += static_cast<char>(i >> shift & 0xFF);
        children.push_back(std::make_shared<Node>(listing.subfolderPath(node.path, i), std::move(order)));
    }
    return children;
}

} // namespace

void Walker::Shared::publishListing(const std::shared_ptr<Node> &node, std::uint64_t serial) {
    // Made before the lock is taken; the listing keeps them for the search.
    std::vector<std::shared_ptr<Node>> children = childrenOf(*node);
    std::lock_guard lock(mutex);
    node->children = children;
    if (serial != walkSerial || !node->inPlan) {
        node->state = Node::State::Listed;
        return;
    }
    setState(*node, Node::State::Listed);
    node->bytes = node->listing.bytes();
    heldBytes += node->bytes;
    const auto after = std::next(node->self);
    for (const std::shared_ptr<Node> &child : children)
        join(child, after);
    ensureWorkers();
    wakeWindow();
}

void Walker::Shared::finishNode(Worker &me, Node &node, const Expected<void> &read, std::uint64_t serial) {
    if (aloneReader == &me)
        aloneReader = nullptr;
    me.node = nullptr;
    if (me.state != WorkerState::Stranded)
        me.state = WorkerState::Idle;
    const bool current = serial == walkSerial && node.inPlan;
    if (!read.ok() && read.error() == ReadError::OutOfDescriptors && !node.alone && current) {
        // Read again, when the search comes to it, by a worker alone in
        // holding folders: the others' folders took the descriptors.
        node.alone = true;
        setState(node, Node::State::Waiting);
        ensureWorkers();
        return;
    }
    if (!read.ok())
        node.listing.fail(read.error());
    if (current && node.state != Node::State::Listed)
        setState(node, Node::State::Listed);
    else
        node.state = Node::State::Listed;
    node.lengthsEnded = true;
    answered.notify_all();
}

void Walker::Shared::readNode(Worker &me, FileServices &files, Node &node, std::unique_lock<std::mutex> &lock) {
    if (node.alone)
        aloneReader = &me;
    setState(node, Node::State::Reading);
    me.state = node.askedFor ? WorkerState::Reading : WorkerState::ReadingAhead;
    me.node = &node;
    me.holds = true;
    const std::uint64_t serial = walkSerial;
    const std::shared_ptr<const std::string> query = pattern;
    std::shared_ptr<Node> self = *node.self;
    // The next worker is woken only now that this one has taken its folder.
    ensureWorkers();
    lock.unlock();
    NodeSink sink(this, self, serial);
    const Expected<void> read = readFolder(files, self->path, *query, sink);
    if (read.ok() && !sink.published())
        sink.listed();
    lock.lock();
    finishNode(me, *self, read, serial);
}

void Walker::Shared::runJob(Worker &me, FileServices &files, std::unique_lock<std::mutex> &lock) {
    std::shared_ptr<Job> job = std::move(jobs.front());
    jobs.pop_front();
    me.state = WorkerState::Calling;
    me.holds = true;
    me.job = job.get();
    ensureWorkers();
    lock.unlock();
    job->run(files);
    lock.lock();
    if (me.state != WorkerState::Stranded)
        me.state = WorkerState::Idle;
    me.job = nullptr;
    job->done = true;
    answered.notify_all();
}

void Walker::Shared::run(std::shared_ptr<Worker> me) {
    runBehind(windowNice, kWorkerNice);
    std::unique_ptr<FileServices> files = factory();
    std::uint64_t toldWalk = 0; // a fresh backend knows of no walk
    std::unique_lock lock(mutex);
    for (;;) {
        if (quit)
            break;
        if (me->state == WorkerState::Stranded) {
            // Back from a call no one waited for: it works on only where a
            // worker is wanted.
            if (active() >= bounds.workers)
                break;
            me->state = WorkerState::Idle;
        }
        if (toldWalk != walkSerial) {
            const std::uint64_t serial = walkSerial;
            const std::optional<std::string> root = walkRoot;
            const std::shared_ptr<const std::string> query = pattern;
            lock.unlock();
            root ? files->beginRoot(*root, *query) : files->endSearch();
            lock.lock();
            toldWalk = serial;
            me->holds = root.has_value();
        } else if (!jobs.empty()) {
            runJob(*me, *files, lock);
        } else if (Node *node = nextToRead(me.get())) {
            readNode(*me, *files, *node, lock);
        } else if (me->holds && aloneWaits()) {
            lock.unlock();
            files->releaseFolders();
            lock.lock();
            me->holds = false;
            ensureWorkers();
        } else {
            work.wait(lock);
        }
    }
    lock.unlock();
    // The backend closes what it holds before the worker counts as ended.
    files.reset();
    lock.lock();
    workers.remove(me);
    answered.notify_all();
}

// WalkFolder

const std::string &WalkFolder::path() const {
    return node_->path;
}

std::optional<ReadError> WalkFolder::error() const {
    return node_->listing.error();
}

std::size_t WalkFolder::subfolderCount() const {
    return node_->children.size();
}

WalkFolder WalkFolder::subfolder(std::size_t i) const {
    return WalkFolder(node_->children[i]);
}

std::size_t WalkFolder::fileCount() const {
    return node_->listing.fileCount();
}

std::string_view WalkFolder::fileName(std::size_t i) const {
    return node_->listing.fileName(i);
}

// Walker

Walker::Walker(Factory factory, WalkBounds bounds) : shared_(std::make_shared<Shared>(std::move(factory), bounds)) {}

Walker::Walker(FileServices &files) : shared_(std::make_shared<Shared>(Factory{}, WalkBounds{})), inline_(&files) {}

Walker::~Walker() {
    std::lock_guard lock(shared_->mutex);
    shared_->quit = true;
    shared_->clearPlan();
    shared_->work.notify_all();
}

void Walker::beginSearch(WaitHook &hook) {
    hook_ = &hook;
}

WalkFolder Walker::beginRoot(std::string_view root, std::string_view pattern) {
    auto node = std::make_shared<Node>(std::string(root), std::string());
    if (inline_)
        inline_->beginRoot(root, pattern);
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    s.clearPlan();
    s.walkRoot = std::string(root);
    s.pattern = std::make_shared<const std::string>(pattern);
    ++s.walkSerial;
    s.join(node, s.plan.end());
    s.work.notify_all();
    if (!inline_)
        s.ensureWorkers();
    return WalkFolder(std::move(node));
}

namespace {

/// Waits on the window's thread until `ready()`, calling `hook` between waits
/// of kWaitSlice (without one, as long as it takes). False: the hook gave up.
template <class Ready>
bool await(Walker::Shared &shared, WaitHook *hook, std::unique_lock<std::mutex> &lock, Ready ready) {
    while (!ready()) {
        if (hook) {
            lock.unlock();
            const bool goOn = hook->keepWaiting();
            lock.lock();
            if (ready())
                break;
            if (!goOn)
                return false;
        }
        shared.windowWaits.store(true);
        if (!ready()) {
            if (hook)
                shared.answered.wait_for(lock, Walker::kWaitSlice);
            else
                shared.answered.wait(lock);
        }
        shared.windowWaits.store(false);
    }
    return true;
}

} // namespace

bool Walker::list(const WalkFolder &folder) {
    const std::shared_ptr<Node> &node = folder.node_;
    Shared &s = *shared_;
    std::unique_lock lock(s.mutex);
    // The search has gone past every folder before this one.
    while (!s.plan.empty() && s.plan.front() != node)
        s.drop(s.plan.front());
    if (!node->inPlan && node->state == Node::State::Waiting)
        s.join(node, s.plan.begin());
    if (!node->askedFor && node->state == Node::State::Reading) {
        // Its reader now reads what the search waits for: it no longer
        // counts against the workers that may read ahead.
        for (const auto &worker : s.workers)
            if (worker->node == node.get() && worker->state == WorkerState::ReadingAhead)
                worker->state = WorkerState::Reading;
        s.ensureWorkers();
    }
    node->askedFor = true;
    if (inline_) {
        if (node->state == Node::State::Waiting) {
            lock.unlock();
            NodeSink sink(nullptr, node, 0);
            const Expected<void> read = readFolder(*inline_, node->path, *s.pattern, sink);
            if (read.ok() && !sink.published())
                sink.listed();
            if (!read.ok())
                node->listing.fail(read.error());
            std::vector<std::shared_ptr<Node>> children = childrenOf(*node);
            lock.lock();
            node->children = children;
            s.setState(*node, Node::State::Listed);
            node->lengthsEnded = true;
            const auto after = std::next(node->self);
            for (const std::shared_ptr<Node> &child : children)
                s.join(child, after);
        }
        return true;
    }
    if (node->state == Node::State::Waiting)
        s.ensureWorkers();
    return await(s, hook_, lock, [&] { return node->state == Node::State::Listed; });
}

Expected<std::int64_t> Walker::length(const WalkFolder &folder, std::size_t i) {
    Node &node = *folder.node_;
    if (inline_) {
        // Read now, in the files' order, on this thread.
        std::string path;
        for (std::size_t next = node.known.load(); next <= i && next < node.lengths.size(); ++next) {
            path.assign(node.path).append(node.listing.fileName(next));
            const std::optional<std::int64_t> length = inline_->fileLength(path);
            node.lengths[next] = length ? Expected<std::int64_t>(*length) : Expected<std::int64_t>(ReadError::Gone);
            node.known.store(next + 1);
        }
    }
    if (node.known.load() > i)
        return node.lengths[i];
    Shared &s = *shared_;
    std::unique_lock lock(s.mutex);
    if (!await(s, hook_, lock, [&] { return node.known.load() > i || node.lengthsEnded; }))
        return ReadError::Cancelled;
    return node.known.load() > i ? node.lengths[i] : Expected<std::int64_t>(ReadError::Cancelled);
}

void Walker::endSearch() {
    if (inline_)
        inline_->endSearch();
    hook_ = nullptr;
    std::lock_guard lock(shared_->mutex);
    shared_->clearPlan();
    shared_->walkRoot.reset();
    ++shared_->walkSerial;
    shared_->work.notify_all();
}

Expected<void> Walker::run(std::function<void(FileServices &)> job) {
    if (inline_) {
        job(*inline_);
        return {};
    }
    auto queued = std::make_shared<Job>();
    queued->run = std::move(job);
    Shared &s = *shared_;
    std::unique_lock lock(s.mutex);
    if (s.quit)
        return ReadError::Cancelled;
    s.jobs.push_back(queued);
    s.ensureWorkers();
    if (!await(s, hook_, lock, [&] { return queued->done; })) {
        if (const auto at = std::find(s.jobs.begin(), s.jobs.end(), queued); at != s.jobs.end())
            s.jobs.erase(at);
        for (const auto &worker : s.workers)
            if (worker->job == queued.get())
                worker->state = WorkerState::Stranded;
        return ReadError::Cancelled;
    }
    return {};
}

void Walker::waitUntilWorkersEnd() {
    Shared &s = *shared_;
    std::unique_lock lock(s.mutex);
    s.quit = true;
    s.clearPlan();
    s.work.notify_all();
    s.answered.wait(lock, [&] { return s.workers.empty(); });
}

} // namespace kuaisou
