#pragma once
// The file-system and shell services the search and the window rely on.
// One backend per platform implements FileServices; the search and the window
// see only this header, never an OS header.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kuaisou {

/// Two 32-bit halves of a 64-bit time stamp, laid out as the Windows FILETIME.
struct FindFileTime {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

/// The bits of FindData::dwFileAttributes, with the values Windows gives them
/// (named apart from <windows.h>'s macros, so include order never matters).
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeNormal = 0x80;
constexpr std::uint32_t kAttributeReparsePoint = 0x400;

/// The find record, byte for byte the layout of WIN32_FIND_DATAA, so that one
/// record can be handed to the Windows calls unchanged. Each successful
/// FindFirstFileA or FindNextFileA fills it anew; after a failed call its
/// contents are unspecified.
struct FindData {
    std::uint32_t dwFileAttributes = 0;
    FindFileTime ftCreationTime;
    FindFileTime ftLastAccessTime;
    FindFileTime ftLastWriteTime;
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    std::uint32_t dwReserved0 = 0;
    std::uint32_t dwReserved1 = 0;
    char cFileName[260] = {};
    char cAlternateFileName[14] = {};
};

static_assert(sizeof(FindData) == 320);
static_assert(offsetof(FindData, dwFileAttributes) == 0);
static_assert(offsetof(FindData, ftCreationTime) == 4);
static_assert(offsetof(FindData, ftLastAccessTime) == 12);
static_assert(offsetof(FindData, ftLastWriteTime) == 20);
static_assert(offsetof(FindData, nFileSizeHigh) == 28);
static_assert(offsetof(FindData, nFileSizeLow) == 32);
static_assert(offsetof(FindData, dwReserved0) == 36);
static_assert(offsetof(FindData, dwReserved1) == 40);
static_assert(offsetof(FindData, cFileName) == 44);
static_assert(offsetof(FindData, cAlternateFileName) == 304);

/// An open enumeration. Only ever compared with kInvalidFindHandle and handed
/// back to FindNextFileA and FindClose.
using FindHandle = std::int32_t;
constexpr FindHandle kInvalidFindHandle = -1;

/// A file that the desktop's handler did not open, and why, in the user's
/// words (UTF-8, Simplified Chinese).
struct OpenFailure {
    std::string path;
    std::string reason;
};

/// Conventions that differ between platforms. The search and the window read
/// them from here and never hard-code a separator or a drive rule.
struct PlatformProfile {
    /// The folder separator: every rule that tests or appends one uses it.
    char folderSeparator = '\\';
    /// Whether a one-character root gets a colon (drive letters).
    bool driveLetters = true;
    /// The root the path box starts with, when it is not derived from the
    /// program folder (empty: take the program folder's first three characters).
    std::string defaultRoot;
};

/// What the window's thread does while a call of the services waits for a
/// file system (walk/read_ahead.h): the search provides it for its
/// duration, so the window keeps handling events while a disk or a share is
/// slow to answer, and Stop can end the wait.
class WaitHook {
public:
    /// Handles the window's pending events (as any event pump of a search,
    /// on the pump pacer's schedule) and says whether to go on waiting:
    /// false gives the wait up, and the call answers as cancelled.
    virtual bool keepWaiting() = 0;

protected:
    ~WaitHook() = default;
};

/// Why a folder or a length could not be read. Every failure of a read is
/// one of these, so that the layer that decides can tell them apart: only a
/// read that ran out of descriptors is worth making again with fewer held.
enum class ReadError : std::uint8_t {
    Gone,             ///< no such folder or file (any more), or not one the walk enters
    Denied,           ///< the file system refused it
    OutOfDescriptors, ///< the process (or the system) had no descriptor left to open it
    Cancelled,        ///< the caller gave the wait up: nothing is known of the file system
    InputOutput,      ///< any other failure of the file system
};

/// A value, or why it could not be had.
template <class T> class Expected {
public:
    Expected(T value) : value_(std::move(value)) {}
    Expected(ReadError error) : error_(error) {}
    bool ok() const { return value_.has_value(); }
    const T &value() const { return *value_; }
    /// Meaningful only when !ok().
    ReadError error() const { return error_; }
    const std::optional<T> &optional() const { return value_; }

private:
    std::optional<T> value_;
    ReadError error_ = ReadError::InputOutput;
};

/// Done, or why not.
template <> class Expected<void> {
public:
    Expected() = default;
    Expected(ReadError error) : error_(error) {}
    bool ok() const { return !error_.has_value(); }
    /// Meaningful only when !ok().
    ReadError error() const { return error_.value_or(ReadError::InputOutput); }

private:
    std::optional<ReadError> error_;
};

/// The roles of an entry that FileServices::readWalkFolder hands over.
enum EntryRole : unsigned {
    kEntryInListing = 1, ///< an entry of the folder's listing (`folder + "*"`)
    kEntryMatches = 2,   ///< an entry the match pass (`folder + pattern`) lists
};

/// Takes what FileServices::readWalkFolder reads of one folder: first every
/// entry, in enumeration order, then the lengths the sink asked for.
class WalkFolderSink {
public:
    /// The next entry, with the attributes its find record would hold and
    /// `roles` (EntryRole bits). Returns whether the sink wants its length:
    /// the lengths come after every entry, in the order they were asked for.
    virtual bool entry(std::uint32_t attributes, std::string_view name, unsigned roles) = 0;
    /// Every entry has been handed over.
    virtual void listed() = 0;
    /// The length of the next entry whose length was asked for, as fileLength
    /// would read it. Returns false when no further length is wanted (the
    /// search is over): the backend then stops reading.
    virtual bool length(Expected<std::int64_t> length) = 0;

protected:
    ~WalkFolderSink() = default;
};

/// The file-system and shell services, behind which each platform's backend
/// sits.
///
/// What a backend may keep in memory: a backend may spare the file system a
/// second read of what it has just read, within these bounds only, so that a
/// caller gets the same answers whether or not it does. "Right after" means
/// with no other query (FindFirstFileA) or length between, and no call that
/// lets go of the folders held open (beginRoot, endSearch, releaseFolders, GetDriveTypeA,
/// startOpener).
/// - The entries one FindFirstFileA read may serve the FindFirstFileA of the
///   same folder that comes right after its enumeration is closed, and only
///   while the folder is unchanged since they were read. Otherwise a query
///   reads its folder afresh.
/// - A length may serve only an immediate repeat: the fileLength of the same
///   path that comes right after it.
/// - The folders along the path of the latest query may stay open, so that
///   the next query need not resolve its whole path again, until beginRoot,
///   endSearch(), releaseFolders(), GetDriveTypeA or startOpener is called.
/// - The thousands separator may be read once, for the life of the services.
/// Every other answer is read afresh for each call (docs/decisions.md, D15).
///
/// Threads: a backend is used by one thread at a time, and never shared.
/// The program's search reads through a walker (walk/walker.h,
/// docs/decisions.md, D21) whose workers each have a backend of their own;
/// what is read on which thread, in which order and what a wait does is
/// written there.
/// On POSIX a worker's backend makes its calls into shares in a process of
/// its own (makeWorkerFileServices, D22).
class FileServices {
public:
    virtual ~FileServices() = default;

