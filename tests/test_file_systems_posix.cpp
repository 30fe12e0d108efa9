// The search and the POSIX services on file systems that do not behave like a
// quiet local disk: a FUSE file system that gives no entry types, one that
// calls itself a network share, one that hangs (mirror_fs, as root), and a
// folder that changes between the two passes the search makes over it.

#include "platform/file_services.h"
#include "platform/read_ahead.h"
#include "search/recursive_search.h"
#include "search/texts.h"
#include "tests/support/fake_file_services.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/recording_surface.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kuaisou;
using kuaisou::testing::CheckingFileServices;
using kuaisou::testing::ForwardingFileServices;
using kuaisou::testing::FuseMount;
using kuaisou::testing::RecordingSurface;
namespace fs = std::filesystem;

namespace {

/// A fresh folder for each test, and the search run on it with the
/// platform's services, checked for their enumeration protocol.
class FileSystems : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }
    void TearDown() override {
        // Unmounted first, so the folder's removal cannot reach into the mount.
        mount.reset();
    }

    /// A file of `length` bytes at `relative` below the root.
    void makeFile(const std::string &relative, std::int64_t length) {
        fs::create_directories(fs::path(root + relative).parent_path());
        std::ofstream(root + relative).close();
        fs::resize_file(root + relative, static_cast<std::uintmax_t>(length));
    }

    /// Mounts root + "src" on root + "mnt" with mirror_fs and `options`;
    /// false, with the reason given to gtest, when FUSE cannot be used here.
    bool mountSource(const std::vector<std::string> &options) {
        if (const auto reason = FuseMount::unavailable()) {
            mountSkipped = *reason;
            return false;
        }
        fs::create_directories(root + "src");
        fs::create_directories(root + "mnt");
        mount.emplace(root + "src", root + "mnt", options);
        return mount->ok();
    }

    /// Runs the search on `pathBox` for `pattern`, through `files`.
    void search(FileServices &files, const std::string &pathBox, const std::string &pattern) {
        CheckingFileServices checking(files);
        surface.path = pathBox;
        surface.pattern = pattern;
        Search(surface, checking).startSearch();
        EXPECT_TRUE(checking.open.empty());
        EXPECT_EQ(checking.misuse, std::vector<std::string>{});
    }

    std::string line(const std::string &path, std::int64_t length) const { return resultLine(path, length, ","); }

    // Sizes are grouped with "," whatever the locale of the machine running the tests.
    kuaisou::testing::ScopedEnv numericLocale{"LC_ALL", "C"};
    kuaisou::testing::TemporaryFolder folder{"kuaisou-fs"};
    std::string root = folder.path();
    std::optional<FuseMount> mount;
    std::string mountSkipped;
    RecordingSurface surface;
    std::unique_ptr<FileServices> disk = makePlatformFileServices();
};

#define MOUNT_OR_SKIP(...)                                                                                             \
    do {                                                                                                               \
        const bool mounted = mountSource(__VA_ARGS__);                                                                 \
        if (!mountSkipped.empty())                                                                                     \
            GTEST_SKIP() << mountSkipped;                                                                              \
        ASSERT_TRUE(mounted);                                                                                          \
    } while (false)

// Some FUSE and network file systems name a folder's entries without their
// types; the reader must then ask for each type itself, or every subfolder
// would pass for a file and go unsearched.
TEST_F(FileSystems, AFileSystemWithoutEntryTypesHasItsSubfoldersSearched) {
    makeFile("src/a.txt", 1);
    makeFile("src/Sub/b.txt", 22);
    makeFile("src/Sub/Deeper/c.txt", 333);
    makeFile("src/z.txt", 4444);
    fs::create_directory(root + "src/folder.txt");
    fs::create_symlink("Sub", root + "src/link.txt");   // a link to a folder: neither listed nor entered
    fs::create_symlink("a.txt", root + "src/file.txt"); // a link to a file: listed with its target's length
    fs::create_symlink("..", root + "src/Sub/loop");    // never entered, so no loop
    MOUNT_OR_SKIP({"--no-types"});
    const std::string mnt = root + "mnt/";

    // The file system really gives no types.
    DIR *folder = opendir(mnt.c_str());
    ASSERT_NE(folder, nullptr);
    int entries = 0;
    while (const dirent *entry = readdir(folder)) {
        ++entries;
        EXPECT_EQ(entry->d_type, DT_UNKNOWN) << entry->d_name;
    }
    closedir(folder);
    EXPECT_EQ(entries, 8);

    search(*disk, mnt, "*.txt");
    EXPECT_EQ(surface.lines,
              (std::vector<std::string>{line(mnt + "a.txt", 1), line(mnt + "file.txt", 1), line(mnt + "z.txt", 4444),
                                        line(mnt + "Sub/b.txt", 22), line(mnt + "Sub/Deeper/c.txt", 333)}));
    EXPECT_EQ(surface.messages, std::vector<std::string>{foundMessage(5, 1 + 1 + 4444 + 22 + 333, ",")});
}

