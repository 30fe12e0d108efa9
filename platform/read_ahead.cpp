#include "platform/read_ahead.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#if defined(__GLIBC__)
#include <pthread.h>
#endif
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace kuaisou {

namespace {

// The one lock of the services is held for a microsecond or two at a time by
// five threads, once or twice for each folder. Where the C library offers it
// (glibc), a thread that finds it taken spins a little before it sleeps: put
// to sleep at once, it cost a wake-up on each side (tens of microseconds on a
// virtual machine) thousands of times per search, and some 5-10% of the
// search's processor time.
void spinBeforeSleeping([[maybe_unused]] std::mutex &mutex) {
#if defined(__GLIBC__)
    pthread_mutexattr_t adaptive;
    if (pthread_mutexattr_init(&adaptive) != 0)
        return;
    // The mutex is not in use yet: it is made anew with the attribute.
    if (pthread_mutexattr_settype(&adaptive, PTHREAD_MUTEX_ADAPTIVE_NP) == 0 &&
        pthread_mutex_destroy(mutex.native_handle()) == 0 && pthread_mutex_init(mutex.native_handle(), &adaptive) != 0)
        pthread_mutex_init(mutex.native_handle(), nullptr);
    pthread_mutexattr_destroy(&adaptive);
#endif
}

// Appends `bytes` to `to` through the C library's copy. Inlined, the copy of
// a name whose length the compiler knows to be small became a string
// instruction that takes longer to start than most names take to copy, and
// every entry of every folder is copied so.
[[gnu::noinline]] void append(std::string &to, std::string_view bytes) {
    to.append(bytes.data(), bytes.size());
}

std::string_view nameOf(const FindData &data) {
    return {data.cFileName, strnlen(data.cFileName, sizeof data.cFileName)};
}

// The entries the search enters (subfolders) and lists (files): names that
// begin with '.' are neither, whatever they are.
bool visible(std::string_view name) {
    return !name.empty() && name.front() != '.';
}

// Puts the calling worker a little behind the window's thread (Linux: nice
// 5, about a third of its share of a core when both want one). The workers
// read ahead whenever a core is free, but the window's thread lists what they
// read and pumps the events: when it has to wait for a core behind four
// workers, the workers soon stand at their bound with nothing left to read
// while it catches up, and the window answers late. Proportional, not strict:
// nothing else on the system can starve the workers. Not on Windows, whose
// thread priorities are strict.
// `windowNice`: the window's thread's nice value (niceOfThisThread there).
void yieldToTheWindow(int windowNice) {
#if defined(__linux__)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()),
                std::min(windowNice + ReadAheadFileServices::kWorkerNice, 19));
#else
    static_cast<void>(windowNice);
#endif
}

int niceOfThisThread() {
#if defined(__linux__)
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno == 0 ? nice : 0;
#else
    return 0;
#endif
}

} // namespace

/// One enumeration read whole: what FindFirstFileA and every FindNextFileA
/// after it gave, in their order. Written by the worker that reads it, then
/// only read (by the window's thread), never changed.
struct ReadAheadFileServices::Pass {
    /// The find record without its names.
    struct Head {
        std::uint32_t dwFileAttributes;
        FindFileTime ftCreationTime, ftLastAccessTime, ftLastWriteTime;
        std::uint32_t nFileSizeHigh, nFileSizeLow, dwReserved0, dwReserved1;

        /// Whether it holds nothing but the attributes (as every POSIX record).
        bool attributesOnly() const {
            const auto zero = [](FindFileTime t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; };
            return zero(ftCreationTime) && zero(ftLastAccessTime) && zero(ftLastWriteTime) && nFileSizeHigh == 0 &&
                   nFileSizeLow == 0 && dwReserved0 == 0 && dwReserved1 == 0;
        }
    };
    /// An entry as most are: its attributes, and where its names are (the
    /// alternate name right after the name). A folder's passes are the bulk
    /// of what the workers write and the window's thread reads, so an entry
    /// is kept small.
    struct Entry {
        std::uint32_t attributes;
        std::uint32_t name;
        std::uint16_t nameLength;
        std::uint8_t alternateLength;
    };

    bool opened = false; ///< false: FindFirstFileA gave kInvalidFindHandle
    std::vector<Entry> entries;
    /// The whole head of every entry, once an entry's head holds more than
    /// its attributes (Windows); none while no entry's does.
    std::vector<Head> heads;
    std::string names; // every name and alternate name, back to back

    void add(const FindData &data) {
        const std::string_view alternate{
            data.cAlternateFileName,
            data.cAlternateFileName[0] == '\0' ? 0 : strnlen(data.cAlternateFileName, sizeof data.cAlternateFileName)};
        add({data.dwFileAttributes, data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime,
             data.nFileSizeHigh, data.nFileSizeLow, data.dwReserved0, data.dwReserved1},
            nameOf(data), alternate);
    }

    /// An entry whose find record holds `head`, `name` and `alternate`, each
    /// name as far as its field holds it with its ending NUL.
    void add(const Head &head, std::string_view name, std::string_view alternate = {}) {
        name = name.substr(0, sizeof FindData::cFileName - 1);
        alternate = alternate.substr(0, sizeof FindData::cAlternateFileName - 1);
        if (!heads.empty() || !head.attributesOnly()) {
            // The entries before the first one with more than attributes get
            // their heads now.
            for (std::size_t i = heads.size(); i < entries.size(); ++i)
                heads.push_back({entries[i].attributes, {}, {}, {}, 0, 0, 0, 0});
            heads.push_back(head);
        }
        entries.push_back({head.dwFileAttributes, static_cast<std::uint32_t>(names.size()),
                           static_cast<std::uint16_t>(name.size()), static_cast<std::uint8_t>(alternate.size())});
        append(names, name);
        if (!alternate.empty())
            append(names, alternate);
    }

    /// An entry whose find record holds nothing but `attributes` and `name`.
    void add(std::uint32_t attributes, std::string_view name) { add({attributes, {}, {}, {}, 0, 0, 0, 0}, name); }

