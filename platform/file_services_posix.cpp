// POSIX backend: assumes a POSIX.1-2008 system (openat, fstatat, posix_spawn) on
// Linux: getdents64 reads folders, /proc gives the mount table and the
// program's own path.

#include "platform/file_services.h"
#include "platform/mount_table.h"
#include "platform/opener_watch_posix.h"
#include "platform/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <langinfo.h>
#include <locale.h>
#include <sstream>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace kuaisou {

namespace {

constexpr int DRIVE_NO_ROOT_DIR = 1;
constexpr int DRIVE_FIXED = 3;
constexpr int DRIVE_REMOTE = 4;

class Listing;

// A folder opened once and then used for everything asked about it: reading
// its entries, the lengths of its files and opening its subfolders.
class OpenFolder {
public:
    /// The folder `name` inside the folder that `parent` is open on
    /// (AT_FDCWD: the working folder); nothing when it cannot be opened.
    static std::shared_ptr<OpenFolder> open(int parent, const char *name) {
        const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        return std::make_shared<OpenFolder>(fd);
    }

    explicit OpenFolder(int fd) : fd_(fd) {}
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    ~OpenFolder() { close(fd_); }

    int fd() const { return fd_; }

    /// The listing that reads the folder now; another must let it finish first.
    Listing *reader = nullptr;
    /// Whether the folder has been read from: a new reading starts it again.
    bool read = false;

private:
    int fd_;
};

// The open folders along the path of the latest folder asked for, from "/"
// (or the working folder) down. Each folder is opened relative to its parent,
// as find(1) does: a folder is reached however long its path is, and opening
// it resolves one name, not the whole path. The search enters a folder's
// subfolders one after the other, so the folder asked for next almost always
// shares all but its last name with the latest one.
class FolderPath {
public:
    /// The folder that `path` names (the text up to its last '/'; without
    /// one, the working folder); nothing when it cannot be opened. The
    /// folders on the way stay open until the next call asks for another way.
    std::shared_ptr<OpenFolder> open(std::string_view path) {
        path = path.substr(0, path.rfind('/') + 1);
        const bool absolute = !path.empty() && path.front() == '/';
        if (levels_.empty() || (levels_.front().end == 1) != absolute) {
            release();
            auto base = OpenFolder::open(AT_FDCWD, absolute ? "/" : ".");
            if (!base)
                return nullptr;
            levels_.push_back({absolute ? std::size_t{1} : 0, std::move(base)});
            path_.assign(absolute ? 1 : 0, '/');
        }
        // Back up to the deepest folder the two paths share...
        const std::size_t shared = static_cast<std::size_t>(
            std::mismatch(path.begin(), path.end(), path_.begin(), path_.end()).first - path.begin());
        while (levels_.back().end > shared)
            levels_.pop_back();
        path_.resize(levels_.back().end);
        // ...open again what was closed on the way to it...
        std::size_t open = levels_.size() - 1;
        while (!levels_[open].folder)
            --open;
        for (std::size_t i = open + 1; i < levels_.size(); ++i) {
            levels_[i].folder = openName(levels_[i - 1].folder, levels_[i - 1].end, levels_[i].end - 1);
            if (!levels_[i].folder) {
                levels_.resize(i);
                path_.resize(levels_.back().end);
                return nullptr;
            }
        }
        // ...and go down from there, one name at a time.
        for (std::size_t slash; (slash = path.find('/', path_.size())) != std::string_view::npos;) {
            const std::size_t begin = path_.size();
            path_.append(path.substr(begin, slash + 1 - begin));
            auto folder = openName(levels_.back().folder, begin, slash);
            if (!folder) {
                path_.resize(begin);
                return nullptr;
            }
            push(slash + 1, std::move(folder));
        }
        return levels_.back().folder;
    }

    /// Closes every folder it holds open.
    void release() {
        levels_.clear();
        path_.clear();
    }

private:
    struct Level {
        std::size_t end;                    // the folder's path is the first `end` bytes of path_
        std::shared_ptr<OpenFolder> folder; // none: closed to spare descriptors
    };