// The drive list and the drive type take a FUSE file system of type
// fuse.sshfs for the network share it is, and a local mirror for no drive.
TEST_F(FileSystems, AFuseMountCallingItselfSshfsIsANetworkDrive) {
    struct Case {
        std::vector<std::string> options;
        int driveType;
    };
    for (const Case &c : {Case{{"-o", "subtype=sshfs"}, 4}, Case{{}, 1}}) {
        SCOPED_TRACE(c.options.empty() ? "plain" : c.options.back());
        MOUNT_OR_SKIP(c.options);
        const std::string mnt = root + "mnt/";
        EXPECT_EQ(disk->GetDriveTypeA(mnt), c.driveType);
        const std::vector<std::string> drives = disk->driveCandidates();
        EXPECT_EQ(std::count(drives.begin(), drives.end(), mnt), c.driveType == 4 ? 1 : 0);
        mount.reset();
    }
}

// mirror_fs's hung folder, which the tests of a search on a dead share rely
// on: a call into it waits until released, and one never released ends when
// the file system is taken down, so no test leaves a process waiting.
TEST_F(FileSystems, AHungFolderAnswersWhenReleasedAndACallLeftHangingEndsWithTheMount) {
    makeFile("src/stuck/f.txt", 5);
    makeFile("src/free/g.txt", 6);
    MOUNT_OR_SKIP({"--hang", "stuck", "--release", root + "released", "--hang-limit", "60"});
    const std::string mnt = root + "mnt/";
    EXPECT_EQ(disk->fileLength(mnt + "free/g.txt"), 6);

    std::atomic<bool> answered{false};
    std::optional<std::int64_t> length;
    std::thread caller([&] {
        length = makePlatformFileServices()->fileLength(mnt + "stuck/f.txt");
        answered = true;
    });
    ASSERT_TRUE(mount->waitForHang());
    EXPECT_FALSE(answered);
    std::ofstream(root + "released").close();
    caller.join();
    EXPECT_EQ(length, 5);

    mount.reset();
    fs::remove(root + "released");
    MOUNT_OR_SKIP({"--hang", "stuck", "--hang-limit", "60"});
    struct stat st;
    int result = 0;
    std::thread hanging([&] { result = stat((mnt + "stuck").c_str(), &st); });
    ASSERT_TRUE(mount->waitForHang());
    mount.reset();
    hanging.join();
    EXPECT_EQ(result, -1);
}

/// The platform's services, except that the folder changes on disk at the
/// moment its match pass begins: after its subfolder pass has been read and
/// closed, before the match pass is read.
class ChangingBeforeTheMatchPass : public ForwardingFileServices {
public:
    ChangingBeforeTheMatchPass(FileServices &inner, std::string matchQuery, std::function<void()> change)
        : ForwardingFileServices(inner), matchQuery_(std::move(matchQuery)), change_(std::move(change)) {}

    bool changed = false;

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        if (query == matchQuery_ && !changed) {
            change_();
            changed = true;
        }
        return inner().FindFirstFileA(query, data);
    }

private:
    std::string matchQuery_;
    std::function<void()> change_;
};

// The services may serve a folder's match pass from the listing of its
// subfolder pass, but only while the folder is unchanged: a file added or
// removed in between is listed, or not, as the folder is now.
TEST_F(FileSystems, AFolderChangedBetweenItsTwoPassesIsListedAsItIsNow) {
    makeFile("a.txt", 1);
    makeFile("b.txt", 22);
    // Left alone for a while, as most folders are, so that its listing may be
    // kept for the second pass.
    const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root.c_str(), longAgo, 0), 0);
    ChangingBeforeTheMatchPass files(*disk, root + "*.txt", [&] {
        fs::remove(root + "a.txt");
        makeFile("c.txt", 333);
    });
    search(files, root, "*.txt");
    ASSERT_TRUE(files.changed);
    EXPECT_EQ(surface.lines, (std::vector<std::string>{line(root + "b.txt", 22), line(root + "c.txt", 333)}));
    EXPECT_EQ(surface.messages, std::vector<std::string>{foundMessage(2, 22 + 333, ",")});
}

