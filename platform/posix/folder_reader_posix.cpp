#include "platform/posix/folder_reader_posix.h"

#include "names/wildcard.h"
#include "platform/file_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kuaisou {

namespace {

// Marks an entry that the enumeration does not deliver.
constexpr std::uint32_t kLeftOut = 0xFFFFFFFF;

// How long one step of reading a folder may take while "." and ".." are
// handed out.
constexpr std::int64_t kReadSliceNs = 20'000'000;

// How long a folder must have been left alone before its reading begins for
// the listing to count as current while its modification time is unchanged.
constexpr std::int64_t kSettleNs = 100'000'000;

// A folder of at most this many entries is put in order in one go once it is
// read (some tens of microseconds at most); a bigger one an entry at a time,
// as its entries are asked for.
constexpr std::size_t kSortedAtOnce = 1024;

// A listing whose storage holds at most this many entries leaves it to the
// next listing of its thread.
constexpr std::size_t kSpareEntries = 4096;

// Past the deepest kNearLevels folders of a FolderPath, only every
// kNearLevels-th stays open: a tree thousands of folders deep holds some
// hundreds of descriptors, and going back up opens at most kNearLevels
// folders again.
constexpr std::size_t kNearLevels = 16;

// How many FolderPaths the soft limit on descriptors is shared between: the
// walker's workers, each with a backend of its own (WalkBounds::workers; the
// window's thread's backend holds none during a search). More paths than
// this still make their way: one that runs out of descriptors closes all but
// one of its folders and tries again (FolderPath::openDown).
constexpr std::size_t kSharers = 4;

// The descriptors one FolderPath may hold at once. The rest of the process
// needs descriptors too, and some of it cannot do without: the window's
// toolkit ends the program when it cannot make the pipe of an event loop's
// wake-up (GLib: "Creating pipes for GWakeup"), and a share's helper needs a
// socket. So a quarter of the soft limit, and at least 32, is left to the
// rest of the process, and the paths share what remains; a path holds at
// least the folder it opens from and the one it opens, so no folder is out
// of its reach whatever the limit. The limit is read when a path starts
// afresh (a walk's root, a release): raising it (main does, at start) serves
// the next walk.
std::size_t descriptorShare() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    const rlim_t reserve = std::max<rlim_t>(32, limit.rlim_cur / 4);
    const rlim_t share = limit.rlim_cur > reserve ? (limit.rlim_cur - reserve) / kSharers : 0;
    return static_cast<std::size_t>(std::max<rlim_t>(share, 2));
}

bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

std::uint32_t attributesOf(int dirFd, const char *name, unsigned char type) {
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return kAttributeNormal;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR)
        return kAttributeDirectory;
    if (type == DT_LNK) {
        // A link is never a folder to the search, so a link loop cannot be
        // entered; a link to a folder is no file either, and is left out
        // (docs/decisions.md, D11).
        struct stat target;
        if (fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
            return kLeftOut;
        return kAttributeReparsePoint;
    }
    return kAttributeNormal;
}

std::int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

// OpenFolder

std::shared_ptr<OpenFolder> OpenFolder::open(int parent, const char *name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_shared<OpenFolder>(fd);
}

std::shared_ptr<OpenFolder> OpenFolder::openSubfolder(int parent, const char *name) {
    // Relative to the parent's descriptor, so no name above it is resolved
    // again; O_NOFOLLOW, so a link swapped in for the folder after its parent
    // was listed fails to open instead of leading out of the tree.
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_shared<OpenFolder>(fd);
}

OpenFolder::OpenFolder(int fd) : fd_(fd) {
    struct stat st;
    if (fstat(fd, &st) == 0) {
        id_ = FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        openedModified_ = st.st_mtim;
    }
}

OpenFolder::~OpenFolder() {
    close(fd_);
}

// FolderPath

void FolderPath::beginWalk(std::string_view root) {
    // Folders opened before may have been reached through links.
    release();
    walkRoot_ = std::string(root.substr(0, root.rfind('/') + 1));
}