    // Past the deepest kNearLevels folders, only every kNearLevels-th stays
    // open: a tree thousands of folders deep holds some hundreds of
    // descriptors, and going back up opens at most kNearLevels folders again.
    static constexpr std::size_t kNearLevels = 16;

    // The folder named by path_[begin, end) inside `parent`; an empty name
    // ("//") is the parent itself.
    std::shared_ptr<OpenFolder> openName(const std::shared_ptr<OpenFolder> &parent, std::size_t begin,
                                         std::size_t end) const {
        if (begin == end)
            return parent;
        const std::string name = path_.substr(begin, end - begin);
        return OpenFolder::open(parent->fd(), name.c_str());
    }

    void push(std::size_t end, std::shared_ptr<OpenFolder> folder) {
        levels_.push_back({end, std::move(folder)});
        if (levels_.size() > kNearLevels) {
            const std::size_t far = levels_.size() - 1 - kNearLevels;
            if (far % kNearLevels != 0)
                levels_[far].folder.reset();
        }
    }

    std::string path_;
    std::vector<Level> levels_;
};

// Marks an entry that the enumeration does not deliver.
constexpr std::uint32_t kLeftOut = 0xFFFFFFFF;

std::uint32_t attributesOf(int dirFd, const char *name, unsigned char type) {
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return FILE_ATTRIBUTE_NORMAL;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR)
        return FILE_ATTRIBUTE_DIRECTORY;
    if (type == DT_LNK) {
        // A link is never a folder to the search, so a link loop cannot be
        // entered; a link to a folder is no file either, and is left out.
        struct stat target;
        if (fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode))
            return kLeftOut;
        return FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return FILE_ATTRIBUTE_NORMAL;
}

std::int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One folder's entries in the order the enumeration delivers them: "." and
// "..", as the Windows file systems deliver them, then the others by
// case-insensitive name.
//
// The window pumps its events between two entries handed out, so no step
// here may take long, however big the folder: the folder is read a slice of
// time at a time while "." and ".." are handed out, and the other entries are
// put in order one by one as they are asked for (a heap, made once every
// entry is read), each by a sort key made once per name.
class Listing {
public:
    struct Entry {
        std::uint32_t offset; // in names_
        std::uint32_t length;
        std::uint32_t attributes;
    };

    explicit Listing(std::shared_ptr<OpenFolder> folder) : folder_(std::move(folder)) {
        if (Listing *other = folder_->reader)
            other->readFor(-1);
        folder_->reader = this;
        if (std::exchange(folder_->read, true))
            lseek(folder_->fd(), 0, SEEK_SET);
        struct stat st;
        timespec now{};
        if (fstat(folder_->fd(), &st) == 0 && clock_gettime(CLOCK_REALTIME, &now) == 0) {
            modified_ = st.st_mtim;
            constexpr std::int64_t kSettleNs = 100'000'000;
            const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
                                     (now.tv_nsec - st.st_mtim.tv_nsec);
            settled_ = age > kSettleNs;
        }
    }

    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing() {
        if (folder_->reader == this)
            folder_->reader = nullptr;
    }

    const std::shared_ptr<OpenFolder> &folder() const { return folder_; }
    std::string_view name(const Entry &entry) const { return {names_.data() + entry.offset, entry.length}; }

