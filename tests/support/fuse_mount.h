#pragma once
// A folder mounted through mirror_fs (tests/support/mirror_fs.cpp) for one
// test: slow, hung, without entry types or as a network share, as the test
// asks. Linux, as root, with /dev/fuse.
//
// Nothing is left behind, even when the test fails or dies: the process
// moves to a mount namespace of its own before the first mount, which the
// kernel removes with it; the daemon is a child that the kernel ends when the
// test process ends; and the destructor ends the daemon (which fails the
// calls that hang), collects it and unmounts lazily, so that no call still in
// flight can keep the mount.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kuaisou::testing {

class FuseMount {
public:
    /// Why FUSE tests cannot run here, when they cannot: then they skip
    /// with this message.
    static std::optional<std::string> unavailable() {
#ifndef KUAISOU_MIRROR_FS
        return "built without libfuse 3 (libfuse3-dev): mirror_fs was not built";
#else
        if (geteuid() != 0)
            return "not root: mounting a FUSE file system in a mount namespace of its own needs root";
        if (access("/dev/fuse", R_OK | W_OK) != 0)
            return "no /dev/fuse";
        return std::nullopt;
#endif
    }

    /// Mounts `source` on `mountPoint` (an empty folder) with mirror_fs and
    /// `options` (its own, then "-o" FUSE options); ok() tells whether the
    /// file system answers.
    FuseMount(const std::string &source, std::string mountPoint, const std::vector<std::string> &options)
        : mountPoint_(std::move(mountPoint)) {
#ifdef KUAISOU_MIRROR_FS
        enterOwnMountNamespace();
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        std::vector<std::string> arguments = {KUAISOU_MIRROR_FS, "-f", "--ready-fd", std::to_string(fds[1])};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), {source, mountPoint_});
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        daemon_ = fork();
        if (daemon_ == 0) {
            // The daemon ends with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            fcntl(fds[1], F_SETFD, 0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        reports_ = fds[0];
        if (daemon_ < 0)
            ADD_FAILURE() << "fork: " << std::strerror(errno);
        else
            ready_ = next() == 'r';
        if (!ready_)
            ADD_FAILURE() << "mirror_fs did not mount " << source << " on " << mountPoint_;
#else
        (void)source;
        (void)options;
#endif
    }

    ~FuseMount() {
        if (daemon_ > 0) {
            // SIGTERM ends the daemon's loop, fails the calls that hang and
            // unmounts; a daemon stuck for whatever reason is killed, which
            // fails every call still waiting on it. The lazy unmount then
            // takes away what a killed daemon left mounted.
            kill(daemon_, SIGTERM);
            if (!exitedWithin(10'000)) {
                kill(daemon_, SIGKILL);
                waitpid(daemon_, nullptr, 0);
            }
            umount2(mountPoint_.c_str(), MNT_DETACH);
        }
        if (reports_ >= 0)
            close(reports_);
    }

    FuseMount(const FuseMount &) = delete;
    FuseMount &operator=(const FuseMount &) = delete;

    bool ok() const {
        return ready_;
    }

    /// Waits (30 s at most) until a call begins to hang in the hung folder;
    /// false when none did.
    bool waitForHang() {
        return next() == 'h';
    }

    /// Whether a call has begun to hang since the last report taken, without
    /// waiting: for a test that checks at each of its event pumps.
    bool hangReported() {
        return next(0) == 'h';
    }

private:
    // The process's mounts become its own, once: a mount made here is gone
    // when the process ends, whatever the test did.
    static void enterOwnMountNamespace() {
        static const bool entered = [] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                // Only a process that already runs threads cannot; the
                // destructor still cleans up.
                std::fprintf(stderr, "FuseMount: no mount namespace of its own: %s\n", std::strerror(errno));
                return false;
            }
            return true;
        }();
        (void)entered;
    }

    /// The next report of the daemon, or 0 after `ms` or at its end.
    char next(int ms = 30'000) {
        pollfd wait{reports_, POLLIN, 0};
        char report = 0;
        int n = 0;
        while ((n = poll(&wait, 1, ms)) < 0 && errno == EINTR) {
        }
        if (n == 1)
            while (read(reports_, &report, 1) < 0 && errno == EINTR) {
            }
        return report;
    }

    /// Whether the daemon ends within `ms`; collects it when it does.
    bool exitedWithin(int ms) {
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, daemon_, 0));
        if (ended >= 0) {
            pollfd wait{ended, POLLIN, 0};
            while (poll(&wait, 1, ms) < 0 && errno == EINTR) {
            }
            close(ended);
        }
        return waitpid(daemon_, nullptr, WNOHANG) == daemon_;
    }

    std::string mountPoint_;
    pid_t daemon_ = -1;
    int reports_ = -1;
    bool ready_ = false;
};

} // namespace kuaisou::testing
