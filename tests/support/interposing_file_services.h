#pragma once
// File services that let a test act on the disk at an exact point of the
// search: right before a given query reaches the services it wraps.

#include "tests/support/forwarding_file_services.h"

#include <functional>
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

    /// The services this one wraps, for a test that calls them without
    /// running its own hook.
    FileServices &wrapped() { return inner(); }
};

} // namespace kuaisou::testing
