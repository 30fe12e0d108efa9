#pragma once
// One folder read for the walk: the walk's rules of what in a folder is a
// subfolder to enter and what a file to list, written once, over whichever
// reading the backend offers.

#include "platform/file_services.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuaisou {

/// What the walk takes of one folder: its subfolders and its matching files,
/// by name, in their orders, or why it could not be read.
class FolderListing {
public:
    void addSubfolder(std::string_view name) { subfolders_.push_back(add(name)); }
    void addFile(std::string_view name) { files_.push_back(add(name)); }
    /// The folder could not be read: it holds nothing.
    void fail(ReadError why);

    std::optional<ReadError> error() const { return error_; }
    std::size_t subfolderCount() const { return subfolders_.size(); }
    std::string_view subfolderName(std::size_t i) const { return name(subfolders_[i]); }
    /// The path of subfolder i of the folder at `folder` (ending in the
    /// separator): the folder's path, the name and the separator.
    std::string subfolderPath(const std::string &folder, std::size_t i) const;
    std::size_t fileCount() const { return files_.size(); }
    std::string_view fileName(std::size_t i) const { return name(files_[i]); }
    /// What it holds, in bytes, against the walk's bounds.
    std::size_t bytes() const;

private:
    struct Name {
        std::uint32_t offset;
        std::uint32_t length;
    };
    Name add(std::string_view name);
    std::string_view name(Name n) const { return {names_.data() + n.offset, n.length}; }

    std::string names_; // every name, back to back
    std::vector<Name> subfolders_;
    std::vector<Name> files_;
    std::optional<ReadError> error_;
};

/// Takes one folder's read as it grows.
class FolderSink {
public:
    /// Where the entries go.
    virtual FolderListing &listing() = 0;
    /// Every entry is in the listing; the lengths of its files follow.
    virtual void listed() = 0;
    /// Whether the files' lengths are to be read with the folder (otherwise
    /// the caller reads each when it wants it).
    virtual bool wantsLengths() const = 0;
    /// The length of the listing's next file, in its order. False: no further
    /// length is wanted.
    virtual bool length(Expected<std::int64_t> length) = 0;

protected:
    ~FolderSink() = default;
};

/// Reads `folder` (a path ending in the separator) for the walk with
/// `files`: its subfolders (folders whose names do not begin with '.'), its
/// files that match `pattern` (no folder, no name beginning with '.'), then
/// each such file's length, all into `sink`. From one reading of the folder
/// where the backend has one (FileServices::readWalkFolder), otherwise by
/// its two queries, `folder + "*"` and `folder + pattern`, and a length
/// query per file. Done, or why the folder could not be read (the sink then
/// holds nothing).
Expected<void> readFolder(FileServices &files, const std::string &folder, const std::string &pattern, FolderSink &sink);

} // namespace kuaisou
