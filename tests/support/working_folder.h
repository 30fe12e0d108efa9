#pragma once
// The process's working folder changed for the life of one object.

#include <filesystem>
#include <system_error>

namespace kuaisou::testing {

/// Makes `folder` the working folder while it lives and goes back afterwards.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::filesystem::path &folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(before_, ignored);
    }
    ScopedWorkingFolder(const ScopedWorkingFolder &) = delete;
    ScopedWorkingFolder &operator=(const ScopedWorkingFolder &) = delete;

private:
    std::filesystem::path before_;
};

} // namespace kuaisou::testing