void FolderPath::endWalk() {
    release();
    walkRoot_.reset();
}

FolderPath::Reached FolderPath::open(std::string_view path) {
    // What the call before left is this call's, to use or to drop.
    std::shared_ptr<OpenFolder> leftFor = std::exchange(leftFor_, nullptr);
    LeftAnswer left = std::exchange(left_, std::monostate{});
    // Left for another folder: let go of at once, so that its descriptor is
    // not held while the folders on the way are opened.
    if (path.substr(0, path.rfind('/') + 1) != path_) {
        leftFor.reset();
        left = std::monostate{};
    }
    std::shared_ptr<OpenFolder> folder = reach(path);
    if (!folder || folder != leftFor)
        left = std::monostate{};
    return {std::move(folder), std::move(left)};
}

void FolderPath::leave(const std::shared_ptr<OpenFolder> &folder, LeftAnswer answer) {
    if (levels_.empty() || !folder || folder != levels_.back().folder)
        return;
    leftFor_ = folder;
    left_ = std::move(answer);
}

std::shared_ptr<OpenFolder> FolderPath::reach(std::string_view path) {
    path = path.substr(0, path.rfind('/') + 1);
    const bool absolute = !path.empty() && path.front() == '/';
    // The folder reached last, asked for again (a length after its listing,
    // a match pass after a subfolder pass): it is open, at the end of path_.
    if (!levels_.empty() && (levels_.front().end == 1) == absolute && path == path_)
        return levels_.back().folder;
    if (levels_.empty() || (levels_.front().end == 1) != absolute) {
        release();
        share_ = descriptorShare();
        levels_.push_back({absolute ? std::size_t{1} : 0, nullptr, std::nullopt});
        path_.assign(absolute ? 1 : 0, '/');
    }
    // Back up to the deepest folder the two paths share, name the folders
    // from there down, and open the last of them.
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(path.begin(), path.end(), path_.begin(), path_.end()).first - path.begin());
    while (levels_.back().end > shared)
        levels_.pop_back();
    path_.resize(levels_.back().end);
    for (std::size_t slash; (slash = path.find('/', path_.size())) != std::string_view::npos;) {
        path_.append(path.substr(path_.size(), slash + 1 - path_.size()));
        levels_.push_back({slash + 1, nullptr, std::nullopt});
    }
    if (!openDown())
        return nullptr;
    return levels_.back().folder;
}

// Opens the deepest level, one name at a time from the nearest open folder
// above it (the base, opened anew, when none is), each level under the
// walk's rules. On failure the levels from the one that failed down are
// gone, and errno says why.
bool FolderPath::openDown() {
    const std::size_t deepest = levels_.size() - 1;
    std::size_t from = deepest;
    while (from > 0 && !levels_[from].folder)
        --from;
    if (!levels_[from].folder) {
        // Nothing is held: the base is opened as it was at first.
        std::shared_ptr<OpenFolder> base = OpenFolder::open(AT_FDCWD, levels_.front().end == 1 ? "/" : ".");
        if (!base) {
            const int error = errno;
            release();
            errno = error;
            return false;
        }
        levels_.front().id = base->id();
        levels_.front().folder = std::move(base);
    }
    for (std::size_t i = from + 1; i <= deepest; ++i) {
        closeBeyond(i - 1, share_ - 1);
        std::shared_ptr<OpenFolder> folder = openLevel(i - 1, levels_[i - 1].end, levels_[i].end - 1);
        if (!folder && outOfDescriptors(errno)) {
            // Others took the descriptors (the other workers' paths, the
            // rest of the process): with the parent alone held, one more
            // may be had.
            closeBeyond(i - 1, 1);
            folder = openLevel(i - 1, levels_[i - 1].end, levels_[i].end - 1);
        }
        if (!folder) {
            const int error = errno;
            levels_.resize(i);
            path_.resize(levels_.back().end);
            errno = error;
            return false;
        }
        levels_[i].id = folder->id();
        levels_[i].folder = std::move(folder);
        if (i >= kNearLevels && (i - kNearLevels) % kNearLevels != 0)
            levels_[i - kNearLevels].folder.reset();
    }
    return true;
}