    std::string_view name(std::size_t i) const { return {names.data() + entries[i].name, entries[i].nameLength}; }

    bool isFolder(std::size_t i) const { return (entries[i].attributes & kAttributeDirectory) != 0; }

    void fill(std::size_t i, FindData &data) const {
        const Entry &entry = entries[i];
        // Every field is written; the names are written up to their ends,
        // as the system's own enumeration writes them.
        const Head head = heads.empty() ? Head{entry.attributes, {}, {}, {}, 0, 0, 0, 0} : heads[i];
        data.dwFileAttributes = head.dwFileAttributes;
        data.ftCreationTime = head.ftCreationTime;
        data.ftLastAccessTime = head.ftLastAccessTime;
        data.ftLastWriteTime = head.ftLastWriteTime;
        data.nFileSizeHigh = head.nFileSizeHigh;
        data.nFileSizeLow = head.nFileSizeLow;
        data.dwReserved0 = head.dwReserved0;
        data.dwReserved1 = head.dwReserved1;
        const char *at = names.data() + entry.name;
        std::memcpy(data.cFileName, at, entry.nameLength);
        data.cFileName[entry.nameLength] = '\0';
        std::memcpy(data.cAlternateFileName, at + entry.nameLength, entry.alternateLength);
        data.cAlternateFileName[entry.alternateLength] = '\0';
    }

    std::size_t bytes() const {
        return sizeof *this + entries.size() * sizeof(Entry) + heads.size() * sizeof(Head) + names.size();
    }
};

namespace {

using Pass = ReadAheadFileServices::Pass;

/// Whether an entry goes into the walk's subfolder pass of a folder, which
/// already holds `kept` entries. The search looks for nothing in that pass
/// but the subfolders it enters, so it is served those alone; the pass's
/// first entry stays whatever it is, so that the pass opens, and lists
/// something, exactly where the backend's does.
bool keptForWalk(std::size_t kept, std::uint32_t attributes, std::string_view name) {
    return kept == 0 || ((attributes & kAttributeDirectory) != 0 && visible(name));
}

/// `walkSubfolders`: the walk's subfolder pass of a folder, kept as keptForWalk says.
Pass readPass(FileServices &files, const std::string &query, bool walkSubfolders = false) {
    Pass pass;
    FindData data;
    const FindHandle handle = files.FindFirstFileA(query, data);
    if (handle == kInvalidFindHandle)
        return pass;
    pass.opened = true;
    // Room for a small folder's entries at once, rather than growing to it
    // by doubling from one.
    pass.entries.reserve(32);
    pass.names.reserve(512);
    do
        if (!walkSubfolders || keptForWalk(pass.entries.size(), data.dwFileAttributes, nameOf(data)))
            pass.add(data);
    while (files.FindNextFileA(handle, data) != 0);
    files.FindClose(handle);
    return pass;
}

} // namespace

/// What one job reads of a folder, in the order the search asks for it.
/// Written by the worker that reads it, then only read. The passes live in
/// the answer itself, so that reading a folder allocates as little as it can.
struct ReadAheadFileServices::FolderAnswer {
    /// The length of one file the match pass lists.
    struct Length {
        std::uint32_t entry; ///< its entry in `matches`
        std::optional<std::int64_t> length;
    };

    std::string folder; ///< its path, ending in the separator
    Pass subfolders;    ///< folder + "*"
    Pass matches;       ///< folder + pattern, read only when the subfolder pass opened
    bool matchesRead = false;
    /// The length of each file the match pass lists, in its order.
    std::vector<Length> lengths;
    /// The folder's subfolders, the next folders of the walk, in its order;
    /// moved into the walk when the answer is stored.
    std::vector<std::string> children;
    std::size_t bytes = 0;

    /// Whether `path` is the path of the file of lengths[i].
    bool isPathOf(std::size_t i, std::string_view path) const {
        const std::string_view name = matches.name(lengths[i].entry);
        return path.size() == folder.size() + name.size() && path.ends_with(name) && path.starts_with(folder);
    }

    /// Empties it, keeping its storage.
    void clear() {
        folder.clear();
        for (Pass *pass : {&subfolders, &matches}) {
            pass->opened = false;
            pass->entries.clear();
            pass->heads.clear();
            pass->names.clear();
        }
        matchesRead = false;
        lengths.clear();
        children.clear();
        bytes = 0;
    }

    /// Whether its storage is small enough to be kept for another folder:
    /// that of a folder of a few hundred entries (some kilobytes).
    bool small() const {
        constexpr std::size_t kEntries = 256, kNameBytes = 16 * kEntries;
        return subfolders.entries.capacity() <= kEntries && subfolders.names.capacity() <= kNameBytes &&
               matches.entries.capacity() <= kEntries && matches.names.capacity() <= kNameBytes &&
               subfolders.heads.capacity() == 0 && matches.heads.capacity() == 0 && lengths.capacity() <= kEntries &&
               children.capacity() <= kEntries;
    }
};

namespace {

using FolderAnswer = ReadAheadFileServices::FolderAnswer;

/// The storage of folders' answers, used again: an answer is written by a
/// worker and let go of by the window's thread once the search has gone past
/// its folder, a dozen blocks each, for every folder of a search. An answer
/// let go of is emptied and kept (while small), and a worker's next answer
/// takes it, its storage already the right size and recently touched. Each
/// thread keeps a few of its own, and hands them over to the others a batch at
/// a time under the pool's own lock (never taken with another held but the
/// services' lock, before it). Kept for the life of the process: workers left
/// behind may let go of answers at any time.
class AnswerPool {
public:
    /// An empty answer.
    static std::shared_ptr<FolderAnswer> take() {
#if defined(_WIN32)
        // Windows keeps its own heap, and a thread's objects with destructors
        // of their own (a thread's answers) held up threads at their end
        // there (MinGW, under Wine): each answer is new.
        return std::make_shared<FolderAnswer>();
#else
        Local *local = Local::get();
        FolderAnswer *answer = nullptr;
        if (local) {
            if (local->answers.empty())
                pool().exchange(*local, false);
            if (!local->answers.empty()) {
                answer = local->answers.back();
                local->answers.pop_back();
            }
        }
        if (!answer)
            answer = new FolderAnswer;
        return {answer, [](FolderAnswer *gone) { giveBack(gone); }};
#endif
    }

private:
    static constexpr std::size_t kBatch = 64;
    static constexpr std::size_t kKept = 512;

