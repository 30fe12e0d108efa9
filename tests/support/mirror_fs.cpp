// mirror_fs: a FUSE file system for the tests and the benchmarks that shows
// a real folder, read-only, and can behave like the file systems a user's
// search meets besides a local disk. Linux, libfuse 3 (high-level API).
//
// Usage: mirror_fs [OPTIONS] SOURCE MOUNTPOINT [-o FUSE_OPTION,...]
//
// Every call (lookup and getattr, opendir, readdir, open, read, readlink)
// is answered from SOURCE; the options change how:
//
//   --delay-ms N      Each call waits N ms before it answers: a slow share
//                     (a network one, a far server). Calls from several
//                     threads wait side by side, as on a network, so work
//                     that asks ahead in parallel gains and one thread
//                     asking one call at a time does not.
//   --file-attr-delay-ms N
//                     Each attributes call (lookup, getattr) on a file, not
//                     a folder, waits N ms more: a share that lists its
//                     folders at once but is slow to give a file's length.
//   --hang NAME       A hung share: every call on a path that has a
//                     component NAME (the folder NAME itself and anything
//                     below it) blocks until --release names a file that
//                     exists, the file system is unmounted, or the daemon is
//                     told to end (SIGTERM, SIGINT); then the call goes on
//                     (released) or fails with EIO (unmounted, ending).
//   --hang-root       A share that hangs from the start: every call on the
//                     mount's root (its attributes, its listing, statfs)
//                     blocks as --hang's calls do, so even a stat of the
//                     mount point does not return. The mount table still
//                     lists the mount; wait for --ready-fd's "r", not for
//                     `mountpoint`, which would hang.
//   --release FILE    The file whose creation releases the hung calls; a
//                     path outside the mount. Without it only unmounting
//                     or ending releases them.
//   --hang-limit S    A hung call fails with EIO after S seconds whatever
//                     happens (300 by default): the last guard against a
//                     process left waiting on a share forever.
//   --no-types        readdir gives no entry types (DT_UNKNOWN), as some
//                     FUSE and network file systems do, so a reader must ask
//                     each entry's type itself.
//   --ready-fd FD     Writes "r" to FD once the file system answers calls,
//                     and "h" each time a call begins to hang, so a test
//                     waits on its pipe instead of on a clock.
//   -o subtype=sshfs  (a FUSE option) The mount table then gives the type
//                     fuse.sshfs, which a program takes for a network share.
//   -o entry_timeout=0,attr_timeout=0
//                     (FUSE options) No answer is kept by the kernel: every
//                     lookup reaches the daemon, as on a share whose files
//                     change under it.
//
// Without -f among the FUSE options the daemon goes to the background once
// mounted. Unmount with `fusermount3 -u -z MOUNTPOINT`; a daemon killed with
// SIGKILL leaves a mount that only gives ENOTCONN until that is done (tests
// mount in a mount namespace of their own, which the kernel removes with them;
// see fuse_mount.h).

#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string source;
    std::string mountPoint;
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds fileAttrDelay{0};
    std::string hangName;
    bool hangRoot = false;
    std::string releaseFile;
    std::chrono::seconds hangLimit{300};
    bool noTypes = false;
    int readyFd = -1;
};

Options options;

std::string sourcePath(const char *path) {
    return options.source + path;
}

void report(char what) {
    if (options.readyFd >= 0)
        while (write(options.readyFd, &what, 1) < 0 && errno == EINTR) {
        }
}

bool pathHangs(std::string_view path) {
    if (options.hangRoot && path == "/")
        return true;
    if (options.hangName.empty())
        return false;
    for (std::size_t begin = 0; begin < path.size();) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        if (path.substr(begin, end - begin) == options.hangName)
            return true;
        begin = end + 1;
    }
    return false;
}

/// Whether the mount point is still in this namespace's mount table: a lazy
/// unmount removes it at once, while the calls in flight still wait.
bool stillMounted() {
    std::ifstream table("/proc/self/mounts");
    std::string device, point;
    std::string rest;
    while (table >> device >> point && std::getline(table, rest))
        if (point == options.mountPoint)
            return true;
    return false;
}

bool ending() {
    fuse_context *context = fuse_get_context();
    return context && context->fuse && fuse_session_exited(fuse_get_session(context->fuse));
}

