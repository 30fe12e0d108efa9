// POSIX backend: assumes a POSIX.1-2008 system (openat/fstatat, posix_spawn);
// Linux's /proc supplies the mount table and the program's own path.

#include "platform/file_services.h"
#include "platform/opener_watch_posix.h"
#include "platform/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <utility>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace kuaisou {

namespace {

constexpr int DRIVE_NO_ROOT_DIR = 1;
constexpr int DRIVE_FIXED = 3;
constexpr int DRIVE_REMOTE = 4;

struct Entry {
    std::string name;
    std::uint32_t attributes;
};

// Every entry of one folder, in the order the enumeration delivers them.
struct Listing {
    Listing() = default;
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing() {
        if (dir)
            closedir(dir);
    }

    std::string folder;
    std::vector<Entry> entries;
    // The folder, still open once read: the lengths of its files are asked
    // for relative to it.
    DIR *dir = nullptr;
    // The folder's identity and change time when it was read: a folder whose
    // entries change gets a new modification time.
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};

    // Whether the folder had been left alone for a while before it was read:
    // time stamps can be coarser than the clock, so a change made in the same
    // tick as an earlier one may leave the modification time as it was.
    bool settled = false;

    bool stillCurrent() const {
        struct stat st;
        return settled && stat(folder.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode &&
               st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

struct Enumeration {
    std::shared_ptr<const Listing> listing;
    std::optional<std::vector<std::uint32_t>> matching; // indexes into the listing; none: every entry
    std::size_t next = 0;

    std::size_t size() const { return matching ? matching->size() : listing->entries.size(); }
    const Entry &at(std::size_t i) const { return listing->entries[matching ? (*matching)[i] : i]; }
};

void fill(FindData &data, const Entry &entry) {
    data = FindData{};
    data.dwFileAttributes = entry.attributes;
    const std::size_t n = std::min(entry.name.size(), sizeof data.cFileName - 1);
    std::memcpy(data.cFileName, entry.name.data(), n);
}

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

// Reads every entry of `folder`: "." and ".." first, as the Windows file
// systems deliver them, then the others by case-insensitive name.
std::shared_ptr<const Listing> readFolder(std::string folder) {
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return nullptr;
    auto listing = std::make_shared<Listing>();
    listing->dir = dir;
    listing->folder = std::move(folder);
    std::vector<Entry> &entries = listing->entries;
    std::size_t dots = 0;
    const int fd = dirfd(dir);
    struct stat st;
    timespec now{};
    if (fstat(fd, &st) == 0 && clock_gettime(CLOCK_REALTIME, &now) == 0) {
        listing->device = st.st_dev;
        listing->inode = st.st_ino;
        listing->modified = st.st_mtim;
        constexpr std::int64_t kSettleNs = 100'000'000;
        const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
                                 (now.tv_nsec - st.st_mtim.tv_nsec);
        listing->settled = age > kSettleNs;
    }
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        const std::uint32_t attributes = attributesOf(fd, name, entry->d_type);
        if (attributes == kLeftOut)
            continue;
        entries.push_back({name, attributes});
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            std::swap(entries[dots++], entries.back());
    }
    std::sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(dots),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(dots), entries.end(),
              [](const Entry &a, const Entry &b) { return compareNames(a.name, b.name) < 0; });
    return listing;
}

// Undoes the octal escapes (\040 for a space) of /proc/self/mounts.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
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
    static constexpr std::string_view kNetwork[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p",
                                                    "fuse.sshfs", "ceph", "glusterfs", "davfs"};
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
        std::string folder = slash == std::string_view::npos ? std::string(".") : std::string(query.substr(0, slash + 1));
        const WildcardPattern pattern(slash == std::string_view::npos ? query : query.substr(slash + 1));

        // A folder's match pass follows right on its subfolder pass: the
        // listing that pass just read serves it, instead of reading the folder
        // a second time. It serves that one next query only.
        std::shared_ptr<const Listing> listing = std::exchange(recent_, nullptr);
        bool keep = false;
        if (!listing || listing->folder != folder || !listing->stillCurrent()) {
            // A folder read again for its second query is not kept for a
            // third: it would stay open after the search.
            keep = pattern.matchesEverything() && !(listing && listing->folder == folder);
            listing = readFolder(std::move(folder));
            if (!listing)
                return kInvalidFindHandle;
        }

