#pragma once
// Reading a folder on a POSIX system: the folders along a path held open, and
// a folder's entries read and put in the order the enumeration delivers them.
// Used by the POSIX file services only. Each piece of state has one owner: an
// OpenFolder its descriptor, a Listing its own read position in it, and a
// FolderPath the folders it holds open and the one answer a call left for the
// call after it (what may be left is folder_cache_posix.h's part).

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <variant>
#include <vector>

namespace kuaisou {

class Listing;

/// Which folder an open descriptor is on: its device and inode number. Two
/// paths that reach the same folder (through a bind mount, say) give the same.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderId &) const = default;
};

/// A folder opened once and then used for everything asked about it: reading
/// its entries, the lengths of its files and opening its subfolders.
class OpenFolder {
public:
    /// The folder `name` inside the folder that `parent` is open on
    /// (AT_FDCWD: the working folder); nothing when it cannot be opened.
    static std::shared_ptr<OpenFolder> open(int parent, const char *name);

    /// The subfolder `name` of the folder that `parent` is open on, only if it
    /// is a folder itself: a link put in its place is not followed, and
    /// anything else is not opened either. Nothing when it cannot be opened.
    /// This is how the walk enters a folder below its root: the folder it
    /// enters is the one its parent holds now, never one a link leads to
    /// (docs/decisions.md, D11).
    static std::shared_ptr<OpenFolder> openSubfolder(int parent, const char *name);

    explicit OpenFolder(int fd);
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    ~OpenFolder();

    /// For the calls made relative to the folder (openat, fstatat) and for
    /// reading it; its read position is no one's: each Listing sets it to its
    /// own before it reads (readPosition says where the last one left it).
    int fd() const { return fd_; }
    /// Which folder this is; nothing when the system would not say.
    const std::optional<FolderId> &id() const { return id_; }

    /// Where the descriptor's read position is, as the last Listing to read
    /// left it (a folder just opened: its start); nothing when unknown. A
    /// listing that reads on from there spares the seek.
    std::optional<off_t> readPosition() const { return readPosition_; }
    void setReadPosition(std::optional<off_t> position) { readPosition_ = position; }

    /// The folder's modification time that opening it read, handed out once:
    /// to the first Listing of the folder, which needs no second look (an
    /// earlier look is as good: a change after it shows as another
    /// modification time, or came before the reading and is in the
    /// listing); nothing after that, or when the system would not say.
    std::optional<timespec> takeOpenedModified() { return std::exchange(openedModified_, std::nullopt); }

private:
    int fd_;
    std::optional<FolderId> id_;
    std::optional<off_t> readPosition_ = 0;
    std::optional<timespec> openedModified_;
};

/// The length of one file of a folder, as a call read it.
struct KnownLength {
    std::string name; ///< the file's name in its folder
    std::optional<std::int64_t> length;
};

/// What one call of the services leaves for the call right after it, about
/// the folder it was in: nothing, the whole listing of the folder, or the
/// length of one of its files.
using LeftAnswer = std::variant<std::monostate, std::shared_ptr<Listing>, KnownLength>;

/// The open folders along the path of the latest folder asked for, from "/"
/// (or the working folder) down. Each folder is opened relative to its parent,
/// as find(1) does: a folder is reached however long its path is, and opening
/// it resolves one name, not the whole path. The search enters a folder's
/// subfolders one after the other, so the folder asked for next almost always
/// shares all but its last name with the latest one.
///
/// During a walk (beginWalk), every folder below the walk's root is held to
/// the walk's two rules, also when it is opened again after it was closed:
/// it is entered only if it is still a folder, not a link put in its place
/// (OpenFolder::openSubfolder); and it is not entered when it is the same
/// folder as one of the walk's ancestors, the folders from the root down to
/// its parent (a loop through a bind mount; docs/decisions.md, D19). The
/// names "." and ".." (which only a pattern holding a separator brings) are
/// not the walk's and are resolved as they are.
///
/// It holds few descriptors: past the deepest 16 folders only one in 16, and
/// never more than its share of the process's limit (the rest is left to the
/// other workers' paths and to the window's toolkit; folder_reader_posix.cpp,
/// descriptorShare). Beyond that it closes the folders whose loss costs
/// least, keeping only their ids, and opens them again, one name at a time
/// from the nearest one open and under the walk's rules, when a path passes
/// through them. A folder that cannot be opened for want of descriptors is
/// tried once more with the parent alone held: only when even that one more
/// descriptor cannot be had does the call fail (EMFILE or ENFILE in errno).
///
/// A FolderPath also holds the answer a call left for the next (leave()):
/// open() is the only way to a folder, and it takes that answer every time,
/// handing it on only when it was left for the very folder opened. So an
/// answer serves the next call that reaches a folder, and no other; no call
/// has to drop it, and none can keep it longer.
class FolderPath {
public:
    /// The walk of `root` begins (the text up to its last '/'): the folders
    /// below it are held to the walk's rules until endWalk().
    void beginWalk(std::string_view root);
    /// No walk goes on: every folder is opened wherever its name leads.
    void endWalk();