    /// The entry at `index` in the enumeration order; nothing past the end.
    const Entry *at(std::size_t index) {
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

    /// Whether the folder is as it was when its reading began.
    bool stillCurrent() const {
        struct stat st;
        return settled_ && fstat(folder_->fd(), &st) == 0 && st.st_mtim.tv_sec == modified_.tv_sec &&
               st.st_mtim.tv_nsec == modified_.tv_nsec;
    }

private:
    static constexpr std::int64_t kReadSliceNs = 20'000'000;

    struct Keyed {
        std::uint64_t head; // the key's first eight bytes, big-endian, zero-padded
        std::uint32_t keyOffset;
        std::uint32_t keyLength;
        std::uint32_t entry;
    };
    // The heap's order: the entry that comes later in the enumeration is the
    // smaller, so the heap's top is the next entry.
    struct Later {
        const Listing *listing;
        bool operator()(const Keyed &a, const Keyed &b) const { return listing->before(b, a); }
    };

    bool before(const Keyed &a, const Keyed &b) const {
        if (a.head != b.head)
            return a.head < b.head;
        const std::string_view keyA(keys_.data() + a.keyOffset, a.keyLength);
        const std::string_view keyB(keys_.data() + b.keyOffset, b.keyLength);
        if (const int c = keyA.compare(keyB))
            return c < 0;
        // Equal but for case: the bytes decide, so the order is total.
        return name(entries_[a.entry]) < name(entries_[b.entry]);
    }

    void add(int fd, const char *name, unsigned char type) {
        const std::uint32_t attributes = attributesOf(fd, name, type);
        if (attributes == kLeftOut)
            return;
        const std::size_t length = std::strlen(name);
        const auto index = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(length), attributes});
        names_.append(name, length);
        if (std::strcmp(name, ".") == 0) {
            dot_ = index;
        } else if (std::strcmp(name, "..") == 0) {
            dotDot_ = index;
        } else {
            const std::size_t offset = keys_.size();
            appendNameKey({name, length}, keys_);
            std::uint64_t head = 0;
            for (std::size_t k = 0; k < 8; ++k)
                head = head << 8 | (offset + k < keys_.size() ? static_cast<unsigned char>(keys_[offset + k]) : 0u);
            heap_.push_back(
                {head, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(keys_.size() - offset), index});
        }
    }

    // Reads entries for `budgetNs` (to the end when negative). Once every
    // entry is read, "." and ".." head the order and the rest wait in the heap.
    void readFor(std::int64_t budgetNs) {
        const int fd = folder_->fd();
        const std::int64_t deadline = budgetNs < 0 ? 0 : nowNs() + budgetNs;
        // The entries come a buffer at a time, straight from the system, with
        // no stream to allocate for each folder.
        alignas(dirent64) static thread_local char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = getdents64(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                at += entry->d_reclen;
                add(fd, entry->d_name, entry->d_type);
            }
            if (deadline != 0 && nowNs() > deadline)
                return;
        }
        complete_ = true;
        folder_->reader = nullptr;
        if (dot_)
            order_.push_back(*dot_);
        if (dotDot_)
            order_.push_back(*dotDot_);
        std::make_heap(heap_.begin(), heap_.end(), Later{this});
    }

    std::shared_ptr<OpenFolder> folder_;
    std::string names_;                // every name, back to back
    std::vector<Entry> entries_;       // in the order they were read
    std::string keys_;                 // every sort key, back to back
    std::vector<Keyed> heap_;          // the entries not yet in order_
    std::vector<std::uint32_t> order_; // the enumeration order, as far as it is known
    std::optional<std::uint32_t> dot_, dotDot_;
    bool complete_ = false;
    // The folder's modification time when it was read: a folder whose
    // entries change gets a new one.
    timespec modified_{};
    // Whether the folder had been left alone for a while before it was read:
    // time stamps can be coarser than the clock, so a change made in the same
    // tick as an earlier one may leave the modification time as it was.
    bool settled_ = false;
};

// An open enumeration: the entries of one listing that the pattern matches,
// tested one by one as they are handed out.
struct Enumeration {
    std::shared_ptr<Listing> listing;
    WildcardPattern pattern;
    std::size_t next = 0;

    /// Fills `data` with the next entry that matches; false at the end.
    bool advance(FindData &data) {
        while (const Listing::Entry *entry = listing->at(next)) {
            ++next;
            const std::string_view name = listing->name(*entry);
            if (!pattern.matches(name))
                continue;
            data = FindData{};
            data.dwFileAttributes = entry->attributes;
            const std::size_t n = std::min(name.size(), sizeof data.cFileName - 1);
            std::memcpy(data.cFileName, name.data(), n);
            return true;
        }
        return false;
    }
};

// Undoes the octal escapes (\040 for a space) of /proc/self/mounts.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool isNetworkFileSystem(std::string_view type) {
    static constexpr std::string_view kNetwork[] = {"nfs", "nfs4", "cifs",       "smb3", "smbfs",     "ncpfs",
                                                    "afs", "9p",   "fuse.sshfs", "ceph", "glusterfs", "davfs"};
    return std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork);
}

