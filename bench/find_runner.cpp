/*
 * Times external search programs by spawning them with posix_spawnp and reading each child's user
 * and system time from wait4's rusage. Output goes to /dev/null or to a pipe whose newline bytes
 * are counted. runFind and runFd build the argument lists and pass them to runProgram, which
 * returns a Sample, or nothing when the program could not start or exited with a failing status.
 * The remaining functions serve the benchmarks: this process's own CPU time, dropping the kernel
 * caches, and the median and per-field series of samples.
 */
#include "bench/find_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kuaisou::bench {

namespace {

double toMs(const timeval &t) {
    // Seconds and microseconds become milliseconds: {2 s, 500 µs} gives 2000.5.
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

/// Runs `arguments` (the first found on the PATH as `programs` lists them)
/// with its output into /dev/null, or into a pipe whose lines are counted, and
/// returns its times; nothing when it could not be started or failed.
std::optional<Sample> runProgram(const std::vector<const char *> &programs, std::vector<std::string> arguments,
                                 bool countLines, Denials denials = Denials::Fail) {
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (countLines) {
        // Both ends are close-on-exec, so the child keeps only the dup2 copy as its stdout and
        // holds no read end.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (denials == Denials::Expected)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Starting at ENOENT makes each name be tried in order, moving on only while the last one was
    // not found. With {"fdfind", "fd"} on a system with only fd, fdfind fails with ENOENT and fd
    // is started; any other error stops the loop.
    int spawned = ENOENT;
    for (const char *program : programs)
        if ((spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ)) != ENOENT)
            break;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading; otherwise read never returns 0 and the
    // loop below blocks after the child exits.
    if (countLines)
        close(pipeFds[1]);
    if (spawned != 0) {
        if (countLines)
            close(pipeFds[0]);
        std::fprintf(stderr, "bench: cannot start %s: %s\n", programs.front(), std::strerror(spawned));
        return std::nullopt;
    }

    Sample sample;
    if (countLines) {
        char buffer[1 << 16];
        ssize_t n = 0;
        // The pipe is drained before wait4, so a child with much output never stalls on a full
        // pipe. Every printed entry ends in '\n', so the newline count is the number of entries.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            sample.count += std::count(buffer, buffer + n, '\n');
        }
        close(pipeFds[0]);
    }
    int status = 0;
    rusage usage{};
    // wait4 is retried on EINTR, and its rusage covers only this child.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto ended = std::chrono::steady_clock::now();
    // With Denials::Expected, exit status 1 is accepted (find reporting an unreadable folder),
    // while 2 or death by a signal still fails.
    const int allowed = denials == Denials::Expected ? 1 : 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) > allowed) {
        std::fprintf(stderr, "bench: %s failed (status %d)\n", programs.front(), status);
        return std::nullopt;
    }
    // The wall time runs from before the spawn to after the wait, so it includes starting the
    // program and reading its output.
    sample.wallMs = std::chrono::duration<double, std::milli>(ended - started).count();
    sample.cpuMs = toMs(usage.ru_utime) + toMs(usage.ru_stime);
    return sample;
}

} // namespace

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return toMs(usage.ru_utime) + toMs(usage.ru_stime);
}

std::optional<Sample> runFind(const std::string &root, const std::string &pattern, bool countLines) {
    return runFind(std::vector<std::string>{root}, pattern, countLines);
}

std::optional<Sample> runFind(const std::vector<std::string> &roots, const std::string &pattern, bool countLines,
                              Denials denials) {
    std::vector<std::string> arguments = {"find"};
    arguments.insert(arguments.end(), roots.begin(), roots.end());
    // The test and action follow all roots, since find takes its paths first.
    for (const char *argument : {"-name", pattern.c_str(), "-printf", "%p %s\n"})
        arguments.emplace_back(argument);
    return runProgram({"find"}, std::move(arguments), countLines, denials);
}

std::optional<Sample> runFd(const std::vector<std::string> &roots, const std::string &pattern, FdSizes sizes,
                            bool countLines) {
    std::vector<std::string> arguments = {"fd", "-u", "-j8", "-g", pattern};
    if (sizes == FdSizes::Read)
        arguments.insert(arguments.begin() + 1, {"-S", "+0b"});
    arguments.insert(arguments.end(), roots.begin(), roots.end());
    return runProgram({"fdfind", "fd"}, std::move(arguments), countLines);
}

bool dropCaches() {
    // Syncing first writes out dirty pages, which the kernel would otherwise keep in the cache.
    sync();
    const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    // Writing "3" frees the page cache as well as the dentries and inodes.
    const bool dropped = fd >= 0 && write(fd, "3", 1) == 1;
    if (!dropped)
        std::fprintf(stderr, "bench: cannot empty the caches (/proc/sys/vm/drop_caches): %s\n", std::strerror(errno));
    if (fd >= 0)
        close(fd);
    return dropped;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An odd count takes the middle value; an even count averages the two middle ones: {1, 3, 5,
    // 9} gives (3 + 5) / 2 = 4.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> wallTimes(const std::vector<Sample> &samples) {
    std::vector<double> out;
    for (const Sample &s : samples)
        out.push_back(s.wallMs);
    return out;
}

std::vector<double> cpuTimes(const std::vector<Sample> &samples) {
    std::vector<double> out;
    for (const Sample &s : samples)
        out.push_back(s.cpuMs);
    return out;
}

bool usableRoot(const std::string &root) {
    return !root.empty() && root.find(' ') == std::string::npos && root.front() != '-';
}

} // namespace kuaisou::bench
