// The descriptor limit the program raises at start, tried in child processes
// so that the suite's own limit stays as it was.

#include "platform/posix/descriptor_limit_posix.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kuaisou;

namespace {

// What the child reports through the pipe as raw bytes; every field stays 0 when the pipe or the
// child could not be made.
struct Limits {
    rlim_t soft = 0;
    rlim_t hard = 0;
    int error = 0;
};

/// Sets `before` in a child process, raises the limit there and gives what
/// the child then has, with the raise's error.
Limits raisedInChild(rlimit before) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "no pipe to the child";
        return {};
    }
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "no child process";
        close(pipeFds[0]);
        close(pipeFds[1]);
        return {};
    }
    if (child == 0) {
        close(pipeFds[0]);
        Limits after;
        // Status 2 makes the parent's exit-status check fail, so a starting limit the child could
        // not set never passes as a raise.
        if (setrlimit(RLIMIT_NOFILE, &before) != 0)
            _exit(2);
        after.error = raiseDescriptorLimit().value();
        rlimit now{};
        getrlimit(RLIMIT_NOFILE, &now);
        after.soft = now.rlim_cur;
        after.hard = now.rlim_max;
        // _exit leaves the forked copy without running the suite's exit code; status 0 only when
        // the whole struct went through, else 3.
        _exit(write(pipeFds[1], &after, sizeof after) == sizeof after ? 0 : 3);
    }
    close(pipeFds[1]);
    Limits after{};
    // One read is taken; a short one is caught by the size check below.
    const ssize_t n = read(pipeFds[0], &after, sizeof after);
    close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with status " << status;
    EXPECT_EQ(n, static_cast<ssize_t>(sizeof after));
    return after;
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit ours{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &ours), 0);
    // Two cases set the hard limit to 512, which needs the suite's own hard limit to be above it.
    if (ours.rlim_max <= 512)
        GTEST_SKIP() << "a hard limit of " << ours.rlim_max << " descriptors leaves no room below it";
    const struct {
        const char *name;
        rlimit before;
    } cases[] = {
        {"a low soft limit under a hard one a little higher", {64, 512}},
        {"a low soft limit under the suite's own hard limit", {64, ours.rlim_max}},
        {"the soft limit at the hard one already", {512, 512}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Limits after = raisedInChild(c.before);
        EXPECT_EQ(after.error, 0);
        // The hard limit is expected unchanged and the soft one raised to it: {64, 512} gives 512
        // and 512.
        EXPECT_EQ(after.soft, c.before.rlim_max);
        EXPECT_EQ(after.hard, c.before.rlim_max);
    }
}

} // namespace