// A share that hangs, searched through the program's services: the window
// keeps pumping while a worker waits on the hung folder, Stop brings the
// summary of what was found before it, and another search runs while that
// worker is still held.
TEST_F(FileSystems, OnAHungShareTheWindowKeepsPumpingAndStopEndsTheSearch) {
    // The hung folder has no earlier sibling: this file system answers one
    // lookup in a folder at a time, so a worker reading ahead into a hung
    // folder would hold back the lookup of a sibling before it too (D21).
    makeFile("src/a/one.txt", 1);
    makeFile("src/b/stuck/f.txt", 5);
    makeFile("src/z/two.txt", 2);
    MOUNT_OR_SKIP({"--hang", "stuck", "--hang-limit", "60"});
    const std::string mnt = root + "mnt/";
    const std::unique_ptr<ReadAheadFileServices> files = makeReadAheadPlatformFileServices();

    CheckingFileServices checking(*files);
    Search walk(surface, checking);
    bool hung = false;
    int pumpsWhileHung = 0;
    surface.onEvents = [&](int) {
        // Waits on the daemon's pipe until a worker's call hangs: a worker
        // reads the folder, ahead of the search or when it gets there.
        if (!hung)
            hung = mount->waitForHang();
        if (hung && surface.caption == std::string(kProgressCaption) + mnt + "b/stuck/" && ++pumpsWhileHung >= 5)
            walk.stopSearch();
    };
    surface.path = mnt;
    surface.pattern = "*.txt";
    walk.startSearch();
    ASSERT_TRUE(hung);
    EXPECT_GE(pumpsWhileHung, 5);
    EXPECT_EQ(surface.lines, std::vector<std::string>{line(mnt + "a/one.txt", 1)});
    EXPECT_EQ(surface.messages.back(), foundMessage(1, 1, ","));

    // Another search, of a folder off the share (a hung lookup holds back
    // every other lookup in its folder on this file system, as on many).
    surface.onEvents = nullptr;
    search(*files, root + "src/z", "*.txt");
    EXPECT_EQ(surface.lines, std::vector<std::string>{line(root + "src/z/two.txt", 2)});

    // Taking the share down fails the hung call; its worker then ends.
    mount.reset();
    files->waitUntilWorkersEnd();
}

// A slow share (every call waits, as on a far server), searched through the
// program's services: the workers read ahead in parallel, yet the window shows
// the lines, captions and summary that the backend alone shows, in the same
// order; and Stop, asked for in the middle, ends the search with the summary
// of what it listed until then. With and without entry types, since without
// them the workers also ask for each entry's type.
TEST_F(FileSystems, OnASlowShareTheWorkersShowWhatTheBackendAloneShowsAndStopEndsTheSearch) {
    makeFile("src/top.txt", 7);
    for (const char *branch : {"b", "a", "c"})
        for (const char *leaf : {"y", "x"}) {
            const std::string folder = std::string("src/") + branch + "/" + leaf + "/";
            makeFile(folder + "f.txt", 10);
            makeFile(folder + "g.bin", 20);
            makeFile(folder + "deep/h.txt", 300);
        }
    makeFile("src/a/i.TXT", 4);
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--delay-ms", "5"}, std::vector<std::string>{"--delay-ms", "5", "--no-types"}}) {
        SCOPED_TRACE(options.back());
        MOUNT_OR_SKIP(options);
        const std::string mnt = root + "mnt/";

        search(*disk, mnt, "*.txt");
        const RecordingSurface alone = surface;
        ASSERT_EQ(alone.lines.size(), 14u);

        const std::unique_ptr<ReadAheadFileServices> files = makeReadAheadPlatformFileServices();
        surface = RecordingSurface();
        search(*files, mnt, "*.txt");
        EXPECT_EQ(surface.lines, alone.lines);
        EXPECT_EQ(surface.captions, alone.captions);
        EXPECT_EQ(surface.messages, alone.messages);

        // Stop once the walk is in the fourth folder: the summary counts the
        // lines shown, which are the first lines of the whole search.
        surface = RecordingSurface();
        CheckingFileServices checking(*files);
        Search walk(surface, checking);
        surface.onEvents = [&](int) {
            if (surface.captions.size() >= 4)
                walk.stopSearch();
        };
        surface.path = mnt;
        surface.pattern = "*.txt";
        walk.startSearch();
        ASSERT_LT(surface.lines.size(), alone.lines.size());
        EXPECT_TRUE(std::equal(surface.lines.begin(), surface.lines.end(), alone.lines.begin()));
        EXPECT_LT(surface.captions.size(), alone.captions.size());
        std::int64_t total = 0;
        for (const std::string &shown : surface.lines)
            for (const auto &[name, length] :
                 {std::pair<std::string, std::int64_t>{"/top.txt", 7}, {"/f.txt", 10}, {"/h.txt", 300}, {"/i.TXT", 4}})
                if (const auto end = shown.find(name);
                    end != std::string::npos && shown == line(shown.substr(0, end + name.size()), length))
                    total += length;
        EXPECT_EQ(surface.messages,
                  std::vector<std::string>{
                      foundMessage(static_cast<std::int64_t>(surface.lines.size()), static_cast<double>(total), ",")});
        files->waitUntilWorkersEnd();
        surface = RecordingSurface();
        mount.reset();
    }
}

} // namespace
