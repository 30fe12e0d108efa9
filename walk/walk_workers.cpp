// The workers' side of the walker: each worker's life, what it reads and
// how it publishes it. The window's side is walker.cpp.
#include "platform/thread_priority.h"
#include "walk/walk_shared.h"

#include <system_error>
#include <thread>
#include <utility>

namespace kuaisou {

namespace walk {

// Gives every file a length slot before the listing is published, then publishes it under the lock
// (a worker's sink only); `published_` lets readNode publish a listing the backend never
// announced, and not publish one twice.
void NodeSink::listed() {
    // Each slot starts as Cancelled, so a length the reader never reaches (it stops once the
    // folder is unwanted) reads as Cancelled.
    node_->lengths.assign(node_->listing.fileCount(), Expected<std::int64_t>(ReadError::Cancelled));
    if (shared_)
        shared_->publishListing(node_, serial_);
    published_ = true;
}

bool NodeSink::length(Expected<std::int64_t> length) {
    // False tells the backend to stop reading lengths: the walker reads inline, the search has
    // dropped the folder, or there are more lengths than files.
    if (!shared_ || node_->unwanted.load(std::memory_order_relaxed) || next_ >= node_->lengths.size())
        return false;
    // The slot is written before `known` is stored, so a thread that sees `known` pass i also sees
    // lengths[i].
    node_->lengths[next_++] = std::move(length);
    node_->known.store(next_);
    // Only the folder the window waits for costs the lock; taking it keeps the notify from falling
    // between the window's test of `known` and its wait.
    if (shared_->lengthWaitedFor.load() == node_.get()) {
        std::lock_guard lock(shared_->mutex);
        shared_->answered.notify_all();
    }
    return true;
}

std::vector<std::shared_ptr<Node>> childrenOf(const Node &node) {
    std::vector<std::shared_ptr<Node>> children;
    const FolderListing &listing = node.listing;
    children.reserve(listing.subfolderCount());
    for (std::size_t i = 0; i < listing.subfolderCount(); ++i) {
        std::string order = node.order;
        // Appends i as four big-endian bytes: with parent order P, child 258 gets P followed by 00
        // 00 01 02. A folder's order prefixes its descendants', so string order is depth-first
        // order.
        for (int shift = 24; shift >= 0; shift -= 8)
            order += static_cast<char>(i >> shift & 0xFF);
        children.push_back(std::make_shared<Node>(listing.subfolderPath(node.path, i), std::move(order)));
    }
    return children;
}

} // namespace walk

using walk::childrenOf;
using walk::NodeSink;

void Walker::Shared::publishListing(const std::shared_ptr<Node> &node, std::uint64_t serial) {
    // Made before the lock is taken; the listing keeps them for the search.
    std::vector<std::shared_ptr<Node>> children = childrenOf(*node);
    std::lock_guard lock(mutex);
    node->children = children;
    // A folder of an ended walk, or one dropped from the plan, is only marked listed: setState
    // would change the plan's counts.
    if (serial != walkSerial || !node->inPlan) {
        node->state = Node::State::Listed;
        return;
    }
    setState(*node, Node::State::Listed);
    node->bytes = node->listing.bytes();
    heldBytes += node->bytes;
    // Each child is inserted before the parent's old successor, so the children keep their order:
    // plan [A, B] with A's children a1, a2 becomes [A, a1, a2, B].
    const auto after = std::next(node->self);
    for (const std::shared_ptr<Node> &child : children)
        join(child, after);
    // The new children may be readable now, and this listing may complete the batch the window
    // waits for.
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
    // A folder that ran out of descriptors is read once more: back to Waiting, marked alone, read
    // only when asked for and no other worker holds folders. A second such failure is kept as its
    // error.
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
    // A read that failed before publishing still has to leave Reading, or the window would wait
    // for it forever.
    if (current && node.state != Node::State::Listed)
        setState(node, Node::State::Listed);
    else
        node.state = Node::State::Listed;
    // Lets Walker::length stop waiting for lengths that will never come; a waiting window is woken
    // unconditionally, since wakeWindow without `done` only wakes for listings.
    node.lengthsEnded = true;
    if (lengthWaitedFor.load() == &node)
        wakeWindow(true);
    else
        wakeWindow();
}

void Walker::Shared::readNode(Worker &me, FileServices &files, Node &node, std::unique_lock<std::mutex> &lock) {
    // While set, nextToRead hands no folder to any worker.
    if (node.alone)
        aloneReader = &me;
    setState(node, Node::State::Reading);
    // Only ReadingAhead counts against the workers - 1 that may read ahead.
    me.state = node.askedFor ? WorkerState::Reading : WorkerState::ReadingAhead;
    me.node = &node;
    me.holds = true;
    // Serial, pattern and a shared pointer to the node are taken under the lock: once it is
    // released, a new walk may change the first two and drop the node from the plan.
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
    // The call may leave folders open in this backend.
    me.holds = true;
    me.job = job.get();
    ensureWorkers();
    lock.unlock();
    // Runs unlocked; if the window gives up first, this worker is marked Stranded and its answer
    // is dropped.
    job->run(files);
    lock.lock();
    if (me.state != WorkerState::Stranded)
        me.state = WorkerState::Idle;
    me.job = nullptr;
    job->done = true;
    wakeWindow(true);
}

void Walker::Shared::run(std::shared_ptr<Worker> me) {
    // Sets this thread's priority from the window thread's nice value and kWorkerNice.
    runBehind(windowNice, kWorkerNice);
    std::unique_ptr<FileServices> files = factory();
    // walkSerial starts at 0 too, so a worker made before any beginRoot tells its backend nothing.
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
        // A change of walk comes before jobs and reads, so the backend knows the root before any
        // read under it.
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
    // Wakes waitUntilWorkersEnd, which waits on `answered` for an empty list.
    answered.notify_all();
}

} // namespace kuaisou