    /// A thread's own answers; none once its thread has ended.
    struct Local {
        std::vector<FolderAnswer *> answers;
        ~Local() {
            ended() = true;
            pool().exchange(*this, true);
        }
        static bool &ended() {
            thread_local bool gone = false;
            return gone;
        }
        static Local *get() {
            if (ended())
                return nullptr;
            thread_local Local local;
            return &local;
        }
    };

    static AnswerPool &pool() {
        static AnswerPool *const kept = new AnswerPool;
        return *kept;
    }

    static void giveBack(FolderAnswer *answer) {
        Local *local = answer->small() ? Local::get() : nullptr;
        if (!local) {
            delete answer;
            return;
        }
        answer->clear();
        local->answers.push_back(answer);
        if (local->answers.size() >= 2 * kBatch)
            pool().exchange(*local, true);
    }

    /// Hands `local`'s answers beyond a batch (all of them: `all`) over to
    /// the pool, or takes a batch from it when `local` has none.
    void exchange(Local &local, bool all) {
        std::vector<FolderAnswer *> surplus;
        {
            std::lock_guard lock(mutex_);
            if (local.answers.empty() && !all) {
                const std::size_t n = std::min(kBatch, spare_.size());
                local.answers.assign(spare_.end() - static_cast<std::ptrdiff_t>(n), spare_.end());
                spare_.resize(spare_.size() - n);
                return;
            }
            const std::size_t keep = all ? 0 : kBatch;
            while (local.answers.size() > keep) {
                (spare_.size() < kKept ? spare_ : surplus).push_back(local.answers.back());
                local.answers.pop_back();
            }
        }
        for (FolderAnswer *answer : surplus)
            delete answer;
    }

    std::mutex mutex_;
    std::vector<FolderAnswer *> spare_; // guarded by mutex_
};

/// Reads a folder's answer query by query, as the search would ask for it.
void readPasses(FileServices &files, FolderAnswer &answer, const std::string &pattern, char separator) {
    const std::string &folder = answer.folder;
    // One buffer for both queries and every file's path.
    std::string path;
    path.reserve(folder.size() + std::max<std::size_t>(pattern.size(), 64));
    answer.subfolders = readPass(files, path.assign(folder) += '*', true);
    const Pass &subfolders = answer.subfolders;
    if (subfolders.opened) {
        for (std::size_t i = 0; i < subfolders.entries.size(); ++i)
            if (subfolders.isFolder(i) && visible(subfolders.name(i))) {
                std::string &child = answer.children.emplace_back();
                const std::string_view name = subfolders.name(i);
                child.reserve(folder.size() + name.size() + 1);
                child.append(folder).append(name) += separator;
            }
        // Right after the subfolder pass and on the same backend, so that a
        // backend may serve it from the same read.
        answer.matches = readPass(files, path.assign(folder) += pattern);
        answer.matchesRead = true;
        const Pass &matches = answer.matches;
        answer.lengths.reserve(matches.entries.size());
        for (std::size_t i = 0; i < matches.entries.size(); ++i) {
            if (matches.isFolder(i) || !visible(matches.name(i)))
                continue;
            path.assign(folder).append(matches.name(i));
            answer.lengths.push_back({static_cast<std::uint32_t>(i), files.fileLength(path)});
        }
    }
}

/// Builds a folder's answer from what the backend reads of it at once.
class AnswerSink final : public WalkFolderSink {
public:
    AnswerSink(FolderAnswer &answer, char separator) : answer_(answer), separator_(separator) {
        answer_.subfolders.entries.reserve(32);
        answer_.subfolders.names.reserve(512);
    }

    void entry(std::uint32_t attributes, std::string_view name, bool matches) override {
        if (keptForWalk(answer_.subfolders.entries.size(), attributes, name))
            answer_.subfolders.add(attributes, name);
        if ((attributes & kAttributeDirectory) != 0 && visible(name)) {
            std::string &child = answer_.children.emplace_back();
            child.reserve(answer_.folder.size() + name.size() + 1);
            child.append(answer_.folder).append(name) += separator_;
        }
        if (matches)
            answer_.matches.add(attributes, name);
    }

    void length(std::optional<std::int64_t> length) override {
        answer_.lengths.push_back({static_cast<std::uint32_t>(answer_.matches.entries.size() - 1), length});
    }

private:
    FolderAnswer &answer_;
    const char separator_;
};

std::shared_ptr<FolderAnswer> readFolder(FileServices &files, const std::string &folder, const std::string &pattern,
                                         char separator) {
    std::shared_ptr<FolderAnswer> answer = AnswerPool::take();
    answer->folder = folder;
    AnswerSink sink(*answer, separator);
    if (files.readWalkFolder(folder, pattern, sink).has_value()) {
        // As the queries give it: a folder that cannot be opened and a pass
        // that lists nothing alike give no enumeration,
        // and the match pass is read only when the subfolder pass opened.
        answer->subfolders.opened = !answer->subfolders.entries.empty();
        answer->matches.opened = !answer->matches.entries.empty();
        answer->matchesRead = answer->subfolders.opened;
        if (!answer->subfolders.opened) {
            answer->children.clear();
            answer->matches = {};
            answer->lengths.clear();
        }
    } else {
        readPasses(files, *answer, pattern, separator);
    }
    answer->bytes = sizeof *answer + folder.size() + answer->subfolders.bytes() + answer->matches.bytes() +
                    answer->lengths.size() * sizeof(FolderAnswer::Length);
    for (const std::string &child : answer->children)
        answer->bytes += sizeof(std::string) + child.size();
    return answer;
}

struct Job;

/// A worker thread as the others see it. Guarded by Shared::mutex.
struct Worker {
    bool busy = false;
    bool stranded = false;     ///< left behind in a call nobody waits for any more
    bool readingAhead = false; ///< counted in Shared::readingAhead
    bool forPlan = false;      ///< busy reading a folder of the walk
    bool holding = false;      ///< its backend may hold folders open
    const Job *job = nullptr;  ///< busy with this call
};

struct Node;

/// The walk's order of two nodes (Node::order).
struct InWalkOrder {
    bool operator()(const Node *a, const Node *b) const;
};

/// Nodes in the walk's order.
using WalkOrdered = std::set<Node *, InWalkOrder>;

/// One folder of the walk. Every member but `folder` and `order` is guarded
/// by Shared::mutex, but once the window's thread has taken the node in a run
/// (ReadAheadFileServices::Run) it reads `answer` without the lock: the
/// answer is set before the node is read and no thread but the window's
/// changes it after, when it drops the node.
struct Node {
    enum class State { Waiting, Reading, Read };