bool isFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class PosixFileServices final : public FileServices {
public:
    explicit PosixFileServices(std::string opener)
        : profile_{'/', false, std::string(1, '/')}, openers_(std::move(opener)) {}

    const PlatformProfile &profile() const override { return profile_; }

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        lengthMemo_.reset();
        // The part after the last separator is the pattern; what comes before
        // it names the folder, so a pattern that holds a separator searches the
        // folder it names.
        const auto slash = query.rfind('/');
        const std::string_view folderPath = query.substr(0, slash + 1);
        WildcardPattern pattern(query.substr(slash + 1));
        std::shared_ptr<OpenFolder> folder = folders_.open(folderPath);

        // A folder's match pass follows right on its subfolder pass: the
        // listing that pass just read serves it, instead of reading the folder
        // a second time. It serves that one next query only.
        std::shared_ptr<Listing> listing = std::exchange(recent_, nullptr);
        if (!folder)
            return kInvalidFindHandle;
        bool keep = false;
        if (!listing || listing->folder() != folder || !listing->stillCurrent()) {
            // A folder read again for its second query is not kept for a third.
            keep = pattern.matchesEverything() && !(listing && listing->folder() == folder);
            listing = std::make_shared<Listing>(std::move(folder));
        }

        // The entries are matched one by one as they are handed out, so the
        // search's event pumps come between any two of them.
        Enumeration enumeration{listing, std::move(pattern), 0};
        if (!enumeration.advance(data))
            return kInvalidFindHandle;
        if (keep)
            recent_ = std::move(listing);
        return store(std::move(enumeration));
    }

    int FindNextFileA(FindHandle handle, FindData &data) override {
        lengthMemo_.reset();
        Enumeration *enumeration = find(handle);
        return enumeration && enumeration->advance(data) ? 1 : 0;
    }

    int FindClose(FindHandle handle) override {
        lengthMemo_.reset();
        if (!find(handle))
            return 0;
        open_[static_cast<std::size_t>(handle)].reset();
        return 1;
    }

    void endSearch() override { forgetRecent(); }

    int GetDriveTypeA(std::string_view root) override {
        forgetRecent();
        std::string path(root);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        for (const MountedDrive &mount : mounts())
            if (mount.point == path)
                return mount.network ? DRIVE_REMOTE : DRIVE_FIXED;
        return DRIVE_NO_ROOT_DIR;
    }

    std::vector<std::string> driveCandidates() override {
        std::vector<std::string> roots;
        for (const MountedDrive &mount : mounts())
            roots.push_back(mount.point == "/" ? "/" : mount.point + "/");
        return roots;
    }

    std::optional<std::int64_t> fileLength(std::string_view path) override {
        recent_.reset();
        // The search asks for each listed file's length twice in a row (once
        // for its line, once for the total); the answer of the first serves the
        // immediate repeat, and any other call forgets it.
        if (lengthMemo_ && lengthMemo_->first == path) {
            const std::optional<std::int64_t> length = lengthMemo_->second;
            lengthMemo_.reset();
            return length;
        }
        const std::optional<std::int64_t> length = lengthOf(path);
        lengthMemo_.emplace(std::string(path), length);
        return length;
    }

    std::string programFolder() override {
        char buffer[4096];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0)
            return "/";
        std::string path(buffer, static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }

    std::string thousandsSeparator() override {
        if (!separator_) {
            separator_ = ",";
            // The user's own numeric locale, read without touching the process's.
            if (locale_t l = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
                const std::string_view codeset = nl_langinfo_l(CODESET, l);
                const char *sep = nl_langinfo_l(THOUSEP, l);
                if (sep && *sep && (codeset == "UTF-8" || static_cast<unsigned char>(sep[0]) < 0x80))
                    separator_ = sep;
                freelocale(l);
            }
        }
        return *separator_;
    }

    bool openWithShell(std::string_view path) override {
        forgetRecent();
        // An absolute path can be taken neither for an option nor for a URL.
        std::string target(path);
        if (target.empty() || target.front() != '/') {
            char cwd[4096];
            if (!getcwd(cwd, sizeof cwd))
                return false;
            target = std::string(cwd) + (std::string_view(cwd) == "/" ? "" : "/") + target;
        }
        return openers_.launch(target);
    }

    std::vector<OpenFailure> takeOpenFailures() override { return openers_.takeFailures(); }

    int openerEndNotifier() const override { return openers_.notifier(); }

