// POSIX backend: assumes a POSIX.1-2008 system (openat, fstatat, posix_spawn) on
// Linux: getdents64 reads folders, /proc gives the mount table and the
// program's own path. Reading folders and what is kept of them between calls
// live in folder_reader_posix and folder_cache_posix, the mount table in
// mount_table_posix.

#include "platform/posix/file_services_posix.h"
#include "names/wildcard.h"
#include "platform/find_handles.h"
#include "platform/posix/folder_cache_posix.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/opener_watch_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace kuaisou {

namespace {

constexpr int DRIVE_NO_ROOT_DIR = 1;
constexpr int DRIVE_FIXED = 3;
constexpr int DRIVE_REMOTE = 4;

// A query split where FindFirstFileA reads it: the part after the last
// separator is the pattern; what comes before it names the folder, so a
// pattern that holds a separator searches the folder it names.
struct Query {
    std::string_view folder; // up to and with the last '/'; empty: the working folder
    std::string_view pattern;
};

Query splitQuery(std::string_view query) {
    const auto slash = query.rfind('/');
    return {query.substr(0, slash + 1), query.substr(slash + 1)};
}

// Why a call failed, from the errno it left. The walk's own refusals (a link
// in a folder's place, a loop) leave ELOOP, ENOTDIR or nothing: gone, as far
// as the walk is concerned.
ReadError readErrorOf(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return ReadError::Denied;
    case EMFILE:
    case ENFILE:
        return ReadError::OutOfDescriptors;
    case EIO:
    case ENOMEM:
    case ESTALE:
    case ETIMEDOUT:
    case ENOTCONN:
    case EHOSTDOWN:
    case ECONNABORTED:
        return ReadError::InputOutput;
    default:
        return ReadError::Gone;
    }
}

// An open enumeration: the entries of one listing that the pattern matches,
// tested one by one as they are handed out, so the search's event pumps come
// between any two of them. A call that has spent kStepsPerPause steps on
// names that do not match hands out the folder's "." instead, which every
// caller passes over: however big the folder and however costly the pattern,
// no call tests names for longer than that before the caller may pump
// (docs/decisions.md, D10).
struct Enumeration {
    std::shared_ptr<Listing> listing;
    std::shared_ptr<const WildcardPattern> pattern;
    std::size_t next = 0;
    // Whether the listing is left, once the enumeration is closed, for the
    // call that comes next: a folder's subfolder pass is followed right away
    // by its match pass, which the same listing then serves.
    bool leaveWhenClosed = false;

    /// Fills `data` with the next entry that matches, or with a pause; false
    /// at the end.
    bool advance(FindData &data) {
        std::uint64_t steps = 0;
        while (const Listing::Entry *entry = listing->at(next)) {
            ++next;
            const std::string_view name = listing->name(*entry);
            if (!pattern->matches(name, steps)) {
                if (steps < WildcardPattern::kStepsPerPause)
                    continue;
                data = FindData{};
                data.dwFileAttributes = kAttributeDirectory;
                data.cFileName[0] = '.';
                return true;
            }
            data = FindData{};
            data.dwFileAttributes = entry->attributes;
            const std::size_t n = std::min(name.size(), sizeof data.cFileName - 1);
            std::memcpy(data.cFileName, name.data(), n);
            return true;
        }
        return false;
    }
};

class PosixFileServices final : public FileServices {
public:
    PosixFileServices(std::string opener, std::function<std::string()> mountInfo)
        : profile_{'/', false, std::string(1, '/')}, mountInfo_(std::move(mountInfo)), openers_(std::move(opener)) {}

