#pragma once
// The desktop's handler programs that the POSIX file services start to open
// files: started without a shell, collected as soon as they end, and their
// failures put in the user's words. Linux: a pidfd per handler, gathered in
// one epoll descriptor that the window system can watch.

#include "platform/file_services.h"

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kuaisou {

class OpenerWatch {
public:
    /// `opener` is the program to start (found on PATH): xdg-open, or a test's recorder.
    explicit OpenerWatch(std::string opener);
    ~OpenerWatch();
    OpenerWatch(const OpenerWatch &) = delete;
    OpenerWatch &operator=(const OpenerWatch &) = delete;

    /// Starts the opener with `path` (absolute) as its one argument; returns
    /// whether it started. It is not started for a file that no longer
    /// exists. When it did not start, the reason waits in takeFailures().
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