    Node(std::string path, std::string place) : folder(std::move(path)), order(std::move(place)) {}

    /// Its path, ending in the separator. Never changed: read without the lock.
    const std::string folder;
    /// Its place in the walk: its parent's, then its own place among its
    /// siblings (four bytes, big-endian), so that the walk's order is the
    /// order of these bytes. Set before the node joins the plan, and never
    /// changed: read without the lock.
    const std::string order;
    State state = State::Waiting;
    /// The search has come to it, or the window's thread has taken it in a run.
    bool askedFor = false;
    bool dropped = false; ///< no longer in the walk: its answer is not wanted
    /// Its folder could not be opened while other workers may have held the
    /// descriptors that opening it needed (a deep path takes many): it is
    /// read again when the search comes to it, by a worker alone in holding
    /// folders open, and what that read gives stands.
    bool alone = false;
    std::shared_ptr<const FolderAnswer> answer;
    Worker *reader = nullptr;                        // while it is being read
    std::list<std::shared_ptr<Node>>::iterator self; // its place in Shared::plan
    WalkOrdered::iterator inSet;                     // its place in Shared::toRead or Shared::held
    /// The window's thread has taken its subfolder pass: only the window's
    /// thread reads and writes it, without the lock.
    bool subfoldersServed = false;
};

bool InWalkOrder::operator()(const Node *a, const Node *b) const {
    return a->order < b->order;
}

/// A call run on a worker by itself. `done` is guarded by Shared::mutex; the
/// result is written by the worker before it sets `done`, and read by the
/// caller after it has seen `done`.
struct Job {
    std::function<void(FileServices &)> run;
    bool done = false;
};

// The most folders the window's thread takes at once in a run.
constexpr std::size_t kRunLength = 4 * ReadAheadFileServices::kBatch;

} // namespace

/// The folders of the walk that the window's thread took at once: a run of
/// folders already read, in the walk's order, the first the one the search
/// had come to. Nothing can come between two folders of the walk once both
/// are read (a folder's subfolders go in right after it when it is read), so
/// the search goes through the run in its order, and the window's thread
/// serves it without the lock. The folders it has gone past stay in the plan,
/// counted against the bounds, until the window's thread next takes the lock.
/// Only the window's thread touches it.
struct ReadAheadFileServices::Run {
    std::vector<std::shared_ptr<Node>> nodes;
    std::size_t at = 0; ///< the folder the search is in
};

/// The state the window's thread and the workers share. `factory`, `bounds`,
/// `separator` and `windowNice` are set once before any worker starts;
/// everything else is guarded by `mutex`. The window's thread waits on
/// `answered`, the workers on `work`.
struct ReadAheadFileServices::Shared : std::enable_shared_from_this<Shared> {
    /// Made on the window's thread.
    Shared(Factory f, ReadAheadBounds b, char s)
        : factory(std::move(f)), bounds(b), separator(s), windowNice(niceOfThisThread()) {
        spinBeforeSleeping(mutex);
    }

    const Factory factory;
    const ReadAheadBounds bounds;
    const char separator;
    /// The window's thread's nice value: each worker runs kWorkerNice behind
    /// it, whichever thread made the worker.
    const int windowNice;

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable answered;
    bool windowWaits = false; ///< the window's thread waits on `answered`
    /// The folder of the walk the window's thread waits for, if it does.
    const Node *waitedFor = nullptr;
    /// Workers reading a folder of the walk, stranded ones not counted.
    std::size_t planReads = 0;

    bool quit = false;
    /// The walk the window's thread last began (beginRoot), none after
    /// endSearch; each change counts up walkSerial.
    std::optional<std::string> walkRoot;
    std::uint64_t walkSerial = 0;
    bool planned = false;                       ///< a root is being walked
    std::string pattern;                        ///< its pattern
    std::list<std::shared_ptr<Node>> plan;      ///< the walk from the search's folder on, as far as it is known
    std::size_t heldBytes = 0;                  ///< bytes of the answers the plan holds
    std::size_t readingAhead = 0;               ///< workers reading a folder ahead of the search
    std::deque<std::shared_ptr<Job>> jobs;      ///< calls waiting for a worker
    std::list<std::shared_ptr<Worker>> workers; ///< every worker thread still running
    std::size_t active = 0;                     ///< workers that are not stranded
    std::size_t idle = 0;                       ///< workers waiting for work
    /// Idle workers woken by ensureWorkers that have not woken yet (at most
    /// `idle`): while one is on its way, no other is woken for the same work.
    std::size_t wakesDue = 0;
    std::size_t aloneWaiting = 0; ///< nodes with `alone` set still to read
    /// The worker reading a folder alone in holding folders (an `alone`
    /// node), none otherwise: while it reads, no other worker begins a read,
    /// so none takes the descriptors it needs.
    const Worker *readingAlone = nullptr;
    std::size_t stranded = 0;
    /// The nodes of the plan still to read (state Waiting), in the walk's
    /// order: the first is the next to read, found without looking through
    /// the folders read or being read before it.
    WalkOrdered toRead;
    /// The other nodes of the plan (read or being read), in the walk's order:
    /// every folder before the first to read is one of them, so its place in
    /// the walk is known without looking through the plan.
    WalkOrdered held;

