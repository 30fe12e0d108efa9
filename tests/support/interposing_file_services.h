#pragma once
// File services that let a test act on the disk at an exact point of the
// search: right before a given query reaches the services it wraps.

#include "tests/support/forwarding_file_services.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kuaisou::testing {

/// Passes every call on to `inner`; before a FindFirstFileA is passed on, runs
/// `beforeFind` with its query. A test that changes a folder there changes it
/// between the moment the search listed it and the moment the search enters
/// it, however fast the search runs.
class InterposingFileServices : public ForwardingFileServices {
public:
    using ForwardingFileServices::ForwardingFileServices;

    std::function<void(std::string_view query)> beforeFind;

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        if (beforeFind)
            beforeFind(query);
        return ForwardingFileServices::FindFirstFileA(query, data);
    }

    /// Whether a folder of a walk may be read at once (readWalkFolder), as
    /// the wrapped services read it: `beforeFind` then runs with the
    /// folder's subfolder query before the reading. Without, the caller
    /// makes the queries one by one, each with its own `beforeFind`.
    bool wholeFolders = true;

    std::optional<Expected<void>> readWalkFolder(std::string_view folder, std::string_view pattern,
                                                 WalkFolderSink &sink) override {
        if (!wholeFolders)
            return std::nullopt;
        if (beforeFind)
            beforeFind(std::string(folder) + '*');
        return inner().readWalkFolder(folder, pattern, sink);
    }

    /// The services this one wraps, for a test that calls them without
    /// running its own hook.
    FileServices &wrapped() { return inner(); }
};

} // namespace kuaisou::testing