// Closes open levels, never levels_[keep], until at most `most` descriptors
// are held. Each time the one whose loss costs least: the one with the
// nearest open level above it (the base counts one above it), from which it
// would be opened again; of equals the shallowest, as the walk comes back
// to the deeper ones sooner. The folders along the path thin out evenly,
// and going back up to any of them opens at most as many folders as lie
// between two that are held.
void FolderPath::closeBeyond(std::size_t keep, std::size_t most) {
    // Each descriptor held counts once: an empty name ("//") shares its parent's.
    const auto held = [this] {
        std::size_t count = 0;
        for (std::size_t i = 0; i < levels_.size(); ++i)
            count += levels_[i].folder && (i == 0 || levels_[i].folder != levels_[i - 1].folder);
        return count;
    };
    if (levels_.size() <= most)
        return;
    while (held() > most) {
        std::optional<std::size_t> cheapest;
        std::size_t least = SIZE_MAX;
        std::size_t pastOpen = 0; // one past the latest open level, as i goes down
        for (std::size_t i = 0; i < levels_.size(); ++i) {
            if (!levels_[i].folder)
                continue;
            if (i != keep && i + 1 - pastOpen < least) {
                least = i + 1 - pastOpen;
                cheapest = i;
            }
            pastOpen = i + 1;
        }
        if (!cheapest)
            return;
        levels_[*cheapest].folder.reset();
    }
}

void FolderPath::release() {
    levels_.clear();
    path_.clear();
    leftFor_.reset();
    left_ = std::monostate{};
}

// The folder named by path_[begin, end) inside the folder of levels_[parent],
// which is open; an empty name ("//") is the parent itself. Below the walk's
// root, a name is entered only under the walk's rules.
std::shared_ptr<OpenFolder> FolderPath::openLevel(std::size_t parent, std::size_t begin, std::size_t end) const {
    const std::shared_ptr<OpenFolder> &parentFolder = levels_[parent].folder;
    if (begin == end)
        return parentFolder;
    const std::string name = path_.substr(begin, end - begin);
    const bool belowWalkRoot = walkRoot_ && begin >= walkRoot_->size() && path_.starts_with(*walkRoot_);
    if (!belowWalkRoot || name == "." || name == "..")
        return OpenFolder::open(parentFolder->fd(), name.c_str());
    std::shared_ptr<OpenFolder> folder = OpenFolder::openSubfolder(parentFolder->fd(), name.c_str());
    // A folder that is already on the way down from the root would be walked
    // again, and again below itself (docs/decisions.md, D19).
    if (folder && (!folder->id() || isWalkAncestor(*folder->id(), parent))) {
        // The walk's own refusal: gone, as far as the walk is concerned,
        // whatever an earlier call left in errno.
        errno = ELOOP;
        return nullptr;
    }
    return folder;
}

// Whether `id` is one of the walk's ancestors from levels_[deepest] up to the
// walk's root, both included.
bool FolderPath::isWalkAncestor(const FolderId &id, std::size_t deepest) const {
    for (std::size_t i = deepest + 1; i-- > 0 && levels_[i].end >= walkRoot_->size();)
        if (levels_[i].id == id)
            return true;
    return false;
}

// Listing

// The heap's order: the entry that comes later in the enumeration is the
// smaller, so the heap's top is the next entry.
struct Listing::Later {
    const Listing *listing;
    bool operator()(const Keyed &a, const Keyed &b) const { return listing->before(b, a); }
};

namespace {
// Set once the thread's spare storage is gone (its thread_local objects are
// destroyed at its end, and on the main thread before the static ones): a
// listing that outlives it neither takes nor leaves any.
thread_local bool spareGone = false;
} // namespace