    // Everything below: with `mutex` held.

    /// Whether `first`, the first folder of the walk still to read, lies
    /// among the first bounds.folders - slack folders after the front. The
    /// folders before it are all read or being read: all of `held` but those
    /// that come after it (read before the subfolders that now come first
    /// were known), which are few, and counted only as far as it takes.
    bool withinBound(Node *first, std::size_t slack) const {
        const std::size_t places = bounds.folders - std::min(slack, bounds.folders);
        if (held.size() <= places)
            return true;
        const std::size_t after = held.size() - places; // that many must come after it
        std::size_t counted = 0;
        for (auto it = heldAfter(*first); it != held.end() && counted < after; ++it)
            ++counted;
        return counted >= after;
    }

    /// The next folder for worker `me` (none: any worker) to read; none when
    /// nothing may be read now. It is always the first folder of the walk
    /// still to read: the folder the search has come to whatever the bounds
    /// (only the front of the plan can have been asked for, and a folder's
    /// subfolders go in after it), and a folder ahead of it only while it
    /// lies among the first bounds.folders folders after the front, less
    /// than bounds.bytes are held and a worker is left for the search.
    /// `slack`: as many places more must be left within bounds.folders, so
    /// that workers are woken for a batch of folders, not for each one.
    std::shared_ptr<Node> nextToRead(const Worker *me = nullptr, std::size_t slack = 0) {
        if (toRead.empty() || readingAlone)
            return nullptr;
        const std::shared_ptr<Node> &node = *(*toRead.begin())->self;
        if (!node->askedFor) {
            if (heldBytes >= bounds.bytes || readingAhead + 1 >= bounds.workers)
                return nullptr;
            if (!withinBound(node.get(), slack))
                return nullptr;
        }
        if (node->alone) {
            const bool othersHold = std::any_of(workers.begin(), workers.end(), [&](const auto &worker) {
                return worker.get() != me && worker->holding && !worker->stranded;
            });
            return node->askedFor && !othersHold ? node : nullptr;
        }
        return node;
    }

    /// Sets the state of `node`, a node of the plan, keeping toRead and held.
    void setState(Node &node, Node::State state) {
        const bool waited = node.state == Node::State::Waiting;
        const bool waits = state == Node::State::Waiting;
        node.state = state;
        if (waited == waits)
            return;
        // A folder taken to read is most often the first still to read: its
        // place among the held ones is known without a search.
        const bool first = waited && *toRead.begin() == &node;
        (waited ? toRead : held).erase(node.inSet);
        if (first)
            node.inSet = held.emplace_hint(heldAfter(node), &node);
        else
            node.inSet = (waits ? toRead : held).insert(&node).first;
    }

    /// Where `node`, the first folder of the walk still to read, stands among
    /// the held ones: right after the folder before it in the walk, which is
    /// held, as every folder before it is.
    WalkOrdered::const_iterator heldAfter(const Node &node) const {
        return node.self == plan.begin() ? held.begin() : std::next((*std::prev(node.self))->inSet);
    }

    /// Takes `node` out of the walk; its answer, for the caller to let go
    /// of once the lock is.
    std::shared_ptr<const FolderAnswer> drop(const std::shared_ptr<Node> &node) {
        node->dropped = true;
        if (node->alone && node->state == Node::State::Waiting)
            --aloneWaiting;
        if (node->answer)
            heldBytes -= node->answer->bytes;
        (node->state == Node::State::Waiting ? toRead : held).erase(node->inSet);
        std::shared_ptr<const FolderAnswer> answer = std::move(node->answer);
        // Last: `node` may be the plan's own pointer, which this lets go of.
        plan.erase(node->self);
        return answer;
    }

    void strand(Worker &worker) {
        if (worker.stranded)
            return;
        worker.stranded = true;
        ++stranded;
        --active;
        if (worker.readingAhead) {
            worker.readingAhead = false;
            --readingAhead;
        }
        if (worker.busy && worker.forPlan)
            --planReads;
    }

    /// Ends the walk: drops every answer and strands the workers reading for it.
    void clearPlan() {
        while (!plan.empty())
            drop(plan.front());
        planned = false;
        for (const std::shared_ptr<Worker> &worker : workers)
            if (worker->busy && worker->forPlan)
                strand(*worker);
        // Answers already read count no more against the bounds.
        heldBytes = 0;
        readingAlone = nullptr;
    }

    /// Wakes a worker for work just added, and makes one when none is free.
    void ensureWorkers(std::size_t slack = 0) {
        // The cheap tests first: the plan is looked through only when a
        // worker can be woken or made.
        const bool canMake = active < bounds.workers && stranded < bounds.stranded && !quit;
        if ((idle <= wakesDue && !canMake) || (jobs.empty() && !nextToRead(nullptr, slack)))
            return;
        if (idle > wakesDue) {
            // One is enough: the worker that takes the work wakes the next
            // when more is left (run). One already on its way does as well.
            ++wakesDue;
            work.notify_one();
            return;
        }
        auto worker = std::make_shared<Worker>();
        workers.push_back(worker);
        ++active;
        try {
            std::thread(&Shared::run, shared_from_this(), worker).detach();
        } catch (const std::system_error &) {
            // No thread to be had now: the work waits for a worker that
            // returns, or for its caller's hook to give up.
            workers.pop_back();
            --active;
        }
    }

    /// Stores what a worker read of `node`, and puts `children` (made from
    /// the answer's subfolders without the lock) into the walk after it.
    void store(const std::shared_ptr<Node> &node, std::shared_ptr<const FolderAnswer> answer,
               std::list<std::shared_ptr<Node>> &children) {
        if (node->dropped)
            return;
        setState(*node, Node::State::Read);
        heldBytes += answer->bytes;
        // Each child comes right after the one before it in the walk's order.
        std::optional<WalkOrdered::iterator> hint;
        for (const std::shared_ptr<Node> &child : children) {
            child->inSet = hint ? toRead.emplace_hint(*hint, child.get()) : toRead.insert(child.get()).first;
            hint = std::next(child->inSet);
        }
        plan.splice(std::next(node->self), children);
        node->answer = std::move(answer);
    }

