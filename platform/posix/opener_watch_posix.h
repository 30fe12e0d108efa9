#pragma once
// The desktop's handler programs that the POSIX file services start to open
// files: started without a shell, collected as soon as they end, and their
// failures put in the user's words. Linux: a pidfd per handler, gathered in
// one epoll descriptor that the window system can watch.
//
// Each handler is started through the opener's start, the program itself
// run again (/proc/self/exe, kOpenerStartArgument), which checks that the
// file is there and then becomes the handler: that check may wait on a share
// that hangs, and it waits there, never on the window's thread
// (docs/decisions.md, D8).
//
// Threads: an OpenerWatch is used by one thread (the window's). The record
// that the start is served (runOpenerStart) is written once in main.

#include "platform/file_services.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kuaisou {

/// The hidden first argument that runs the program as an opener's start:
/// `--kuaisou-open OPENER PATH`.
inline constexpr std::string_view kOpenerStartArgument = "--kuaisou-open";

/// Does the opener's start when `argv` asks for it: refuses a PATH that names
/// nothing (exit status 2, as xdg-open's for a missing file) and otherwise
/// runs OPENER (found on PATH) with PATH as its one argument in place of
/// this process (exit status 127 when it cannot be found, 126 when it cannot
/// be run). Nothing when the program was started as itself. Either way it
/// records that this program serves the start, which OpenerWatch::launch
/// requires: a program that did not would run itself again in full.
std::optional<int> runOpenerStart(int argc, char **argv);

class OpenerWatch {
public:
    /// `opener` is the program to start (found on PATH): xdg-open, or a test's recorder.
    explicit OpenerWatch(std::string opener);
    ~OpenerWatch();
    OpenerWatch(const OpenerWatch &) = delete;
    OpenerWatch &operator=(const OpenerWatch &) = delete;

    /// Starts the opener's start for `path` (absolute), without touching the
    /// file; returns whether it started. A file that no longer exists, or an
    /// opener that cannot be run, is told by takeFailures() once the start
    /// has ended, as any opener's failure; when the start itself could not
    /// be started, the reason waits there at once. The main of the program
    /// must have called runOpenerStart (runPlatformHelper); it aborts if not.
    bool launch(const std::string &path);

    /// Collects every opener that has ended, without waiting, and moves out
    /// the failures gathered since the last call, oldest first.
    std::vector<OpenFailure> takeFailures();

    /// Readable while an ended opener waits to be collected; -1 if the
    /// system offers no way to watch (the end is then learnt at the next call).
    int notifier() const { return epoll_; }

private:
    struct Running {
        pid_t pid;
        int pidfd; // -1 when the system gives none
        std::string path;
    };

    /// Why the opener did not open the file, from how it ended; empty if it succeeded.
    std::string reasonForStatus(int status) const;
    std::string reasonForStartError(int error) const;
    void forget(const Running &running);

    std::string opener_;
    std::string name_; // the opener's file name, as the user knows it
    int epoll_ = -1;
    std::vector<Running> running_;
    std::vector<OpenFailure> failures_;
};

} // namespace kuaisou
