#pragma once
// A backend that blocks on demand, for the walker's workers: each backend
// a factory makes serves the same in-memory tree, and a folder whose gate is
// shut holds every reader of it until the test opens the gate, as a hung
// share does. The gates also count the reads, so a test can hold the
// services to their bounds.

#include "tests/support/fake_file_services.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kuaisou::testing {

/// Shared by the test (on the window's thread) and every backend (on the
/// workers); every member is guarded by its mutex.
class Gates {
public:
    /// Made on the window's thread: a read there never blocks (it is noted
    /// in windowThreadReads instead), so a test of a walk that reads on the
    /// window's thread fails rather than hangs.
    Gates() : windowThread_(std::this_thread::get_id()) {}

    void shut(const std::string &folder) {
        std::lock_guard lock(mutex_);
        shut_.insert(folder);
    }
    void open(const std::string &folder) {
        std::lock_guard lock(mutex_);
        shut_.erase(folder);
        changed_.notify_all();
    }
    void openAll() {
        std::lock_guard lock(mutex_);
        shut_.clear();
        changed_.notify_all();
    }

    /// Whether a reader is held at `folder`'s gate now.
    bool holding(const std::string &folder) const {
        std::lock_guard lock(mutex_);
        return held_.contains(folder);
    }

    /// The search has come to `folder` (its caption shows).
    void askedFor(const std::string &folder) {
        std::lock_guard lock(mutex_);
        if (asked_.insert(folder).second)
            searched.push_back(folder);
    }

    /// A reader begins to read `folder`; waits while its gate is shut.
    void enter(const std::string &folder) {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == windowThread_) {
            windowThreadReads.push_back(folder);
            return;
        }
        reads.push_back(folder);
        searchedAtRead.push_back(searched.size());
        ++reading_;
        maxReading = std::max(maxReading, reading_);
        std::size_t ahead = 0;
        for (const std::string &read : reads)
            ahead += asked_.contains(read) ? 0 : 1;
        maxAhead = std::max(maxAhead, ahead);
        held_.insert(folder);
        changed_.wait(lock, [&] { return !shut_.contains(folder); });
        held_.erase(folder);
    }
    void leave() {
        std::lock_guard lock(mutex_);
        --reading_;
    }
    /// A reader asks for a file's length: it has handed over its folder's
    /// listing by then.
    void lengthAsked(std::string_view path) {
        std::lock_guard lock(mutex_);
        lengthsAsked.emplace_back(path);
    }

    template <class T> T read(T Gates::*member) const {
        std::lock_guard lock(mutex_);
        return this->*member;
    }

    // Read through read() while readers may run.
    std::vector<std::string> reads;             ///< folders read, in the order their reading began
    std::vector<std::string> windowThreadReads; ///< folders read on the window's thread
    std::vector<std::string> lengthsAsked;      ///< files whose lengths readers asked for, in that order
    std::vector<std::string> searched;          ///< folders the search came to (askedFor), in that order
    /// For each of `reads`, how many of `searched` the search had come to
    /// when that read began: the order in which readers reach their gates
    /// is not the order in which the walker handed out their folders.
    std::vector<std::size_t> searchedAtRead;
    std::size_t maxReading = 0; ///< reads in progress at the same time, at most
    std::size_t maxAhead = 0;   ///< folders read before the search came to them, at most

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id windowThread_;
    std::set<std::string> shut_, held_, asked_;
    std::size_t reading_ = 0;
};

/// One backend over the shared tree: a folder's first query (its subfolder
/// pass) passes its gate.
class GatedTreeFileServices : public TreeFileServices {
public:
    GatedTreeFileServices(const TreeFileServices &tree, std::shared_ptr<Gates> gates)
        : TreeFileServices(tree), gates_(std::move(gates)) {}

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        if (query.ends_with("/*")) {
            const std::string folder(query.substr(0, query.size() - 1));
            gates_->enter(folder);
            const FindHandle handle = TreeFileServices::FindFirstFileA(query, data);
            gates_->leave();
            return handle;
        }
        return TreeFileServices::FindFirstFileA(query, data);
    }

    std::optional<std::int64_t> fileLength(std::string_view path) override {
        gates_->lengthAsked(path);
        return TreeFileServices::fileLength(path);
    }

private:
    std::shared_ptr<Gates> gates_;
};

/// The factory of the workers' backends: every backend serves a copy of
/// `tree` (taken now) behind `gates`.
inline std::function<std::unique_ptr<FileServices>()> gatedTree(const TreeFileServices &tree,
                                                                std::shared_ptr<Gates> gates) {
    auto shared = std::make_shared<const TreeFileServices>(tree);
    return [shared, gates]() -> std::unique_ptr<FileServices> {
        return std::make_unique<GatedTreeFileServices>(*shared, gates);
    };
}

/// /r/ with the file top.txt (1 byte) and the folders a, b and c, in that
/// order, each with one file (a.txt, b.txt, c.txt; 2 bytes each): shut /r/b/
/// and a search of /r for *.txt lists two lines, then waits.
inline TreeFileServices treeOfThreeFolders() {
    TreeFileServices tree;
    tree.addFile("/r/", "top.txt", 1);
    for (const std::string name : {"a", "b", "c"}) {
        tree.addSubfolder("/r/", name);
        tree.addFile("/r/" + name + "/", name + ".txt", 2);
    }
    return tree;
}

} // namespace kuaisou::testing