private:
    // "/" first, then the drives of the mount table that are folders now,
    // sorted by path.
    static std::vector<MountedDrive> mounts() {
        std::vector<MountedDrive> result{{"/", false}};
        std::ifstream file("/proc/self/mounts");
        std::stringstream table;
        table << file.rdbuf();
        for (MountedDrive &drive : drivesInMountTable(table.str()))
            if (isFolder(drive.point))
                result.push_back(std::move(drive));
        std::sort(result.begin() + 1, result.end(),
                  [](const MountedDrive &a, const MountedDrive &b) { return a.point < b.point; });
        return result;
    }

    // Lets go of everything kept from the latest search: no folder of it
    // stays open, so nothing keeps its file system busy.
    void forgetRecent() {
        recent_.reset();
        lengthMemo_.reset();
        folders_.release();
    }

    std::optional<std::int64_t> lengthOf(std::string_view path) {
        // The search asks for the lengths of a folder's files while it
        // enumerates that folder: they are asked for relative to that folder,
        // still open, whatever the length of the path.
        const auto slash = path.rfind('/');
        const std::string name(path.substr(slash + 1));
        if (name.empty())
            return std::nullopt;
        const std::shared_ptr<OpenFolder> folder = folders_.open(path.substr(0, slash + 1));
        struct stat st;
        if (!folder || fstatat(folder->fd(), name.c_str(), &st, 0) != 0)
            return std::nullopt;
        // A folder has no length, as on Windows: a file replaced by a folder
        // after it was listed must not count the folder's size.
        if (S_ISDIR(st.st_mode))
            return std::nullopt;
        return static_cast<std::int64_t>(st.st_size);
    }

    Enumeration *find(FindHandle handle) {
        if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size() || !open_[handle])
            return nullptr;
        return &*open_[static_cast<std::size_t>(handle)];
    }

    FindHandle store(Enumeration enumeration) {
        auto slot = std::find_if(open_.begin(), open_.end(), [](const auto &e) { return !e.has_value(); });
        if (slot == open_.end()) {
            open_.emplace_back(std::move(enumeration));
            return static_cast<FindHandle>(open_.size() - 1);
        }
        *slot = std::move(enumeration);
        return static_cast<FindHandle>(slot - open_.begin());
    }

    PlatformProfile profile_;
    std::vector<std::optional<Enumeration>> open_;
    std::shared_ptr<Listing> recent_;
    FolderPath folders_;
    std::optional<std::pair<std::string, std::optional<std::int64_t>>> lengthMemo_;
    std::optional<std::string> separator_;
    OpenerWatch openers_;
};

} // namespace

std::vector<MountedDrive> drivesInMountTable(std::string_view table) {
    std::vector<MountedDrive> drives;
    while (!table.empty()) {
        const auto newline = table.find('\n');
        std::string_view rest = table.substr(0, newline);
        table = newline == std::string_view::npos ? std::string_view{} : table.substr(newline + 1);
        // Device, mount point and type: the first three fields, separated by
        // single spaces (a space within a field is written \040).
        std::string_view fields[3];
        int count = 0;
        for (; count < 3 && !rest.empty(); ++count) {
            const auto space = rest.find(' ');
            fields[count] = rest.substr(0, space);
            rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        }
        if (count < 3)
            continue;
        const bool network = isNetworkFileSystem(fields[2]);
        if (!network && !fields[0].starts_with("/dev/"))
            continue;
        std::string point = unescapeMountField(fields[1]);
        if (point == "/" || point.find(' ') != std::string::npos)
            continue;
        if (std::none_of(drives.begin(), drives.end(), [&](const MountedDrive &d) { return d.point == point; }))
            drives.push_back({std::move(point), network});
    }
    return drives;
}

std::unique_ptr<FileServices> makePlatformFileServices() {
    return makePlatformFileServices("xdg-open");
}

std::unique_ptr<FileServices> makePlatformFileServices(std::string opener) {
    return std::make_unique<PosixFileServices>(std::move(opener));
}

} // namespace kuaisou