    /// Wakes the window's thread when the folder it waits for is read and so
    /// are the kBatch folders of the walk after it, or when no read of the
    /// walk is in flight any more: it then has a run of folders to list
    /// without waiting again, rather than one wake-up for every folder.
    void wakeWindowForWalk() {
        if (!windowWaits || !waitedFor)
            return;
        if (waitedFor->state != Node::State::Read && !waitedFor->dropped)
            return;
        if (planReads > 0 && !waitedFor->dropped) {
            auto next = std::next(waitedFor->self);
            for (std::size_t n = 0; n < std::min(kBatch, bounds.folders); ++n, ++next)
                if (next == plan.end() || (*next)->state != Node::State::Read)
                    return;
        }
        answered.notify_all();
    }

    /// Wakes the window's thread if it waits: a worker that stores an answer
    /// or ends a call wakes nobody while the window's thread has work.
    void wakeWindow() {
        if (windowWaits)
            answered.notify_all();
    }

    /// A worker's life: it takes calls first (the window's thread waits for
    /// them), then folders of the walk, and ends when the services end or
    /// when it comes back stranded and enough others work.
    void run(std::shared_ptr<Worker> me) {
        yieldToTheWindow(windowNice);
        std::unique_ptr<FileServices> files = factory();
        // The walk the backend was last told of (a fresh backend: none).
        constexpr std::uint64_t kNoneToldYet = ~std::uint64_t{0};
        std::uint64_t toldWalk = 0;
        // Tells the backend of the walk the window's thread began, before a
        // call; with the lock held, which it lets go of meanwhile.
        const auto followWalk = [&](std::unique_lock<std::mutex> &held) {
            if (toldWalk == walkSerial)
                return;
            const std::uint64_t serial = walkSerial;
            const std::optional<std::string> root = walkRoot;
            const std::string query = pattern;
            held.unlock();
            if (root)
                files->beginRoot(*root, query);
            else
                files->endSearch();
            held.lock();
            toldWalk = serial;
        };
        std::unique_lock lock(mutex);
        bool counted = true; // counted in `active`
        for (;;) {
            if (me->stranded) {
                me->stranded = false;
                --stranded;
                if (quit || active >= bounds.workers) {
                    counted = false;
                    break;
                }
                ++active;
            }
            if (quit)
                break;
            if (toldWalk != walkSerial) {
                followWalk(lock);
                continue;
            }
            if (!jobs.empty()) {
                std::shared_ptr<Job> job = std::move(jobs.front());
                jobs.pop_front();
                me->busy = true;
                me->holding = true;
                me->job = job.get();
                ensureWorkers();
                lock.unlock();
                job->run(*files);
                lock.lock();
                me->busy = false;
                me->job = nullptr;
                job->done = true;
                wakeWindow();
                continue;
            }
            if (std::shared_ptr<Node> node = nextToRead(me.get())) {
                if (node->alone) {
                    --aloneWaiting;
                    readingAlone = me.get();
                }
                setState(*node, Node::State::Reading);
                node->reader = me.get();
                if (!node->askedFor) {
                    me->readingAhead = true;
                    ++readingAhead;
                }
                me->busy = true;
                me->forPlan = true;
                me->holding = true;
                ++planReads;
                const std::string query = pattern;
                const bool alone = node->alone;
                // Wakes (or makes) the next worker only now that this one has
                // taken its folder, and only when more is left to read.
                ensureWorkers();
                lock.unlock();
                std::shared_ptr<FolderAnswer> answer = readFolder(*files, node->folder, query, separator);
                // The next folders of the walk, made before the lock is taken
                // again; each keeps its place when they join the plan.
                std::list<std::shared_ptr<Node>> children;
                for (std::string &child : answer->children) {
                    std::string order = node->order;
                    for (int shift = 24; shift >= 0; shift -= 8)
                        order += static_cast<char>(children.size() >> shift & 0xFF);
                    children.push_back(std::make_shared<Node>(std::move(child), std::move(order)));
                    children.back()->self = std::prev(children.end());
                }
                answer->children.clear();
                lock.lock();
                if (!me->stranded)
                    --planReads;
                me->busy = false;
                me->forPlan = false;
                node->reader = nullptr;
                if (readingAlone == me.get())
                    readingAlone = nullptr;
                if (me->readingAhead) {
                    me->readingAhead = false;
                    --readingAhead;
                }
                if (!answer->subfolders.opened && !alone && !node->dropped) {
                    node->alone = true;
                    setState(*node, Node::State::Waiting);
                    ++aloneWaiting;
                    // Read again when the search comes to it, by a worker
                    // alone in holding folders open: maybe another. Every
                    // idle worker that holds folders lets them go first.
                    work.notify_all();
                    ensureWorkers();
                } else {
                    store(node, std::move(answer), children);
                }
                wakeWindowForWalk();
                continue;
            }
            if (me->holding && (aloneWaiting > 0 || !walkRoot)) {
                // Nothing to read, and the search has ended or a folder
                // waits to be read by a worker alone in holding folders:
                // keep none busy meanwhile. Closing them ends the backend's
                // walk: it is told of it again before its next call. While
                // the walk goes on, a worker keeps its path open, so that
                // its next folder, most often next to its last, opens from
                // there.
                lock.unlock();
                files->endSearch();
                lock.lock();
                me->holding = false;
                toldWalk = kNoneToldYet;
                // A folder that must be read alone may wait for this.
                ensureWorkers();
                continue;
            }
            ++idle;
            work.wait(lock);
            --idle;
            if (wakesDue > 0)
                --wakesDue;
        }
        if (counted)
            --active;
        // The backend closes what it holds before the worker counts as
        // ended: waitUntilWorkersEnd() promises no folder open after it.
        lock.unlock();
        files.reset();
        lock.lock();
        me->holding = false;
        workers.remove(me);
        answered.notify_all();
    }
};