    virtual const PlatformProfile &profile() const = 0;

    /// Opens an enumeration of the entries that `query` (a folder path followed
    /// by a name pattern) matches and fills `data` with the first one. Returns
    /// kInvalidFindHandle for every failure alike (no match, no such folder,
    /// unreadable folder); `data` is then not to be read. The entries are the
    /// folder's as they are now, or as they were read for the query just
    /// before, if the folder is unchanged since (see "What a backend may keep").
    ///
    /// Between two entries an enumeration may hand out the folder's "." again,
    /// as a pause: a backend that has to pass over many entries the pattern
    /// does not match lets its caller handle events in between. A caller
    /// passes over "." wherever it comes; a folder whose entries match nothing
    /// may then give a handle that hands out pauses only.
    virtual FindHandle FindFirstFileA(std::string_view query, FindData &data) = 0;

    /// Fills `data` with the next entry (or a pause, see FindFirstFileA) and
    /// returns non-zero; returns 0 at the end of the enumeration and on any
    /// failure.
    virtual int FindNextFileA(FindHandle handle, FindData &data) = 0;

    /// Closes an enumeration that FindFirstFileA opened. Returns non-zero on success.
    virtual int FindClose(FindHandle handle) = 0;

    /// Tells the services that a search begins, and what its window's thread
    /// does while a call waits for a file system, until endSearch(). `hook`
    /// must outlive the search.
    virtual void beginSearch(WaitHook &hook) { static_cast<void>(hook); }

    /// Tells the services that the walk of `root` (a folder path ending in the
    /// separator, as the user named it) begins, and what the search does in
    /// it: it walks the tree depth first, each folder's subfolder pass
    /// (`folder + "*"`) followed by its match pass (`folder + pattern`) and
    /// the lengths of the files it lists. Services that read ahead read in
    /// this order; the answers are the same either way.
    ///
    /// Until the next beginRoot or endSearch, a query or length whose path
    /// lies below `root` is answered only through folders that still are
    /// folders when they are entered: a link (on Windows a reparse point) put
    /// in the place of a folder below the root is not followed, so the walk
    /// never leaves the root's own tree (docs/decisions.md, D11); and a folder
    /// that is the same folder as one on the path from the root down to it (a
    /// loop through a mount) is not entered again (D19). Such a folder's
    /// queries fail as for a folder that cannot be read. The root itself, and
    /// every folder above it, is followed wherever it leads. Nothing kept of
    /// an earlier root serves a query of this one.
    virtual void beginRoot(std::string_view root, std::string_view pattern) {
        static_cast<void>(root);
        static_cast<void>(pattern);
    }