        Enumeration enumeration{listing, {}, 0};
        if (!pattern.matchesEverything()) {
            enumeration.matching.emplace();
            for (std::uint32_t i = 0; i < listing->entries.size(); ++i)
                if (pattern.matches(listing->entries[i].name))
                    enumeration.matching->push_back(i);
        }
        if (enumeration.size() == 0)
            return kInvalidFindHandle;
        fill(data, enumeration.at(0));
        enumeration.next = 1;
        if (keep)
            recent_ = listing;
        lengthListing_ = listing;
        return store(std::move(enumeration));
    }

    int FindNextFileA(FindHandle handle, FindData &data) override {
        lengthMemo_.reset();
        Enumeration *enumeration = find(handle);
        if (!enumeration || enumeration->next >= enumeration->size())
            return 0;
        fill(data, enumeration->at(enumeration->next++));
        return 1;
    }

    int FindClose(FindHandle handle) override {
        lengthMemo_.reset();
        if (!find(handle))
            return 0;
        open_[static_cast<std::size_t>(handle)].reset();
        // Nothing keeps a folder open once no enumeration is.
        if (std::none_of(open_.begin(), open_.end(), [](const auto &e) { return e.has_value(); }))
            lengthListing_.reset();
        return 1;
    }

    int GetDriveTypeA(std::string_view root) override {
        forgetRecent();
        std::string path(root);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        for (const Mount &mount : mounts())
            if (mount.point == path)
                return mount.network ? DRIVE_REMOTE : DRIVE_FIXED;
        return DRIVE_NO_ROOT_DIR;
    }

    std::vector<std::string> driveCandidates() override {
        std::vector<std::string> roots;
        for (const Mount &mount : mounts())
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
        std::string file(path);
        const std::optional<std::int64_t> length = lengthOf(file);
        lengthMemo_.emplace(std::move(file), length);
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
    struct Mount {
        std::string point;
        bool network;
    };

    // "/" first, then the folders on which a block device or a network file
    // system is mounted, sorted by path; pseudo file systems are left out.
    static std::vector<Mount> mounts() {
        std::vector<Mount> result{{"/", false}};
        std::ifstream table("/proc/self/mounts");
        std::string line;
        while (std::getline(table, line)) {
            std::vector<std::string_view> fields;
            std::string_view rest = line;
            for (int k = 0; k < 3 && !rest.empty(); ++k) {
                const auto space = rest.find(' ');
                fields.push_back(rest.substr(0, space));
                rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
            }
            if (fields.size() < 3)
                continue;
            const bool network = isNetworkFileSystem(fields[2]);
            if (!network && fields[0].substr(0, 5) != "/dev/")
                continue;
            const std::string point = unescapeMountField(fields[1]);
            if (point == "/" || !isFolder(point))
                continue;
            if (std::none_of(result.begin(), result.end(), [&](const Mount &m) { return m.point == point; }))
                result.push_back({point, network});
        }
        std::sort(result.begin() + 1, result.end(), [](const Mount &a, const Mount &b) { return a.point < b.point; });
        return result;
    }

    void forgetRecent() {
        recent_.reset();
        lengthMemo_.reset();
        lengthListing_.reset();
    }

    std::optional<std::int64_t> lengthOf(const std::string &path) const {
        struct stat st;
        // The search asks for the lengths of a folder's files while it
        // enumerates that folder. They are asked for relative to the folder,
        // still open from its reading, as find(1) does, instead of resolving
        // each full path from the root again.
        const Listing *listing = lengthListing_.get();
        if (listing && listing->dir && !listing->folder.empty() && listing->folder.back() == '/' &&
            path.size() > listing->folder.size() && path.compare(0, listing->folder.size(), listing->folder) == 0 &&
            path.find('/', listing->folder.size()) == std::string::npos) {
            if (fstatat(dirfd(listing->dir), path.c_str() + listing->folder.size(), &st, 0) != 0)
                return std::nullopt;
            return static_cast<std::int64_t>(st.st_size);
        }
        if (stat(path.c_str(), &st) != 0)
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
    std::shared_ptr<const Listing> recent_;
    // The folder of the latest enumeration, while one is open (lengthOf).
    std::shared_ptr<const Listing> lengthListing_;
    std::optional<std::pair<std::string, std::optional<std::int64_t>>> lengthMemo_;
    std::optional<std::string> separator_;
    OpenerWatch openers_;
};

} // namespace

std::unique_ptr<FileServices> makePlatformFileServices() { return makePlatformFileServices("xdg-open"); }

std::unique_ptr<FileServices> makePlatformFileServices(std::string opener) {
    return std::make_unique<PosixFileServices>(std::move(opener));
}

} // namespace kuaisou
