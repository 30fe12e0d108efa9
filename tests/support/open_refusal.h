#pragma once
// What the Windows file services' tests expect of a file that is not handed
// to the opener: refused by startOpener itself. (POSIX tells it when the
// opener's start ends, D8.)

#include "platform/file_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kuaisou::testing {

/// Asks `files` to open `path`, and expects it refused and told once, with `reason`.
inline void expectOpenRefused(FileServices &files, const std::string &path, const std::string &reason) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(files.startOpener(path));
    const std::vector<OpenFailure> failures = files.takeOpenFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, path);
    EXPECT_EQ(failures[0].reason, reason);
    EXPECT_TRUE(files.takeOpenFailures().empty()) << "a failure is told once";
}

} // namespace kuaisou::testing
