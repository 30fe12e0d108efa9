#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace kuaisou::testing {

/// A new, empty folder in the system's folder for temporary files, named
/// `prefix`, a dash and a random number, removed with all it holds when the
/// object goes. It is empty when no folder could be made.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string &prefix) {
        std::error_code error;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        std::random_device random;
        for (int tries = 0; !error && tries < 100; ++tries) {
            const std::filesystem::path folder = temp / (prefix + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(folder, error)) {
                folder_ = folder;
                break;
            }
        }
        if (!folder_.empty())
            path_ = folder_.string() + static_cast<char>(std::filesystem::path::preferred_separator);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    /// The folder's path, ending in the platform's separator.
    const std::string &path() const { return path_; }
    /// The folder itself, for the calls that take a path object.
    const std::filesystem::path &folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::string path_;
};

} // namespace kuaisou::testing
