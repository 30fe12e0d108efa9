#pragma once
// A fresh folder for one test, removed with everything in it afterwards (POSIX).

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kuaisou::testing {

/// A new, empty folder under /tmp whose name begins with `prefix`, removed
/// with all it holds when the object goes. Its path ends in '/'; it is empty
/// when no folder could be made.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string &prefix) {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(name.data()))
            path_ = name + "/";
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

} // namespace kuaisou::testing
