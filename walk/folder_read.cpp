#include "walk/folder_read.h"

#include <cstring>

namespace kuaisou {

namespace {

// Neither entered nor listed: ".", ".." and every other name that begins
// with a full stop.
bool passedOver(std::string_view name) {
    return name.empty() || name.front() == '.';
}

// The walk's rules over the entries a backend hands out.
class RulesSink final : public WalkFolderSink {
public:
    explicit RulesSink(FolderSink &sink) : sink_(sink) {}

    bool entry(std::uint32_t attributes, std::string_view name, unsigned roles) override {
        if (passedOver(name))
            return false;
        const bool folder = (attributes & kAttributeDirectory) != 0;
        if (folder && (roles & kEntryInListing) != 0)
            sink_.listing().addSubfolder(name);
        // A folder whose own name matches is entered, never listed.
        if (!folder && (roles & kEntryMatches) != 0) {
            sink_.listing().addFile(name);
            return sink_.wantsLengths();
        }
        return false;
    }

    void listed() override { sink_.listed(); }

    bool length(Expected<std::int64_t> length) override { return sink_.length(std::move(length)); }

private:
    FolderSink &sink_;
};

std::string_view nameOf(const FindData &data) {
    return {data.cFileName, strnlen(data.cFileName, sizeof data.cFileName)};
}

// One query's entries, each with `role`. False when the query gave nothing.
bool readQuery(FileServices &files, const std::string &query, unsigned role, RulesSink &rules) {
    FindData data;
    const FindHandle handle = files.FindFirstFileA(query, data);
    if (handle == kInvalidFindHandle)
        return false;
    do
        rules.entry(data.dwFileAttributes, nameOf(data), role);
    while (files.FindNextFileA(handle, data) != 0);
    files.FindClose(handle);
    return true;
}

} // namespace

void FolderListing::fail(ReadError why) {
    names_.clear();
    subfolders_.clear();
    files_.clear();
    error_ = why;
}

std::string FolderListing::subfolderPath(const std::string &folder, std::size_t i) const {
    const std::string_view subfolder = subfolderName(i);
    std::string path;
    path.reserve(folder.size() + subfolder.size() + 1);
    path.append(folder).append(subfolder);
    // The folder's path ends in the separator.
    if (!folder.empty())
        path += folder.back();
    return path;
}

std::size_t FolderListing::bytes() const {
    return sizeof *this + names_.capacity() + (subfolders_.capacity() + files_.capacity()) * sizeof(Name);
}

FolderListing::Name FolderListing::add(std::string_view name) {
    const Name added{static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size())};
    names_.append(name.data(), name.size());
    return added;
}

Expected<void> readFolder(FileServices &files, const std::string &folder, const std::string &pattern,
                          FolderSink &sink) {
    RulesSink rules(sink);
    if (std::optional<Expected<void>> read = files.readWalkFolder(folder, pattern, rules))
        return *read;
    // The subfolder pass is closed before the match pass opens, and that one
    // before any length is asked: one enumeration open at a time.
    if (!readQuery(files, folder + "*", kEntryInListing, rules))
        return files.whyFindFailed();
    readQuery(files, folder + pattern, kEntryMatches, rules);
    sink.listed();
    std::string path;
    const FolderListing &listing = sink.listing();
    for (std::size_t i = 0; i < listing.fileCount() && sink.wantsLengths(); ++i) {
        path.assign(folder).append(listing.fileName(i));
        const std::optional<std::int64_t> length = files.fileLength(path);
        if (!sink.length(length ? Expected<std::int64_t>(*length) : Expected<std::int64_t>(ReadError::Gone)))
            break;
    }
    return {};
}

} // namespace kuaisou
