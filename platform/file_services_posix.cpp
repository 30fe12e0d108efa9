// POSIX backend: assumes a POSIX.1-2008 system (openat/fstatat, posix_spawn);
// Linux's /proc supplies the mount table and the program's own path.

#include "platform/file_services.h"
#include "platform/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kuaisou {

namespace {

constexpr int DRIVE_NO_ROOT_DIR = 1;
constexpr int DRIVE_FIXED = 3;
constexpr int DRIVE_REMOTE = 4;

struct Entry {
    std::string name;
    std::uint32_t attributes;
};

struct Enumeration {
    std::vector<Entry> entries;
    std::size_t next = 0;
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
    explicit PosixFileServices(std::string opener) : opener_(std::move(opener)) {
        profile_.separator = '/';
        profile_.driveLetters = false;
        profile_.defaultRoot = "/";
    }

    ~PosixFileServices() override { reapLaunched(true); }

    const PlatformProfile &profile() const override { return profile_; }

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        // The part after the last separator is the pattern; what comes before
        // it names the folder, so a pattern that holds a separator searches the
        // folder it names.
        const auto slash = query.rfind('/');
        std::string folder = slash == std::string_view::npos ? std::string(".") : std::string(query.substr(0, slash + 1));
        const WildcardPattern pattern(slash == std::string_view::npos ? query : query.substr(slash + 1));

        DIR *dir = opendir(folder.c_str());
        if (!dir)
            return kInvalidFindHandle;
        Enumeration enumeration;
        std::vector<Entry> dots;
        const int fd = dirfd(dir);
        while (const dirent *entry = readdir(dir)) {
            const char *name = entry->d_name;
            if (!pattern.matches(name))
                continue;
            Entry e{name, attributesOf(fd, name, entry->d_type)};
            if (e.attributes == kLeftOut)
                continue;
            // "." and ".." come first, as the Windows file systems deliver them.
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                dots.push_back(std::move(e));
            else
                enumeration.entries.push_back(std::move(e));
        }
        closedir(dir);
        std::sort(enumeration.entries.begin(), enumeration.entries.end(),
                  [](const Entry &a, const Entry &b) { return compareNames(a.name, b.name) < 0; });
        std::sort(dots.begin(), dots.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
        enumeration.entries.insert(enumeration.entries.begin(), std::make_move_iterator(dots.begin()),
                                   std::make_move_iterator(dots.end()));
        if (enumeration.entries.empty())
            return kInvalidFindHandle;

        fill(data, enumeration.entries.front());
        enumeration.next = 1;
        return store(std::move(enumeration));
    }

    int FindNextFileA(FindHandle handle, FindData &data) override {
        Enumeration *enumeration = find(handle);
        if (!enumeration || enumeration->next >= enumeration->entries.size())
            return 0;
        fill(data, enumeration->entries[enumeration->next++]);
        return 1;
    }

    int FindClose(FindHandle handle) override {
        if (!find(handle))
            return 0;
        open_[static_cast<std::size_t>(handle)].reset();
        return 1;
    }

    int GetDriveTypeA(std::string_view root) override {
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
        struct stat st;
        if (stat(std::string(path).c_str(), &st) != 0)
            return std::nullopt;
        return static_cast<std::int64_t>(st.st_size);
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
        reapLaunched(true);
        // An absolute path can be taken neither for an option nor for a URL.
        std::string target(path);
        if (target.empty() || target.front() != '/') {
            char cwd[4096];
            if (!getcwd(cwd, sizeof cwd))
                return false;
            target = std::string(cwd) + (std::string_view(cwd) == "/" ? "" : "/") + target;
        }
        char *argv[] = {opener_.data(), target.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, opener_.c_str(), nullptr, nullptr, argv, environ) != 0)
            return false;
        launched_.push_back(pid);
        return true;
    }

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

    // Collects the handlers that have ended, so none lingers as a zombie.
    void reapLaunched(bool noHang) {
        std::erase_if(launched_, [noHang](pid_t pid) {
            int status = 0;
            const pid_t r = waitpid(pid, &status, noHang ? WNOHANG : 0);
            return r != 0;
        });
    }

    PlatformProfile profile_;
    std::string opener_;
    std::vector<std::optional<Enumeration>> open_;
    std::optional<std::string> separator_;
    std::vector<pid_t> launched_;
};

} // namespace

std::unique_ptr<FileServices> makePlatformFileServices() { return makePlatformFileServices("xdg-open"); }

std::unique_ptr<FileServices> makePlatformFileServices(std::string opener) {
    return std::make_unique<PosixFileServices>(std::move(opener));
}

} // namespace kuaisou