Listing::Storage *Listing::spare() {
    struct Spare : Storage {
        ~Spare() { spareGone = true; }
    };
    if (spareGone)
        return nullptr;
    thread_local Spare storage;
    return &storage;
}

Listing::Listing(std::shared_ptr<OpenFolder> folder) : folder_(std::move(folder)) {
    if (Storage *storage = spare()) {
        names_.swap(storage->names);
        keys_.swap(storage->keys);
        entries_.swap(storage->entries);
        heap_.swap(storage->heap);
        order_.swap(storage->order);
        names_.clear();
        keys_.clear();
        entries_.clear();
        heap_.clear();
        order_.clear();
    }
    // The first listing of a folder takes the modification time its opening
    // read: a change since then shows as another modification time, or came
    // before the reading began and is in the listing.
    std::optional<timespec> modified = folder_->takeOpenedModified();
    if (struct stat st; !modified && fstat(folder_->fd(), &st) == 0)
        modified = st.st_mtim;
    timespec now{};
    if (modified && clock_gettime(CLOCK_REALTIME, &now) == 0) {
        modified_ = *modified;
        const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - modified_.tv_sec) * 1'000'000'000 +
                                 (now.tv_nsec - modified_.tv_nsec);
        settled_ = age > kSettleNs;
    }
}

Listing::~Listing() {
    // Only a small folder's storage is kept: a thread does not hold on to
    // what a folder of a hundred thousand entries took.
    if (entries_.capacity() > kSpareEntries || names_.capacity() > kSpareEntries * 64)
        return;
    if (Storage *storage = spare()) {
        storage->names.swap(names_);
        storage->keys.swap(keys_);
        storage->entries.swap(entries_);
        storage->heap.swap(heap_);
        storage->order.swap(order_);
    }
}

const Listing::Entry *Listing::at(std::size_t index) {
    if (!complete_) {
        // While the folder is still being read, only "." and ".." can be
        // handed out: they come first, "." before "..".
        readFor(kReadSliceNs);
        const std::size_t sure = !dot_ ? 0 : !dotDot_ ? 1 : 2;
        if (!complete_ && index < sure)
            return &entries_[index == 0 ? *dot_ : *dotDot_];
        if (!complete_)
            readFor(-1);
    }
    while (order_.size() <= index && !heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), Later{this});
        order_.push_back(heap_.back().entry);
        heap_.pop_back();
    }
    return index < order_.size() ? &entries_[order_[index]] : nullptr;
}

bool Listing::stillCurrent() const {
    struct stat st;
    return settled_ && fstat(folder_->fd(), &st) == 0 && st.st_mtim.tv_sec == modified_.tv_sec &&
           st.st_mtim.tv_nsec == modified_.tv_nsec;
}

