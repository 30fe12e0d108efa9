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
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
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

std::optional<Sample> runFind(const std::vector<std::string> &roots, const std::string &pattern, bool countLines) {
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (countLines) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return std::nullopt;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> arguments = {"find"};
    arguments.insert(arguments.end(), roots.begin(), roots.end());
    for (const char *argument : {"-name", pattern.c_str(), "-printf", "%p %s\n"})
        arguments.emplace_back(argument);
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (countLines)
        close(pipeFds[1]);
    if (spawned != 0) {
        if (countLines)
            close(pipeFds[0]);
        std::fprintf(stderr, "bench: cannot start find: %s\n", std::strerror(spawned));
        return std::nullopt;
    }

    Sample sample;
    if (countLines) {
        char buffer[1 << 16];
        ssize_t n = 0;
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
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto ended = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: find failed (status %d)\n", status);
        return std::nullopt;
    }
    sample.wallMs = std::chrono::duration<double, std::milli>(ended - started).count();
    sample.cpuMs = toMs(usage.ru_utime) + toMs(usage.ru_stime);
    return sample;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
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