/// The wait every call makes: the delay, then the hang if its path has the
/// hung name. 0 to go on, or an error to answer with.
int enter(const char *path) {
    if (options.delay.count() > 0)
        std::this_thread::sleep_for(options.delay);
    if (!pathHangs(path))
        return 0;
    static std::atomic<bool> released{false};
    if (released)
        return 0;
    report('h');
    const auto giveUp = std::chrono::steady_clock::now() + options.hangLimit;
    for (int turn = 0;; ++turn) {
        if (!options.releaseFile.empty() && access(options.releaseFile.c_str(), F_OK) == 0) {
            released = true;
            return 0;
        }
        if (ending() || std::chrono::steady_clock::now() > giveUp || (turn % 10 == 0 && !stillMounted()))
            return -EIO;
        // The daemon's own poll of the release file; no test waits on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void *initFs(fuse_conn_info *connection, fuse_config *config) {
    // Entries come from readdir alone, with or without their types, never
    // with their attributes: the reader asks for what it needs.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS);
    config->use_ino = 0;
    report('r');
    return nullptr;
}

int getattrFs(const char *path, struct stat *st, fuse_file_info *) {
    if (const int error = enter(path))
        return error;
    if (lstat(sourcePath(path).c_str(), st) != 0)
        return -errno;
    if (S_ISREG(st->st_mode) && options.fileAttrDelay.count() > 0)
        std::this_thread::sleep_for(options.fileAttrDelay);
    return 0;
}

int statfsFs(const char *path, struct statvfs *st) {
    if (const int error = enter(path))
        return error;
    return statvfs(sourcePath(path).c_str(), st) == 0 ? 0 : -errno;
}

int readlinkFs(const char *path, char *buffer, size_t size) {
    if (const int error = enter(path))
        return error;
    const ssize_t n = readlink(sourcePath(path).c_str(), buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

int opendirFs(const char *path, fuse_file_info *) {
    if (const int error = enter(path))
        return error;
    DIR *folder = opendir(sourcePath(path).c_str());
    if (!folder)
        return -errno;
    closedir(folder);
    return 0;
}

int readdirFs(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags) {
    if (const int error = enter(path))
        return error;
    DIR *folder = opendir(sourcePath(path).c_str());
    if (!folder)
        return -errno;
    while (const dirent *entry = readdir(folder)) {
        // The type travels in the mode's format bits; a null stat gives none.
        struct stat st {};
        st.st_mode = DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, options.noTypes ? nullptr : &st, 0, static_cast<fuse_fill_dir_flags>(0)))
            break;
    }
    closedir(folder);
    return 0;
}

int openFs(const char *path, fuse_file_info *file) {
    if (const int error = enter(path))
        return error;
    if ((file->flags & O_ACCMODE) != O_RDONLY)
        return -EROFS;
    const int fd = open(sourcePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    file->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int readFs(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *file) {
    if (const int error = enter(path))
        return error;
    const ssize_t n = pread(static_cast<int>(file->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int releaseFs(const char *, fuse_file_info *file) {
    close(static_cast<int>(file->fh));
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: mirror_fs [--delay-ms N] [--file-attr-delay-ms N] [--hang NAME] [--hang-root] "
                         "[--release FILE] [--hang-limit S] [--no-types] [--ready-fd FD] SOURCE MOUNTPOINT "
                         "[FUSE OPTIONS]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> fuseArguments{argv[0]};
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--delay-ms" && hasValue)
            options.delay = std::chrono::milliseconds(std::atoi(argv[++i]));
        else if (argument == "--file-attr-delay-ms" && hasValue)
            options.fileAttrDelay = std::chrono::milliseconds(std::atoi(argv[++i]));
        else if (argument == "--hang" && hasValue)
            options.hangName = argv[++i];
        else if (argument == "--hang-root")
            options.hangRoot = true;
        else if (argument == "--release" && hasValue)
            options.releaseFile = argv[++i];
        else if (argument == "--hang-limit" && hasValue)
            options.hangLimit = std::chrono::seconds(std::atoi(argv[++i]));
        else if (argument == "--no-types")
            options.noTypes = true;
        else if (argument == "--ready-fd" && hasValue)
            options.readyFd = std::atoi(argv[++i]);
        else if (argument == "-o" && hasValue) {
            fuseArguments.push_back(argv[i]);
            fuseArguments.push_back(argv[++i]);
        } else if (argument.size() > 1 && argument.front() == '-')
            fuseArguments.push_back(argv[i]);
        else
            positional.emplace_back(argument);
    }
    if (positional.size() != 2 || options.hangName.find('/') != std::string::npos)
        return usage();
    char *source = realpath(positional[0].c_str(), nullptr);
    char *mountPoint = realpath(positional[1].c_str(), nullptr);
    if (!source || !mountPoint) {
        std::fprintf(stderr, "mirror_fs: %s: %s\n", source ? positional[1].c_str() : positional[0].c_str(),
                     std::strerror(errno));
        return 1;
    }
    options.source = std::string(source) == "/" ? "" : source;
    options.mountPoint = mountPoint;
    std::free(source);
    fuseArguments.push_back(mountPoint);
    fuseArguments.push_back(const_cast<char *>("-o"));
    fuseArguments.push_back(const_cast<char *>("ro,default_permissions,fsname=mirror_fs,max_idle_threads=10"));

    fuse_operations operations{};
    operations.init = initFs;
    operations.getattr = getattrFs;
    operations.statfs = statfsFs;
    operations.readlink = readlinkFs;
    operations.opendir = opendirFs;
    operations.readdir = readdirFs;
    operations.open = openFs;
    operations.read = readFs;
    operations.release = releaseFs;
    const int status = fuse_main(static_cast<int>(fuseArguments.size()), fuseArguments.data(), &operations, nullptr);
    std::free(mountPoint);
    return status;
}