    const PlatformProfile &profile() const override { return profile_; }

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        const auto [folderPath, patternText] = splitQuery(query);
        errno = 0;
        FolderCache::Found found = cache_.listing(folderPath);
        if (!found.listing) {
            whyFindFailed_ = readErrorOf(errno);
            return kInvalidFindHandle;
        }
        // A folder read whose pattern matches nothing.
        whyFindFailed_ = ReadError::Gone;
        std::shared_ptr<const WildcardPattern> pattern = compiled(patternText);
        // Only the whole of a folder read for its first query is worth
        // leaving: a folder read again for its second is not left for a third.
        const bool leave = found.firstQuery && pattern->matchesEverything();
        Enumeration enumeration{std::move(found.listing), std::move(pattern), 0, leave};
        if (!enumeration.advance(data))
            return kInvalidFindHandle;
        return open_.add(std::move(enumeration));
    }

    int FindNextFileA(FindHandle handle, FindData &data) override {
        Enumeration *enumeration = open_.find(handle);
        return enumeration && enumeration->advance(data) ? 1 : 0;
    }

    int FindClose(FindHandle handle) override {
        Enumeration *enumeration = open_.find(handle);
        if (!enumeration)
            return 0;
        if (enumeration->leaveWhenClosed)
            cache_.leave(std::move(enumeration->listing));
        open_.close(handle);
        return 1;
    }

    // One listing serves both passes and the lengths, read relative to the
    // folder it holds open: no find record is filled for an entry, and the
    // folder is neither reached nor looked at a second time.
    std::optional<Expected<void>> readWalkFolder(std::string_view folder, std::string_view patternText,
                                                 WalkFolderSink &sink) override {
        // A pattern that names a folder of its own, or a folder that is not
        // one, is for the queries to resolve.
        if (patternText.find('/') != std::string_view::npos || !folder.ends_with('/'))
            return std::nullopt;
        errno = 0;
        FolderCache::Found found = cache_.listing(folder);
        if (!found.listing)
            return Expected<void>(readErrorOf(errno));
        const std::shared_ptr<const WildcardPattern> pattern = compiled(patternText);
        Listing &listing = *found.listing;
        const OpenFolder &open = *listing.folder();
        // The names whose lengths are wanted, kept until every entry is
        // handed over: the sink takes a folder's entries before its lengths.
        std::vector<std::string> wanted;
        for (std::size_t i = 0; const Listing::Entry *entry = listing.at(i); ++i) {
            std::string_view name = listing.name(*entry);
            std::uint64_t steps = 0;
            const unsigned roles = kEntryInListing | (pattern->matches(name, steps) ? kEntryMatches : 0u);
            // As the find record holds it.
            name = name.substr(0, sizeof FindData::cFileName - 1);
            if (sink.entry(entry->attributes, name, roles))
                wanted.emplace_back(name);
        }
        sink.listed();
        for (const std::string &name : wanted) {
            errno = 0;
            const std::optional<std::int64_t> length = FolderCache::lengthIn(open, name);
            if (!sink.length(length ? Expected<std::int64_t>(*length) : Expected<std::int64_t>(readErrorOf(errno))))
                break;
        }
        return Expected<void>();
    }

    ReadError whyFindFailed() const override { return whyFindFailed_; }

    void releaseFolders() override { cache_.release(); }

    // The pattern is for services that read ahead: these read each query as it comes.
    void beginRoot(std::string_view root, std::string_view) override { cache_.beginWalk(root); }

    // Nothing of the search stays open, so nothing keeps its file systems busy.
    void endSearch() override { cache_.endWalk(); }

    // Both answer from the mount table alone: start-up never waits on a
    // mounted file system, however slow (docs/decisions.md, D9).
    int GetDriveTypeA(std::string_view root) override {
        cache_.release();
        // The root with its trailing separators, if any, taken off ("/" stays "/").
        const std::string_view point = root.substr(0, std::max<std::size_t>(root.find_last_not_of('/') + 1, 1));
        for (const MountedDrive &drive : drivesInMountInfo(mountInfo_()))
            if (drive.point == point)
                return drive.network ? DRIVE_REMOTE : DRIVE_FIXED;
        return DRIVE_NO_ROOT_DIR;
    }

    std::vector<std::string> driveCandidates() override {
        std::vector<std::string> roots;
        for (const MountedDrive &drive : drivesInMountInfo(mountInfo_()))
            roots.push_back(drive.point == "/" ? "/" : drive.point + "/");
        return roots;
    }

    std::optional<std::int64_t> fileLength(std::string_view path) override { return cache_.length(path); }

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
        if (!thousandsSeparator_) {
            thousandsSeparator_ = ",";
            // The user's own numeric locale, read without touching the process's.
            if (locale_t l = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
                const std::string_view codeset = nl_langinfo_l(CODESET, l);
                const char *sep = nl_langinfo_l(THOUSEP, l);
                if (sep && *sep && (codeset == "UTF-8" || static_cast<unsigned char>(sep[0]) < 0x80))
                    thousandsSeparator_ = sep;
                freelocale(l);
            }
        }
        return *thousandsSeparator_;
    }

    bool startOpener(std::string_view path) override {
        cache_.release();
        // An absolute path can be taken neither for an option nor for a URL.
        std::string target(path);
        if (target.empty() || target.front() != '/') {
            // The kernel's getcwd reads no file system; the C library's walks
            // up through ".." (which a share that hangs would hold) when the
            // folder's path is longer than a page. Without it, "./" keeps the
            // path one that is neither an option nor a URL, from the working
            // folder the opener's start is given.
            char cwd[4096];
            if (syscall(SYS_getcwd, cwd, sizeof cwd) > 0 && cwd[0] == '/')
                target = std::string(cwd) + (std::string_view(cwd) == "/" ? "" : "/") + target;
            else
                target = "./" + target;
        }
        return openers_.launch(target);
    }

    std::vector<OpenFailure> takeOpenFailures() override { return openers_.takeFailures(); }

    int openerEndNotifier() const override { return openers_.notifier(); }

private:
    // The search asks for the same pattern in every folder of a root, between
    // the subfolder passes' "*": compiling a pattern of 100,000 characters
    // once for each folder would cost more than testing the folder's names,
    // and compiling "*" anew for each folder costs allocations for nothing.
    // So the last of each kind is kept.
    std::shared_ptr<const WildcardPattern> compiled(std::string_view text) {
        for (const Compiled *kept : {&pattern_, &everything_})
            if (kept->pattern && text == kept->text)
                return kept->pattern;
        auto pattern = std::make_shared<const WildcardPattern>(text);
        (pattern->matchesEverything() ? everything_ : pattern_) = {std::string(text), pattern};
        return pattern;
    }

    PlatformProfile profile_;
    std::function<std::string()> mountInfo_;
    struct Compiled {
        std::string text;
        std::shared_ptr<const WildcardPattern> pattern;
    };
    Compiled pattern_;    // the last pattern compiled that does not match everything
    Compiled everything_; // the last one that does
    FindHandles<Enumeration> open_;
    FolderCache cache_;
    std::optional<std::string> thousandsSeparator_;
    ReadError whyFindFailed_ = ReadError::Gone; // of the latest FindFirstFileA that failed
    OpenerWatch openers_;
};

} // namespace

std::unique_ptr<FileServices> makePlatformFileServices() {
    return makePlatformFileServices("xdg-open");
}

std::unique_ptr<FileServices> makePlatformFileServices(std::string opener) {
    return makePosixFileServices(std::move(opener), readMountInfo);
}

std::unique_ptr<FileServices> makePosixFileServices(std::string opener, std::function<std::string()> mountInfo) {
    return std::make_unique<PosixFileServices>(std::move(opener), std::move(mountInfo));
}

} // namespace kuaisou