namespace {

using Shared = ReadAheadFileServices::Shared;

/// Waits on the window's thread until `ready()`, calling `hook` between waits
/// of kWaitSlice (without it, waits for as long as it takes). False: the
/// hook gave the wait up.
template <class Ready> bool await(Shared &shared, WaitHook *hook, std::unique_lock<std::mutex> &lock, Ready ready) {
    while (!ready()) {
        if (!hook) {
            shared.windowWaits = true;
            shared.answered.wait(lock);
            shared.windowWaits = false;
            continue;
        }
        lock.unlock();
        const bool goOn = hook->keepWaiting();
        lock.lock();
        if (ready())
            break;
        if (!goOn)
            return false;
        shared.windowWaits = true;
        shared.answered.wait_for(lock, ReadAheadFileServices::kWaitSlice, ready);
        shared.windowWaits = false;
    }
    return true;
}

/// Runs `call` on a worker and waits for its answer; nothing when the wait
/// was given up (the worker, if it has begun, is left behind).
template <class T> std::optional<T> runOnWorker(Shared &shared, WaitHook *hook, std::function<T(FileServices &)> call) {
    auto result = std::make_shared<std::optional<T>>();
    auto job = std::make_shared<Job>();
    job->run = [result, call = std::move(call)](FileServices &files) { *result = call(files); };
    std::unique_lock lock(shared.mutex);
    if (shared.quit)
        return std::nullopt;
    shared.jobs.push_back(job);
    shared.ensureWorkers();
    if (!await(shared, hook, lock, [&] { return job->done; })) {
        if (const auto queued = std::find(shared.jobs.begin(), shared.jobs.end(), job); queued != shared.jobs.end())
            shared.jobs.erase(queued);
        for (const std::shared_ptr<Worker> &worker : shared.workers)
            if (worker->job == job.get())
                shared.strand(*worker);
        return std::nullopt;
    }
    return std::move(*result);
}

} // namespace

ReadAheadFileServices::ReadAheadFileServices(Factory factory, ReadAheadBounds bounds) : home_(factory()) {
    bounds.workers = std::clamp<std::size_t>(bounds.workers, 2, 8);
    bounds.folders = std::max<std::size_t>(bounds.folders, 1);
    shared_ = std::make_shared<Shared>(std::move(factory), bounds, home_->profile().folderSeparator);
    run_ = std::make_unique<Run>();
}

ReadAheadFileServices::~ReadAheadFileServices() {
    std::lock_guard lock(shared_->mutex);
    askWorkersToEnd();
}

void ReadAheadFileServices::forgetWalk() {
    run_->nodes.clear();
    run_->at = 0;
    shared_->clearPlan();
    lengths_ = {};
    matchesDue_ = nullptr;
}

void ReadAheadFileServices::askWorkersToEnd() {
    forgetWalk();
    shared_->jobs.clear();
    shared_->quit = true;
    shared_->work.notify_all();
}

void ReadAheadFileServices::waitUntilWorkersEnd() {
    std::unique_lock lock(shared_->mutex);
    askWorkersToEnd();
    shared_->answered.wait(lock, [&] { return shared_->workers.empty(); });
}

const PlatformProfile &ReadAheadFileServices::profile() const {
    return home_->profile();
}

FindHandle ReadAheadFileServices::FindFirstFileA(std::string_view query, FindData &data) {
    // The match pass of the folder whose subfolder pass the search took last
    // is served from its answer, which no longer changes: without the lock.
    if (matchesDue_ && query.size() == matchesDue_->folder.size() + pattern_.size() && query.ends_with(pattern_) &&
        query.starts_with(matchesDue_->folder)) {
        lengths_ = {std::exchange(matchesDue_, nullptr), 0};
        return serve(std::shared_ptr<const Pass>(lengths_.answer, &lengths_.answer->matches), data);
    }
    bool handled = false;
    if (const FindHandle handle = serveFromRun(query, data, handled); handled)
        return handle;
    Shared &s = *shared_;
    // What the search has gone past, let go of once the lock is.
    std::vector<std::shared_ptr<const FolderAnswer>> gone;
    std::unique_lock lock(s.mutex);
    // The folders of the run that the search has gone past leave the walk;
    // the one it is in is the front of the plan again.
    for (std::size_t i = 0; i < run_->at; ++i)
        gone.push_back(s.drop(run_->nodes[i]));
    run_->nodes.clear();
    run_->at = 0;
    // The call the walk expects next is served from its folder's answer: the
    // folder the search is in, or the next one of the walk.
    std::shared_ptr<Node> node;
    if (s.planned && !s.plan.empty()) {
        const auto asks = [&](const Node &n, std::string_view pattern) {
            return query.size() == n.folder.size() + pattern.size() && query.ends_with(pattern) &&
                   query.starts_with(n.folder);
        };
        std::shared_ptr<Node> front = s.plan.front();
        if (front->askedFor && !asks(*front, "*") && !asks(*front, s.pattern) &&
            std::next(front->self) != s.plan.end() && asks(**std::next(front->self), "*")) {
            // The search has gone on to the next folder of the walk.
            gone.push_back(std::exchange(lengths_, {}).answer);
            gone.push_back(std::exchange(matchesDue_, nullptr));
            gone.push_back(s.drop(front));
            front = s.plan.front();
        }
        if (asks(*front, "*") && !front->subfoldersServed)
            node = front;
        if (node && !node->askedFor) {
            node->askedFor = true;
            // Its reader now reads what the search waits for, not ahead of it.
            if (node->reader && node->reader->readingAhead) {
                node->reader->readingAhead = false;
                --s.readingAhead;
            }
            // Idle workers are woken for the search's folder, or once a batch
            // of folders can be read ahead again: not for every folder the
            // search takes from what was read ahead.
            s.ensureWorkers(node->state == Node::State::Read ? std::min(kBatch, s.bounds.folders) - 1 : 0);
        }
    }
    if (node) {
        s.waitedFor = node.get();
        const bool answered = await(s, hook_, lock, [&] { return node->state == Node::State::Read || node->dropped; });
        s.waitedFor = nullptr;
        if (!answered || node->dropped)
            return kInvalidFindHandle;
        // The folders read right after it are taken with it: the search
        // comes to them next, in this order.
        run_->nodes.push_back(node);
        for (auto next = std::next(node->self);
             next != s.plan.end() && (*next)->state == Node::State::Read && run_->nodes.size() < kRunLength; ++next) {
            (*next)->askedFor = true;
            run_->nodes.push_back(*next);
        }
        lock.unlock();
        node->subfoldersServed = true;
        return serveSubfolders(node->answer, data);
    }
    lock.unlock();
    std::optional<Pass> pass = runOnWorker<Pass>(
        s, hook_, [query = std::string(query)](FileServices &files) { return readPass(files, query); });
    if (!pass)
        return kInvalidFindHandle;
    return serve(std::make_shared<const Pass>(std::move(*pass)), data);
}

