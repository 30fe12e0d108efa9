/*
 * Counts the files under a set of roots whose names match a wildcard pattern, walking the folders
 * on several threads and timing it. One Walk holds a mutex-guarded stack of folders; each thread
 * pops one, reads it without the lock, then pushes the subfolders it found and wakes the others.
 * The walk ends once the stack is empty and no thread is reading, since only a reading thread can
 * add folders.
 */
#include "bench/bare_walk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kuaisou::bench {

namespace {

/// The folders still to read, and how many threads are reading one. A
/// thread that finds the stack empty waits while others read: they may
/// add to it.
class Walk {
public:
    explicit Walk(const std::string &pattern) : pattern_(pattern) {}

    void add(std::string folder) {
        const std::lock_guard lock(mutex_);
        folders_.push_back(std::move(folder));
    }

    /// One thread's share of the walk, until no folder is left to read.
    void work() {
        std::vector<char> buffer(64 * 1024);
        std::vector<std::string> found;
        std::unique_lock lock(mutex_);
        for (;;) {
            // A thread that finds the stack empty while another reads waits rather than leaving.
            // For example, with one thread reading the root, the other waits until the root's
            // subfolders are pushed.
            changed_.wait(lock, [&] { return !folders_.empty() || reading_ == 0; });
            if (folders_.empty())
                break;
            std::string folder = std::move(folders_.back());
            folders_.pop_back();
            ++reading_;
            // The read runs unlocked so other threads keep taking folders; its subfolders join the
            // stack only after relocking.
            lock.unlock();
            read(folder, buffer, found);
            lock.lock();
            --reading_;
            for (std::string &subfolder : found)
                folders_.push_back(std::move(subfolder));
            found.clear();
            // Wakes waiters for new folders and also when reading_ drops to zero on an empty
            // stack, which lets every thread leave the loop.
            changed_.notify_all();
        }
    }

    std::int64_t matches() const { return matches_; }

private:
    void read(const std::string &folder, std::vector<char> &buffer, std::vector<std::string> &subfolders) {
        // A folder that cannot be opened, including a symbolic link to one, is skipped without
        // notice.
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        std::int64_t matches = 0;
        for (;;) {
            const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *entry = reinterpret_cast<const dirent64 *>(buffer.data() + at);
                // Advancing before any continue keeps the skip of "." and ".." moving on to the
                // next record.
                at += entry->d_reclen;
                const char *name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                unsigned char type = entry->d_type;
                struct stat st;
                if (type == DT_UNKNOWN && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
                if (type == DT_DIR) {
                    subfolders.push_back(folder + "/" + name);
                } else if (fnmatch(pattern_.c_str(), name, FNM_CASEFOLD) == 0) {
                    ++matches;
                    // This stat follows links, so a matching link adds its target's length; a
                    // failed stat still counts the match.
                    if (fstatat(fd, name, &st, 0) == 0)
                        total_ += st.st_size;
                }
            }
        }
        close(fd);
        // Added once per folder to keep traffic on the shared atomic low.
        matches_ += matches;
    }

    const std::string pattern_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> folders_; // guarded by mutex_
    int reading_ = 0;                  // guarded by mutex_
    std::atomic<std::int64_t> matches_{0};
    std::atomic<std::int64_t> total_{0};
};

} // namespace

std::optional<Sample> runBareWalk(const std::vector<std::string> &roots, const std::string &pattern) {
    for (const std::string &root : roots)
        if (access(root.c_str(), R_OK | X_OK) != 0)
            return std::nullopt;
    Walk walk(pattern);
    for (const std::string &root : roots)
        walk.add(root);
    // hardware_concurrency may return 0, so at least two threads run.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    const double cpuBefore = processCpuMs();
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&walk] { walk.work(); });
    for (std::thread &worker : workers)
        worker.join();
    Sample sample;
    sample.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    sample.cpuMs = processCpuMs() - cpuBefore;
    sample.count = walk.matches();
    return sample;
}

} // namespace kuaisou::bench
