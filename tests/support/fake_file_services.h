#pragma once
// File services for the search tests: a wrapper that watches how the search
// uses the enumerations of any services it wraps, and an in-memory tree for
// the failures a real disk cannot produce on demand (a file that vanishes
// between two length queries, a folder that cannot be opened even by root).

#include "names/wildcard.h"
#include "platform/file_services.h"
#include "tests/support/forwarding_file_services.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kuaisou::testing {

/// Passes every call on to `inner` and checks the enumeration protocol: each
/// handle that was opened is closed exactly once, and never is more than one
/// enumeration open at a time. With a `log`, each enumeration call is appended
/// to it ("find:QUERY", "next", "close"), so a test can read the calls in
/// order with the window's own record.
class CheckingFileServices : public ForwardingFileServices {
public:
    explicit CheckingFileServices(FileServices &inner, std::vector<std::string> *log = nullptr)
        : ForwardingFileServices(inner), log_(log) {}

    int opened = 0;
    int maxOpen = 0;
    std::set<FindHandle> open;
    /// Calls that break the protocol: a handle closed twice or never opened,
    /// a next on a handle that is not open.
    std::vector<std::string> misuse;
    std::vector<std::string> queries;

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        queries.emplace_back(query);
        record("find:" + std::string(query));
        const FindHandle handle = inner().FindFirstFileA(query, data);
        if (handle != kInvalidFindHandle) {
            ++opened;
            if (!open.insert(handle).second)
                misuse.push_back("handle handed out twice: " + std::to_string(handle));
            maxOpen = std::max(maxOpen, static_cast<int>(open.size()));
        }
        return handle;
    }
    int FindNextFileA(FindHandle handle, FindData &data) override {
        record("next");
        if (!open.contains(handle))
            misuse.push_back("next on a handle that is not open: " + std::to_string(handle));
        return inner().FindNextFileA(handle, data);
    }
    int FindClose(FindHandle handle) override {
        record("close");
        if (open.erase(handle) == 0)
            misuse.push_back("close of a handle that is not open: " + std::to_string(handle));
        return inner().FindClose(handle);
    }

private:
    void record(std::string entry) {
        if (log_)
            log_->push_back(std::move(entry));
    }

    std::vector<std::string> *log_;
};

/// The services it wraps, except that opening a file is recorded, not done.
class RecordingOpener : public CheckingFileServices {
public:
    using CheckingFileServices::CheckingFileServices;
    std::vector<std::string> opened;
    bool startOpener(std::string_view path) override {
        opened.emplace_back(path);
        return true;
    }
};

/// A folder tree held in memory, with "/" as its separator unless another
/// profile is given. Folders are keyed by their path ending in the separator;
/// their entries come back in the order they were
/// added, after "." and "..", filtered by the same wildcard rules as the POSIX
/// backend. A folder named by a parent but never given entries of its own
/// cannot be opened.
class TreeFileServices : public FileServices {
public:
    struct Node {
        std::string name;
        bool folder = false;
        std::optional<std::int64_t> length; ///< nothing: the file is gone by the time it is asked about
    };

    std::map<std::string, std::vector<Node>> folders;
    /// Answers to give, one per query and in order, before a file's own length.
    std::map<std::string, std::deque<std::optional<std::int64_t>>> lengthAnswers;
    std::vector<std::string> lengthQueries;

    TreeFileServices() : TreeFileServices(PlatformProfile{'/', false, "/"}) {}
    explicit TreeFileServices(PlatformProfile profile) : platform_(std::move(profile)) {}

    void addFolder(const std::string &folder) { folders[folder]; }
    void addFile(const std::string &folder, std::string name, std::optional<std::int64_t> length) {
        folders[folder].push_back({std::move(name), false, length});
    }
    /// A subfolder that can be opened when `readable`, and is named by its parent either way.
    void addSubfolder(const std::string &folder, const std::string &name, bool readable = true) {
        folders[folder].push_back({name, true, std::nullopt});
        if (readable)
            folders[folder + name + platform_.folderSeparator];
    }

    const PlatformProfile &profile() const override { return platform_; }

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        const auto slash = query.rfind(platform_.folderSeparator);
        const std::string folder(query.substr(0, slash + 1));
        const auto found = folders.find(folder);
        if (slash == std::string_view::npos || found == folders.end())
            return kInvalidFindHandle;
        const WildcardPattern pattern(query.substr(slash + 1));
        std::vector<Node> entries;
        for (const Node &node : {Node{".", true, {}}, Node{"..", true, {}}})
            if (pattern.matches(node.name))
                entries.push_back(node);
        for (const Node &node : found->second)
            if (pattern.matches(node.name))
                entries.push_back(node);
        if (entries.empty())
            return kInvalidFindHandle;
        enumerations_.push_back({std::move(entries), 0});
        const auto handle = static_cast<FindHandle>(enumerations_.size() - 1);
        FindNextFileA(handle, data);
        return handle;
    }
    int FindNextFileA(FindHandle handle, FindData &data) override {
        if (handle < 0 || static_cast<std::size_t>(handle) >= enumerations_.size())
            return 0;
        Enumeration &e = enumerations_[static_cast<std::size_t>(handle)];
        if (e.next >= e.entries.size())
            return 0;
        const Node &node = e.entries[e.next++];
        data = FindData{};
        data.dwFileAttributes = node.folder ? kAttributeDirectory : kAttributeNormal;
        std::memcpy(data.cFileName, node.name.data(), std::min(node.name.size(), sizeof data.cFileName - 1));
        return 1;
    }
    int FindClose(FindHandle handle) override {
        if (handle < 0 || static_cast<std::size_t>(handle) >= enumerations_.size())
            return 0;
        enumerations_[static_cast<std::size_t>(handle)].entries.clear();
        return 1;
    }
    int GetDriveTypeA(std::string_view) override { return 1; }
    std::vector<std::string> driveCandidates() override { return {"/"}; }
    std::optional<std::int64_t> fileLength(std::string_view path) override {
        lengthQueries.emplace_back(path);
        if (auto answers = lengthAnswers.find(std::string(path));
            answers != lengthAnswers.end() && !answers->second.empty()) {
            const auto answer = answers->second.front();
            answers->second.pop_front();
            return answer;
        }
        const auto slash = path.rfind(platform_.folderSeparator);
        const auto folder = folders.find(std::string(path.substr(0, slash + 1)));
        if (slash == std::string_view::npos || folder == folders.end())
            return std::nullopt;
        for (const Node &node : folder->second)
            if (!node.folder && node.name == path.substr(slash + 1))
                return node.length;
        return std::nullopt;
    }
    std::string programFolder() override { return "/"; }
    std::string thousandsSeparator() override { return ","; }
    bool startOpener(std::string_view) override { return false; }

private:
    struct Enumeration {
        std::vector<Node> entries;
        std::size_t next = 0;
    };
    PlatformProfile platform_;
    std::vector<Enumeration> enumerations_;
};

} // namespace kuaisou::testing