// Byte `i` of an entry's sort key (i < keyLength).
unsigned char Listing::keyByte(const Keyed &keyed, std::uint32_t i) const {
    if (keyed.keyOffset != kNameIsKey)
        return static_cast<unsigned char>(keys_[keyed.keyOffset + i]);
    const auto c = static_cast<unsigned char>(names_[entries_[keyed.entry].offset + i]);
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

bool Listing::before(const Keyed &a, const Keyed &b) const {
    if (a.head != b.head)
        return a.head < b.head;
    // The heads tie (rare but for names alike in their first eight
    // characters): the whole keys decide, then their lengths.
    const std::uint32_t shorter = std::min(a.keyLength, b.keyLength);
    for (std::uint32_t i = 8; i < shorter; ++i)
        if (const unsigned char x = keyByte(a, i), y = keyByte(b, i); x != y)
            return x < y;
    if (a.keyLength != b.keyLength)
        return a.keyLength < b.keyLength;
    // Equal but for case: the bytes decide, so the order is total.
    return name(entries_[a.entry]) < name(entries_[b.entry]);
}

void Listing::add(int fd, const char *name, unsigned char type) {
    const std::uint32_t attributes = attributesOf(fd, name, type);
    if (attributes == kLeftOut)
        return;
    const std::size_t length = std::strlen(name);
    const auto index = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(length), attributes});
    names_.append(name, length);
    if (name[0] == '.' && name[1] == '\0') {
        dot_ = index;
    } else if (name[0] == '.' && name[1] == '.' && name[2] == '\0') {
        dotDot_ = index;
    } else {
        // The key of a name all ASCII is the name upper-cased (appendNameKey):
        // it is not kept, but read from the name when two heads tie.
        const bool ascii =
            std::all_of(name, name + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        Keyed keyed{0, kNameIsKey, static_cast<std::uint32_t>(length), index};
        if (!ascii) {
            keyed.keyOffset = static_cast<std::uint32_t>(keys_.size());
            appendNameKey({name, length}, keys_);
            keyed.keyLength = static_cast<std::uint32_t>(keys_.size() - keyed.keyOffset);
        }
        const char *key = ascii ? name : keys_.data() + keyed.keyOffset;
        const std::uint32_t headLength = std::min<std::uint32_t>(keyed.keyLength, 8);
        for (std::uint32_t k = 0; k < headLength; ++k) {
            unsigned c = static_cast<unsigned char>(key[k]);
            if (ascii && c - 'a' < 26u)
                c -= 'a' - 'A';
            keyed.head |= std::uint64_t{c} << (56 - 8 * k);
        }
        heap_.push_back(keyed);
    }
}

// Reads entries for `budgetNs` (to the end when negative). Once every entry is
// read, "." and ".." head the order and the rest wait in the heap.
void Listing::readFor(std::int64_t budgetNs) {
    const int fd = folder_->fd();
    const std::int64_t deadline = budgetNs < 0 ? 0 : nowNs() + budgetNs;
    // The entries come a buffer at a time, straight from the system, with no
    // stream to allocate for each folder.
    alignas(dirent64) static thread_local char buffer[64 * 1024];
    // The descriptor is the folder's, and other listings of it may have read
    // since this one last did: it reads on from its own position, which no
    // one else moves while this call reads (a backend is used by one thread).
    // A position it cannot go back to ends the reading, as a read error does.
    // The seek is spared when the descriptor is there already (most often:
    // a folder just opened, read by its one listing).
    const bool resumed = folder_->readPosition() == position_ || lseek(fd, position_, SEEK_SET) >= 0;
    // Where the reading leaves the descriptor: each buffer ends with the
    // entry whose d_off is the descriptor's position after it.
    folder_->setReadPosition(std::nullopt);
    while (resumed) {
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got < 0)
            break;
        folder_->setReadPosition(position_);
        if (got == 0)
            break;
        if (entries_.empty()) {
            // Room for the first buffer's entries at once (a record takes at
            // least 24 bytes): most folders fit in one.
            const auto most = static_cast<std::size_t>(got) / 24;
            entries_.reserve(most);
            heap_.reserve(most);
            order_.reserve(most);
            names_.reserve(static_cast<std::size_t>(got));
        }
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            position_ = entry->d_off;
            add(fd, entry->d_name, entry->d_type);
        }
        folder_->setReadPosition(position_);
        if (deadline != 0 && nowNs() > deadline)
            return;
    }
    complete_ = true;
    if (dot_)
        order_.push_back(*dot_);
    if (dotDot_)
        order_.push_back(*dotDot_);
    if (heap_.size() <= kSortedAtOnce) {
        std::sort(heap_.begin(), heap_.end(), [this](const Keyed &a, const Keyed &b) { return before(a, b); });
        for (const Keyed &keyed : heap_)
            order_.push_back(keyed.entry);
        heap_.clear();
        return;
    }
    std::make_heap(heap_.begin(), heap_.end(), Later{this});
}

} // namespace kuaisou
