#pragma once
// What one enumeration of the file services hands out, entry by entry, with
// the protocol checked on the way: the tests of both backends read folders
// this way.

#include "platform/file_services.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kuaisou::testing {

/// One entry as an enumeration gives it.
struct Entry {
    std::string name;
    bool folder;
    bool operator==(const Entry &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Entry &e) {
    return out << e.name << (e.folder ? "/" : "");
}

/// Every entry an enumeration of `query` delivers, in order ("." and ".."
/// only `withDots`); checks that the end stays the end and that the handle
/// closes once.
inline std::vector<Entry> listEntries(FileServices &files, const std::string &query, bool withDots = true) {
    FindData data;
    const FindHandle handle = files.FindFirstFileA(query, data);
    if (handle == kInvalidFindHandle)
        return {};
    std::vector<Entry> entries;
    do {
        const std::string name = data.cFileName;
        if (withDots || (name != "." && name != ".."))
            entries.push_back({name, (data.dwFileAttributes & kAttributeDirectory) != 0});
    } while (files.FindNextFileA(handle, data) != 0);
    EXPECT_EQ(files.FindNextFileA(handle, data), 0) << "after the end";
    EXPECT_NE(files.FindClose(handle), 0);
    EXPECT_EQ(files.FindClose(handle), 0) << "closed twice";
    return entries;
}

} // namespace kuaisou::testing