FindHandle ReadAheadFileServices::serveFromRun(std::string_view query, FindData &data, bool &handled) {
    handled = false;
    std::vector<std::shared_ptr<Node>> &nodes = run_->nodes;
    if (nodes.empty())
        return kInvalidFindHandle;
    const auto asks = [&](const Node &n, std::string_view pattern) {
        return query.size() == n.folder.size() + pattern.size() && query.ends_with(pattern) &&
               query.starts_with(n.folder);
    };
    Node *node = nodes[run_->at].get();
    if (!asks(*node, "*") || node->subfoldersServed) {
        if (asks(*node, "*") || asks(*node, pattern_) || run_->at + 1 == nodes.size() ||
            !asks(*nodes[run_->at + 1], "*"))
            return kInvalidFindHandle;
        // The search has gone on to the next folder of the run.
        lengths_ = {};
        matchesDue_ = nullptr;
        node = nodes[++run_->at].get();
    }
    handled = true;
    node->subfoldersServed = true;
    return serveSubfolders(node->answer, data);
}

FindHandle ReadAheadFileServices::serveSubfolders(std::shared_ptr<const FolderAnswer> answer, FindData &data) {
    // The answer no longer changes: the window's thread reads it unlocked.
    if (answer->matchesRead)
        matchesDue_ = answer;
    const Pass *subfolders = &answer->subfolders;
    return serve(std::shared_ptr<const Pass>(std::move(answer), subfolders), data);
}

FindHandle ReadAheadFileServices::serve(std::shared_ptr<const Pass> pass, FindData &data) {
    if (!pass->opened || pass->entries.empty())
        return kInvalidFindHandle;
    pass->fill(0, data);
    return open_.add(Served{std::move(pass), 1});
}

int ReadAheadFileServices::FindNextFileA(FindHandle handle, FindData &data) {
    Served *served = open_.find(handle);
    if (!served || served->next >= served->pass->entries.size())
        return 0;
    served->pass->fill(served->next++, data);
    return 1;
}

int ReadAheadFileServices::FindClose(FindHandle handle) {
    return open_.close(handle) ? 1 : 0;
}

void ReadAheadFileServices::beginSearch(WaitHook &hook) {
    hook_ = &hook;
    std::lock_guard lock(shared_->mutex);
    forgetWalk();
}

void ReadAheadFileServices::beginRoot(std::string_view root, std::string_view pattern) {
    Shared &s = *shared_;
    std::lock_guard lock(s.mutex);
    // Every worker's backend is told of the walk before its next call.
    s.walkRoot = std::string(root);
    ++s.walkSerial;
    forgetWalk();
    s.planned = true;
    s.pattern = pattern;
    pattern_ = pattern;
    auto node = std::make_shared<Node>(std::string(root), std::string());
    node->self = s.plan.insert(s.plan.end(), node);
    node->inSet = s.toRead.insert(node.get()).first;
    s.ensureWorkers();
}

void ReadAheadFileServices::endSearch() {
    {
        std::lock_guard lock(shared_->mutex);
        forgetWalk();
        shared_->walkRoot.reset();
        ++shared_->walkSerial;
        shared_->work.notify_all();
    }
    hook_ = nullptr;
    home_->endSearch();
}

int ReadAheadFileServices::GetDriveTypeA(std::string_view root) {
    return runOnWorker<int>(*shared_, hook_,
                            [root = std::string(root)](FileServices &files) { return files.GetDriveTypeA(root); })
        .value_or(0);
}

std::vector<std::string> ReadAheadFileServices::driveCandidates() {
    return runOnWorker<std::vector<std::string>>(*shared_, hook_,
                                                 [](FileServices &files) { return files.driveCandidates(); })
        .value_or(std::vector<std::string>{});
}

std::optional<std::int64_t> ReadAheadFileServices::fileLength(std::string_view path) {
    // The lengths of the files that the folder the search is in lists, asked
    // for in their order (each as often as the search likes): from its
    // answer, which no longer changes, so without the lock.
    if (const FolderAnswer *answer = lengths_.answer.get()) {
        std::size_t &next = lengths_.next;
        const std::size_t count = answer->lengths.size();
        if (next + 1 < count && !answer->isPathOf(next, path) && answer->isPathOf(next + 1, path))
            ++next;
        if (next < count && answer->isPathOf(next, path))
            return answer->lengths[next].length;
    }
    return runOnWorker<std::optional<std::int64_t>>(
               *shared_, hook_, [path = std::string(path)](FileServices &files) { return files.fileLength(path); })
        .value_or(std::nullopt);
}

std::string ReadAheadFileServices::programFolder() {
    return home_->programFolder();
}

std::string ReadAheadFileServices::thousandsSeparator() {
    return home_->thousandsSeparator();
}

bool ReadAheadFileServices::startOpener(std::string_view path) {
    return home_->startOpener(path);
}

std::vector<OpenFailure> ReadAheadFileServices::takeOpenFailures() {
    return home_->takeOpenFailures();
}

int ReadAheadFileServices::openerEndNotifier() const {
    return home_->openerEndNotifier();
}

std::unique_ptr<ReadAheadFileServices> makeReadAheadPlatformFileServices(ReadAheadBounds bounds) {
    return std::make_unique<ReadAheadFileServices>([] { return makeWorkerFileServices(); }, bounds);
}

} // namespace kuaisou