    /// A folder reached, and what the call before left for it.
    struct Reached {
        std::shared_ptr<OpenFolder> folder; ///< none: it cannot be opened
        LeftAnswer left;                    ///< empty unless left for this very folder
    };

    /// The folder that `path` names (the text up to its last '/'; without
    /// one, the working folder); no folder when it cannot be opened, and
    /// errno says why (ELOOP: the walk's rules refused it). The
    /// folders on the way stay open until the next call asks for another way.
    /// What the call before left is taken, whatever this call reaches.
    Reached open(std::string_view path);

    /// Leaves `answer` about `folder` for the next open(), which hands it on
    /// only if it reaches that same open folder. Dropped at once unless
    /// `folder` is the latest folder opened.
    void leave(const std::shared_ptr<OpenFolder> &folder, LeftAnswer answer);

    /// Closes every folder it holds open, and drops what was left.
    void release();

private:
    struct Level {
        std::size_t end;                    // the folder's path is the first `end` bytes of path_
        std::shared_ptr<OpenFolder> folder; // none: closed to spare descriptors
        std::optional<FolderId> id;         // kept while the folder is closed
    };

    std::shared_ptr<OpenFolder> reach(std::string_view path);
    bool openDown();
    void closeBeyond(std::size_t keep, std::size_t most);
    std::shared_ptr<OpenFolder> openLevel(std::size_t parent, std::size_t begin, std::size_t end) const;
    bool isWalkAncestor(const FolderId &id, std::size_t deepest) const;

    std::string path_;
    std::vector<Level> levels_;
    std::size_t share_ = 2;               // descriptors held at most (see descriptorShare)
    std::optional<std::string> walkRoot_; // up to and with its last '/'
    // What the latest call left, and the folder it is about: kept open, so
    // that no other folder can take its place (and its address) meanwhile.
    std::shared_ptr<OpenFolder> leftFor_;
    LeftAnswer left_;
};

/// One folder's entries in the order the enumeration delivers them: "." and
/// "..", as the Windows file systems deliver them, then the others by
/// case-insensitive name (compareNames). A link to a folder is left out: a
/// link is never a folder to the search, and no file either.
///
/// The window pumps its events between two entries handed out, so no step
/// here may take long, however big the folder: the folder is read a slice of
/// time at a time while "." and ".." are handed out, and the other entries are
/// put in order once every entry is read: a small folder's in one go, a big
/// one's one by one as they are asked for (a heap), each by a sort key made
/// once per name.
class Listing {
public:
    struct Entry {
        std::uint32_t offset; // in names_
        std::uint32_t length;
        std::uint32_t attributes; // kAttribute*
    };

    /// Begins reading `folder` from its start. The listing owns its read
    /// position: other listings of the same folder may read it in between,
    /// before or after, and each still reads every entry once.
    explicit Listing(std::shared_ptr<OpenFolder> folder);
    /// Leaves its storage to the next listing its thread makes, while small.
    ~Listing();
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    const std::shared_ptr<OpenFolder> &folder() const { return folder_; }
    std::string_view name(const Entry &entry) const { return {names_.data() + entry.offset, entry.length}; }

    /// The entry at `index` in the enumeration order; nothing past the end.
    const Entry *at(std::size_t index);

    /// Whether the folder is as it was when its reading began: its
    /// modification time is unchanged since a look at it made before the
    /// reading began, and it had been left alone for a while before the
    /// reading began (time stamps can be coarser than the clock, so a change
    /// made in the same tick as an earlier one may leave the modification
    /// time as it was).
    bool stillCurrent() const;

private:
    struct Keyed {
        std::uint64_t head;      // the key's first eight bytes, big-endian, zero-padded
        std::uint32_t keyOffset; // in keys_; kNameIsKey: none kept (see add)
        std::uint32_t keyLength;
        std::uint32_t entry;
    };
    static constexpr std::uint32_t kNameIsKey = 0xFFFFFFFF;
    struct Later;

    bool before(const Keyed &a, const Keyed &b) const;
    unsigned char keyByte(const Keyed &keyed, std::uint32_t i) const;
    void add(int fd, const char *name, unsigned char type);
    void readFor(std::int64_t budgetNs);

    /// The storage of a listing: what one thread's last listing left, taken
    /// by its next (a worker lists folder after folder, and most fit in what
    /// the one before took), so that a listing allocates nothing as a rule.
    struct Storage {
        std::string names, keys;
        std::vector<Entry> entries;
        std::vector<Keyed> heap;
        std::vector<std::uint32_t> order;
    };
    /// The calling thread's spare storage; none once it is gone, at the
    /// thread's end.
    static Storage *spare();

    std::shared_ptr<OpenFolder> folder_;
    std::string names_;                // every name, back to back
    std::vector<Entry> entries_;       // in the order they were read
    std::string keys_;                 // every sort key, back to back
    std::vector<Keyed> heap_;          // the entries not yet in order_
    std::vector<std::uint32_t> order_; // the enumeration order, as far as it is known
    std::optional<std::uint32_t> dot_, dotDot_;
    off_t position_ = 0; // where this listing reads on in the folder: the start, or the last entry's d_off
    bool complete_ = false;
    timespec modified_{}; // the folder's modification time when its reading began
    bool settled_ = false;
};

} // namespace kuaisou
