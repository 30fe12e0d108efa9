#pragma once
// Reading a folder on a POSIX system: the folders along a path held open, and
// a folder's entries read and put in the order the enumeration delivers them.
// Used by the POSIX file services only; no answer is kept here from one query
// to the next (that is FolderCache's part).

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

    int fd() const { return fd_; }
    /// Which folder this is; nothing when the system would not say.
    const std::optional<FolderId> &id() const { return id_; }

    /// The listing that reads the folder now; another must let it finish first.
    Listing *reader = nullptr;
    /// Whether the folder has been read from: a new reading starts it again.
    bool read = false;

private:
    int fd_;
    std::optional<FolderId> id_;
};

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
class FolderPath {
public:
    /// The walk of `root` begins (the text up to its last '/'): the folders
    /// below it are held to the walk's rules until endWalk().
    void beginWalk(std::string_view root);
    /// No walk goes on: every folder is opened wherever its name leads.
    void endWalk();

    /// The folder that `path` names (the text up to its last '/'; without
    /// one, the working folder); nothing when it cannot be opened. The
    /// folders on the way stay open until the next call asks for another way.
    std::shared_ptr<OpenFolder> open(std::string_view path);

    /// Closes every folder it holds open.
    void release();

private:
    struct Level {
        std::size_t end;                    // the folder's path is the first `end` bytes of path_
        std::shared_ptr<OpenFolder> folder; // none: closed to spare descriptors
        std::optional<FolderId> id;         // kept while the folder is closed
    };

    std::shared_ptr<OpenFolder> openLevel(std::size_t parent, std::size_t begin, std::size_t end) const;
    bool isWalkAncestor(const FolderId &id, std::size_t deepest) const;
    void push(std::size_t end, std::shared_ptr<OpenFolder> folder);

    std::string path_;
    std::vector<Level> levels_;
    std::optional<std::string> walkRoot_; // up to and with its last '/'
};

/// One folder's entries in the order the enumeration delivers them: "." and
/// "..", as the Windows file systems deliver them, then the others by
/// case-insensitive name (compareNames). A link to a folder is left out: a
/// link is never a folder to the search, and no file either.
///
/// The window pumps its events between two entries handed out, so no step
/// here may take long, however big the folder: the folder is read a slice of
/// time at a time while "." and ".." are handed out, and the other entries are
/// put in order one by one as they are asked for (a heap, made once every
/// entry is read), each by a sort key made once per name.
class Listing {
public:
    struct Entry {
        std::uint32_t offset; // in names_
        std::uint32_t length;
        std::uint32_t attributes; // kAttribute*
    };

    /// Begins reading `folder` from its start. A listing of the same folder
    /// still being read is first read to its end.
    explicit Listing(std::shared_ptr<OpenFolder> folder);
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing();

    const std::shared_ptr<OpenFolder> &folder() const { return folder_; }
    std::string_view name(const Entry &entry) const { return {names_.data() + entry.offset, entry.length}; }

    /// The entry at `index` in the enumeration order; nothing past the end.
    const Entry *at(std::size_t index);

    /// Whether the folder is as it was when its reading began: its
    /// modification time is unchanged, and it had been left alone for a
    /// while before the reading began (time stamps can be coarser than the
    /// clock, so a change made in the same tick as an earlier one may leave
    /// the modification time as it was).
    bool stillCurrent() const;

private:
    struct Keyed {
        std::uint64_t head; // the key's first eight bytes, big-endian, zero-padded
        std::uint32_t keyOffset;
        std::uint32_t keyLength;
        std::uint32_t entry;
    };
    struct Later;

    bool before(const Keyed &a, const Keyed &b) const;
    void add(int fd, const char *name, unsigned char type);
    void readFor(std::int64_t budgetNs);

    std::shared_ptr<OpenFolder> folder_;
    std::string names_;                // every name, back to back
    std::vector<Entry> entries_;       // in the order they were read
    std::string keys_;                 // every sort key, back to back
    std::vector<Keyed> heap_;          // the entries not yet in order_
    std::vector<std::uint32_t> order_; // the enumeration order, as far as it is known
    std::optional<std::uint32_t> dot_, dotDot_;
    bool complete_ = false;
    timespec modified_{}; // the folder's modification time when its reading began
    bool settled_ = false;
};

} // namespace kuaisou