    /// Reads the folder `folder` (a folder path ending in the separator) of
    /// the walk that beginRoot named, once, for services that read ahead:
    /// every entry of it with its roles (in the listing, matching `pattern`),
    /// both from one reading of the folder so that they agree as of that
    /// reading, then the lengths `sink` asks for. Nothing when the backend
    /// has no such reading (the default): the caller then makes the queries
    /// one by one. Otherwise done, or why the folder could not be read, with
    /// nothing handed over.
    virtual std::optional<Expected<void>> readWalkFolder(std::string_view folder, std::string_view pattern,
                                                         WalkFolderSink &sink) {
        static_cast<void>(folder);
        static_cast<void>(pattern);
        static_cast<void>(sink);
        return std::nullopt;
    }

    /// Why the latest FindFirstFileA gave kInvalidFindHandle, as far as the
    /// backend knows (a backend that does not tell: InputOutput).
    virtual ReadError whyFindFailed() const { return ReadError::InputOutput; }

    /// Lets go of every folder the backend holds open (none of the file
    /// systems it reads is then kept busy by it, and its descriptors are
    /// free). The next call opens what it needs again.
    virtual void releaseFolders() {}

    /// Tells the services that a search has ended, whether it ran to its end
    /// or was stopped. Afterwards they hold no folder of it open (none of its
    /// file systems is kept busy, so a drive can be unmounted) and keep no
    /// answer of it: the next query reads afresh, and no walk goes on.
    /// Harmless at any other time.
    virtual void endSearch() {}

    /// The type of the drive whose root is `root`: 0 cannot be determined,
    /// 1 no such root, anything greater a present drive.
    virtual int GetDriveTypeA(std::string_view root) = 0;

    /// The roots to ask GetDriveTypeA about, in the order the path box lists them.
    virtual std::vector<std::string> driveCandidates() = 0;

    /// The length in bytes of the file at `path` (a link gives its target's
    /// length); nothing when the length cannot be read, and nothing for a
    /// folder (docs/decisions.md, D11). Read afresh, unless the call just
    /// before asked for the same path.
    virtual std::optional<std::int64_t> fileLength(std::string_view path) = 0;

    /// The path of the folder that holds the program file.
    virtual std::string programFolder() = 0;

    /// The thousands separator of the user's locale (UTF-8).
    virtual std::string thousandsSeparator() = 0;

    /// Opens `path` with the desktop's handler for it, without waiting, and
    /// without touching the file on the calling thread. The path reaches the
    /// handler as one argument, never through a shell. A file that no longer
    /// exists is not handed to the handler: POSIX tells it through
    /// takeOpenFailures() when the handler's start has ended (the check runs
    /// there, D8, so the start waits on a share that hangs and the caller
    /// does not); Windows refuses it here. Returns whether the handler's
    /// start was started; when it was not, the next takeOpenFailures() says
    /// why (docs/decisions.md, D8). POSIX: the program's main must call
    /// runPlatformHelper first.
    virtual bool startOpener(std::string_view path) = 0;

    // How the window learns what became of a handler that startOpener
    // started. A handler runs on by itself, so a failure to open the file (no
    // program is set for its type, the file is gone) is known only when it
    // ends. The two calls below never wait, and are made on the window's
    // thread only.

    /// The failures since the last call, oldest first: handlers that could
    /// not be started, and handlers that have ended reporting a failure. A
    /// handler that succeeded, or whose outcome the platform does not tell,
    /// gives nothing. Every handler that has ended is collected by this call,
    /// so none is left as a zombie; failures are kept until they are taken.
    virtual std::vector<OpenFailure> takeOpenFailures() { return {}; }

    /// A POSIX file descriptor for the window system to watch: readable while
    /// a handler has ended and waits to be collected, that is until the next
    /// takeOpenFailures(). It stays open for the life of the services; the
    /// window neither reads nor closes it. -1 when the backend has none: then
    /// every outcome it tells is known when startOpener returns.
    virtual int openerEndNotifier() const { return -1; }
};

/// The file services of the platform this program was built for.
std::unique_ptr<FileServices> makePlatformFileServices();
/// The same with another program to open files with (tests use a recorder).
std::unique_ptr<FileServices> makePlatformFileServices(std::string opener);

/// The services each worker of the program reads with (walk/read_ahead.h).
/// POSIX: the platform's, except that every call into a share (a network or
/// FUSE file system) is made by a helper process of the worker's own, the
/// program started again, so that a share that never answers holds up that
/// process and not the program's (docs/decisions.md, D22); the program's
/// main must call runPlatformHelper first. Windows: makePlatformFileServices().
std::unique_ptr<FileServices> makeWorkerFileServices();

/// Does the work of a process that the file services start (POSIX: a share
/// helper, D22, or an opener's start, D8) when `argv` asks for it, and gives
/// its exit status; nothing when the program was started as itself. Every
/// program whose workers read with makeWorkerFileServices
/// (makeReadAheadPlatformFileServices), or that calls startOpener on the
/// platform's services, calls it first thing in main, before it touches any
/// toolkit.
std::optional<int> runPlatformHelper(int argc, char **argv);

} // namespace kuaisou
