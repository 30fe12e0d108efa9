// Linux: posix_spawn, pidfd_open (5.3 and later; older kernels fall back on
// collecting ended openers at the next call) and epoll.

#include "platform/posix/opener_watch_posix.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace kuaisou {

namespace {

/// Why a file was not opened when it no longer exists.
constexpr const char *kFileGone = "文件不存在。";

/// Whether main has called runOpenerStart: written there, before any thread.
std::atomic<bool> startServed{false};

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

std::optional<int> runOpenerStart(int argc, char **argv) {
    startServed.store(true, std::memory_order_relaxed);
    if (argc < 2 || argv[1] != kOpenerStartArgument)
        return std::nullopt;
    if (argc != 4)
        return 1; // xdg-open's status for a command line it cannot read
    char *opener = argv[2];
    char *path = argv[3];
    // A file deleted since it was listed is told of here: xdg-open may hand
    // the path on to a program that ends without a word, and the user would
    // see nothing at all. Any other failure to reach the file (a path beyond
    // PATH_MAX, a folder that may not be searched) is left to the opener.
    if (struct stat info; stat(path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return 2;
    char *openerArgv[] = {opener, path, nullptr};
    execvp(opener, openerArgv);
    // A shell's statuses for a command it cannot find, and one it cannot run.
    return errno == ENOENT || errno == ENOTDIR ? 127 : 126;
}

OpenerWatch::OpenerWatch(std::string opener) : opener_(std::move(opener)) {
    const auto slash = opener_.rfind('/');
    name_ = slash == std::string::npos ? opener_ : opener_.substr(slash + 1);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
}

OpenerWatch::~OpenerWatch() {
    // Openers still running live on by themselves; those that have ended are
    // collected now.
    takeFailures();
    for (const Running &running : running_)
        if (running.pidfd >= 0)
            close(running.pidfd);
    if (epoll_ >= 0)
        close(epoll_);
}

bool OpenerWatch::launch(const std::string &path) {
    if (!startServed.load(std::memory_order_relaxed)) {
        // Started again, a program whose main does not serve the start would
        // run in full, and open files of its own.
        std::fputs("kuaisou: main must call runPlatformHelper before it opens a file\n", stderr);
        std::abort();
    }
    // The file is not looked at here: on a share that hangs even a stat()
    // waits until the share answers. The opener's start looks, in its own
    // process, and ends as xdg-open does for a file that is gone.
    char program[] = "/proc/self/exe";
    std::string argument(kOpenerStartArgument);
    char *argv[] = {program, argument.data(), opener_.data(), const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, program, nullptr, nullptr, argv, environ); error != 0) {
        failures_.push_back({path, reasonForStartError(error)});
        return false;
    }
    // A pidfd opened after the opener has already ended still refers to it:
    // the process stays until it is collected here, and the pidfd is readable.
    Running running{pid, openPidfd(pid), path};
    if (running.pidfd >= 0) {
        fcntl(running.pidfd, F_SETFD, FD_CLOEXEC);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = running.pidfd;
        if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, running.pidfd, &event) != 0) {
            close(running.pidfd);
            running.pidfd = -1;
        }
    }
    running_.push_back(std::move(running));
    return true;
}

std::vector<OpenFailure> OpenerWatch::takeFailures() {
    std::erase_if(running_, [this](const Running &running) {
        int status = 0;
        const pid_t r = waitpid(running.pid, &status, WNOHANG);
        if (r == 0)
            return false;
        // r < 0: collected elsewhere already; nothing is known of its end.
        if (r == running.pid) {
            if (std::string reason = reasonForStatus(status); !reason.empty())
                failures_.push_back({running.path, std::move(reason)});
        }
        forget(running);
        return true;
    });
    return std::exchange(failures_, {});
}

void OpenerWatch::forget(const Running &running) {
    if (running.pidfd < 0)
        return;
    if (epoll_ >= 0)
        epoll_ctl(epoll_, EPOLL_CTL_DEL, running.pidfd, nullptr);
    close(running.pidfd);
}

std::string OpenerWatch::reasonForStartError(int error) const {
    switch (error) {
    case ENOENT:
        return "找不到用来打开文件的程序 " + name_ + "。";
    case EACCES:
    case EPERM:
        return "无权运行用来打开文件的程序 " + name_ + "。";
    case ENOMEM:
    case EAGAIN:
        return "系统资源不足, 无法运行 " + name_ + "。";
    default:
        return "无法运行 " + name_ + ": " + std::strerror(error);
    }
}

std::string OpenerWatch::reasonForStatus(int status) const {
    if (WIFSIGNALED(status))
        return name_ + " 被信号 " + std::to_string(WTERMSIG(status)) + " 终止。";
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 0)
        return {};
    // xdg-open's exit statuses, as its manual gives them.
    switch (WEXITSTATUS(status)) {
    case 1:
        return name_ + " 报告命令行有误。";
    case 2:
        return kFileGone;
    case 3:
        return "没有可以打开这种文件的程序。";
    case 4:
        return "打开文件的程序报告失败。";
    case 126:
        return reasonForStartError(EACCES);
    case 127:
        return reasonForStartError(ENOENT);
    default:
        return name_ + " 以状态 " + std::to_string(WEXITSTATUS(status)) + " 结束。";
    }
}

} // namespace kuaisou
