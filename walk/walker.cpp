// The window's side of the walker: the calls the search makes, and the
// records it reads. The workers' side is walk_workers.cpp.
#include "walk/walk_shared.h"

#include <utility>

namespace kuaisou {

using walk::childrenOf;
using walk::NodeSink;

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

// The pointer is moved out, so each subfolder can be taken once; a second take of i yields an
// empty record.
WalkFolder WalkFolder::takeSubfolder(std::size_t i) const {
    // Only the window's thread reads a folder's children once it is listed.
    return WalkFolder(std::move(node_->children[i]));
}

std::size_t WalkFolder::fileCount() const {
    return node_->listing.fileCount();
}

std::string_view WalkFolder::fileName(std::size_t i) const {
    return node_->listing.fileName(i);
}

// Walker

Walker::Walker(Factory factory, WalkBounds bounds) : shared_(std::make_shared<Shared>(std::move(factory), bounds)) {}

// No factory: list reads inline and run calls the job here, so no worker is ever made.
Walker::Walker(FileServices &files) : shared_(std::make_shared<Shared>(Factory{}, WalkBounds{})), inline_(&files) {}

// Workers hold Shared through their own pointer, so they outlive the walker; this only tells them
// to quit and wakes them.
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
    // The root's order is empty, so every folder of the walk sorts after it.
    auto node = std::make_shared<Node>(std::string(root), std::string());
    if (inline_)
        inline_->beginRoot(root, pattern);
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    // Readers of the previous walk are stranded, and the new serial marks what they still publish
    // as stale.
    s.clearPlan();
    s.walkRoot = std::string(root);
    s.pattern = std::make_shared<const std::string>(pattern);
    ++s.walkSerial;
    s.join(node, s.plan.end());
    // Every idle worker wakes to tell its backend the new root, even with nothing to read.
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
            // An answer that came while the hook ran wins over the hook giving up.
            if (ready())
                break;
            if (!goOn)
                return false;
        }
        // Set under the lock, which the wait alone releases, so a worker's wakeWindow (made under
        // the lock) cannot miss the wait.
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
    // A folder that is not in the plan yet still waits to be read (the plan was cleared before it
    // was made) rejoins at the plan's front.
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
    // Lets nextToRead hand it out beyond every bound.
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
            // The children are made before the lock is taken again, as in publishListing.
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
    // The folders let go of above make room to read ahead, and the folder
    // itself may still be to read.
    s.ensureWorkers();
    // Lets wakeWindow wake this thread once the folder and the kBatch folders after it are listed.
    s.listingWaitedFor = node.get();
    const bool listed = await(s, hook_, lock, [&] { return node->state == Node::State::Listed; });
    s.listingWaitedFor = nullptr;
    return listed;
}

Expected<std::int64_t> Walker::length(const WalkFolder &folder, std::size_t i) {
    Node &node = *folder.node_;
    if (inline_) {
        // Read now, in the files' order, on this thread.
        std::string path;
        // Reads in file order from the first unknown one: with known 2 and i 4, lengths 2, 3 and 4
        // are read, and known becomes 5. A length that cannot be read becomes Gone.
        for (std::size_t next = node.known.load(); next <= i && next < node.lengths.size(); ++next) {
            path.assign(node.path).append(node.listing.fileName(next));
            const std::optional<std::int64_t> length = inline_->fileLength(path);
            node.lengths[next] = length ? Expected<std::int64_t>(*length) : Expected<std::int64_t>(ReadError::Gone);
            node.known.store(next + 1);
        }
    }
    // The fast path takes no lock: `known` is only stored after its slot is written.
    if (node.known.load() > i)
        return node.lengths[i];
    Shared &s = *shared_;
    std::unique_lock lock(s.mutex);
    s.lengthWaitedFor.store(&node);
    const bool known = await(s, hook_, lock, [&] { return node.known.load() > i || node.lengthsEnded; });
    s.lengthWaitedFor.store(nullptr);
    if (!known)
        return ReadError::Cancelled;
    // The reader ended before reaching i.
    return node.known.load() > i ? node.lengths[i] : Expected<std::int64_t>(ReadError::Cancelled);
}

void Walker::endSearch() {
    if (inline_)
        inline_->endSearch();
    hook_ = nullptr;
    std::lock_guard lock(shared_->mutex);
    shared_->clearPlan();
    shared_->walkRoot.reset();
    // A worker that sees the new serial with no root calls endSearch on its backend and lets go of
    // its folders.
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
    // After waitUntilWorkersEnd no worker runs jobs, so the call would never be answered.
    if (s.quit)
        return ReadError::Cancelled;
    s.jobs.push_back(queued);
    s.ensureWorkers();
    if (!await(s, hook_, lock, [&] { return queued->done; })) {
        // A job still queued is removed so that no worker starts it; a worker already in it is
        // stranded. The job's shared result keeps what it writes valid.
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
    // A stranded worker whose call never returns keeps this waiting.
    s.answered.wait(lock, [&] { return s.workers.empty(); });
}

} // namespace kuaisou
