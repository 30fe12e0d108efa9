// The search and the POSIX services on file systems that do not behave like a
// quiet local disk: a FUSE file system that gives no entry types, one that
// calls itself a network share, one that hangs (mirror_fs, as root), a
// folder that changes between the two passes the search makes over it, and
// the share helpers that make the workers' calls into shares.

#include "platform/file_services.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/share/share_routing_posix.h"
#include "search/recursive_search.h"
#include "search/texts.h"
#include "tests/support/fake_file_services.h"
#include "tests/support/fuse_mount.h"
#include "tests/support/recording_surface.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/working_folder.h"
#include "tests/support/written_lines.h"
#include "walk/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
    void search(FileServices &files, const std::string &pathBox, const std::string &pattern, Walker *walker = nullptr) {
        CheckingFileServices checking(files);
        surface.path = pathBox;
        surface.pattern = pattern;
        Search(surface, checking, walker).startSearch();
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

    // Alone, and on workers that read each folder at once.
    ReadAheadFileServices workers([] { return makePlatformFileServices(); });
    for (FileServices *files : {disk.get(), static_cast<FileServices *>(&workers)}) {
        surface = {};
        search(*files, mnt, "*.txt");
        EXPECT_EQ(surface.lines, (std::vector<std::string>{line(mnt + "a.txt", 1), line(mnt + "file.txt", 1),
                                                           line(mnt + "z.txt", 4444), line(mnt + "Sub/b.txt", 22),
                                                           line(mnt + "Sub/Deeper/c.txt", 333)}));
        EXPECT_EQ(surface.messages, std::vector<std::string>{foundMessage(5, 1 + 1 + 4444 + 22 + 333, ",")});
    }
    workers.waitUntilWorkersEnd();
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

// A double-click on a file in a hung folder: startOpener returns while the
// folder still hangs (the check that the file is there waits in the opener's
// start, D8), and the opener runs once the folder answers. The guard on the
// return is generous; it only keeps a failing test from waiting for the hang's
// limit.
TEST_F(FileSystems, OpeningAFileInAHungFolderDoesNotWaitForIt) {
    makeFile("src/stuck/f.txt", 5);
    MOUNT_OR_SKIP({"--hang", "stuck", "--release", root + "released", "--hang-limit", "120"});
    const std::string path = root + "mnt/stuck/f.txt";
    const std::string opener = root + "opener";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << root << "calls'\n";
    fs::permissions(opener, fs::perms::owner_all);
    const std::unique_ptr<FileServices> files = makePlatformFileServices(opener);

    std::promise<bool> started;
    std::future<bool> returned = started.get_future();
    std::thread doubleClick([&] { started.set_value(files->startOpener(path)); });
    const bool returnedWhileHung = returned.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ASSERT_TRUE(mount->waitForHang());
    EXPECT_FALSE(fs::exists(root + "calls")) << "the opener ran before the folder answered";
    std::ofstream(root + "released").close();
    doubleClick.join();
    EXPECT_TRUE(returnedWhileHung) << "startOpener waited for the hung folder";
    EXPECT_TRUE(returned.get());

    pollfd ended{files->openerEndNotifier(), POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 30000), 1) << "the notifier never told of the opener's end";
    EXPECT_TRUE(files->takeOpenFailures().empty());
    EXPECT_EQ(kuaisou::testing::wholeLines(root + "calls", 1, std::chrono::seconds(30)),
              std::vector<std::string>{"1|" + path});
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
    Search walk(surface, checking, &files->walker());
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
    search(*files, root + "src/z", "*.txt", &files->walker());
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
        search(*files, mnt, "*.txt", &files->walker());
        EXPECT_EQ(surface.lines, alone.lines);
        EXPECT_EQ(surface.captions, alone.captions);
        EXPECT_EQ(surface.messages, alone.messages);

        // Stop once the walk is in the fourth folder: the summary counts the
        // lines shown, which are the first lines of the whole search.
        surface = RecordingSurface();
        CheckingFileServices checking(*files);
        Search walk(surface, checking, &files->walker());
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

// A share slow to give each file's length (every lookup reaches the daemon
// and waits), searched through the program's services: a folder's lines show
// one by one as their lengths come in, not all at once when the last is read.
// The last file's length hangs until the test has seen every other line
// shown, so a search that waited for the folder's every length would show
// nothing until the hang gave up, and then a last line without its size.
TEST_F(FileSystems, OnAShareSlowInEveryLengthAFoldersLinesShowOneByOneAsTheLengthsArrive) {
    constexpr std::size_t kFiles = 12;
    // Made in another order than the names': the walk's order is its own.
    for (std::size_t i = kFiles; i-- > 0;)
        makeFile("src/f" + std::to_string(10 + i) + ".txt", static_cast<std::int64_t>(i + 1));
    // Entered once the files are listed: a pump that shows the last line.
    fs::create_directories(root + "src/next");
    // The enumeration hands a folder's entries out in the order of their
    // names, and the walk reads their lengths in that order: the last hangs.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kFiles; ++i)
        names.push_back("f" + std::to_string(10 + i) + ".txt");
    MOUNT_OR_SKIP({"--file-attr-delay-ms", "100", "--hang", names.back(), "--release", root + "released",
                   "--hang-limit", "20", "-o", "entry_timeout=0,attr_timeout=0"});
    const std::string mnt = root + "mnt/";
    std::vector<std::string> expected;
    for (const std::string &name : names)
        expected.push_back(line(mnt + name, std::stoll(name.substr(1)) - 9));

    const std::unique_ptr<ReadAheadFileServices> files = makeReadAheadPlatformFileServices();
    std::vector<std::size_t> shownAtPumps;
    bool hung = false;
    std::optional<std::size_t> shownWhileTheLastHung;
    surface.onEvents = [&](int) {
        shownAtPumps.push_back(surface.lines.size());
        if (!hung)
            hung = mount->hangReported();
        if (hung && !shownWhileTheLastHung && surface.lines.size() == kFiles - 1) {
            shownWhileTheLastHung = surface.lines.size();
            std::ofstream(root + "released").close();
        }
    };
    search(*files, mnt, "*.txt", &files->walker());
    files->waitUntilWorkersEnd();

    EXPECT_EQ(surface.lines, expected);
    EXPECT_EQ(shownWhileTheLastHung, kFiles - 1) << "the last length was read before any line showed";
    for (std::size_t shown = 1; shown <= kFiles; ++shown)
        EXPECT_NE(std::find(shownAtPumps.begin(), shownAtPumps.end(), shown), shownAtPumps.end())
            << "no pump while " << shown << " lines were shown";
}

// The share helpers (docs/decisions.md, D22). The helper is this test
// program started again, as the program is (tests/support/core_tests_main.cpp).
const std::vector<std::string> kHelperCommand = {"/proc/self/exe", std::string(kShareHelperArgument)};

/// Everything an enumeration hands out, each find record whole, or
/// "(none)" when it does not open.
std::vector<std::string> enumeration(FileServices &files, const std::string &query) {
    FindData data;
    const FindHandle handle = files.FindFirstFileA(query, data);
    if (handle == kInvalidFindHandle)
        return {"(none)"};
    std::vector<std::string> records;
    do
        records.emplace_back(reinterpret_cast<const char *>(&data), sizeof data);
    while (files.FindNextFileA(handle, data) != 0);
    EXPECT_EQ(files.FindClose(handle), 1);
    EXPECT_EQ(files.FindNextFileA(handle, data), 0);
    return records;
}

// On a share, every call that reaches it is made by the helper, and answers
// exactly as the backend alone: the same entries with the same records, in
// the same order, pauses in a big folder that matches little included, the
// same failures, the same lengths, and under a walk the same rules (a link
// below the root is not followed, D11, so a link that loops is no loop).
TEST_F(FileSystems, OnAShareTheHelperAnswersEveryCallAsTheBackendAlone) {
    makeFile("src/a.txt", 1);
    makeFile("src/B.TXT", 22);
    makeFile("src/huge.bin", std::int64_t{5} << 30);
    makeFile("src/Sub/b.txt", 333);
    makeFile("src/Sub/Deeper/c.txt", 4444);
    makeFile("src/名字 有空格.txt", 5);
    makeFile("src/.hidden.txt", 6);
    fs::create_directory(root + "src/empty");
    fs::create_symlink("Sub", root + "src/link");
    fs::create_symlink("a.txt", root + "src/file.txt");
    fs::create_symlink("gone.txt", root + "src/dangling.txt");
    fs::create_symlink("..", root + "src/Sub/loop");
    // Names that a costly pattern passes over, so that the enumeration
    // pauses between its entries (D10).
    for (int i = 0; i < 2000; ++i)
        makeFile("src/big/" + std::to_string(i) + std::string(40, 'x') + ".dat", 0);
    makeFile("src/big/match.txt", 7);
    MOUNT_OR_SKIP({});
    const std::string mnt = root + "mnt/";
    ShareRoutingFileServices routed(makePlatformFileServices(), kHelperCommand, readMountInfo);

    const std::vector<std::string> queries = {mnt + "*",
                                              mnt + "*.txt",
                                              mnt + "*.TXT",
                                              mnt + "Sub/*",
                                              mnt + "Sub/Deeper/c.txt",
                                              mnt + "link/*",
                                              mnt + "Sub/loop/*",
                                              mnt + "empty/*",
                                              mnt + "no-such/*",
                                              mnt + "a.txt/*",
                                              mnt + "big/*?*?*?*.txt",
                                              mnt + "big/*"};
    const std::vector<std::string> lengths = {
        mnt + "a.txt",        mnt + "huge.bin", mnt + "file.txt",       mnt + "Sub",
        mnt + "dangling.txt", mnt + "no-such",  mnt + "名字 有空格.txt"};
    // Outside a walk, then under one of the mount, where the links give
    // nothing, then of a folder inside it.
    for (const char *walk : {"", "mnt/", "mnt/Sub/"}) {
        SCOPED_TRACE(std::string("walk of ") + walk);
        if (*walk) {
            disk->beginRoot(root + walk, "*.txt");
            routed.beginRoot(root + walk, "*.txt");
        }
        for (const std::string &query : queries) {
            SCOPED_TRACE(query);
            EXPECT_EQ(enumeration(routed, query), enumeration(*disk, query));
        }
        for (const std::string &path : lengths) {
            SCOPED_TRACE(path);
            EXPECT_EQ(routed.fileLength(path), disk->fileLength(path));
        }
    }
    const std::vector<std::string> paused = enumeration(*disk, mnt + "big/*?*?*?*.txt");
    EXPECT_GT(std::count_if(paused.begin(), paused.end(),
                            [](const std::string &record) { return record.substr(44, 2) == std::string(".\0", 2); }),
              1);
    EXPECT_EQ(disk->fileLength(mnt + "huge.bin"), std::int64_t{5} << 30);
    EXPECT_GT(routed.helperId(), 0);
    EXPECT_NE(routed.helperId(), getpid());
    disk->endSearch();
    routed.endSearch();

    // The whole search shows the same.
    search(*disk, mnt, "*.txt");
    const RecordingSurface alone = surface;
    ASSERT_EQ(alone.lines.size(), 8u);
    surface = RecordingSurface();
    search(routed, mnt, "*.txt");
    EXPECT_EQ(surface.lines, alone.lines);
    EXPECT_EQ(surface.captions, alone.captions);
    EXPECT_EQ(surface.messages, alone.messages);
}

// Where a call is made is read from the mount table: on a share's
// mount point and below it the helper makes it, anywhere else (a folder whose
// name only begins the same) the process, and a relative path goes where the
// working folder is. The table here calls a local folder a share, which
// needs neither root nor FUSE.
TEST_F(FileSystems, OnlyCallsOnASharePathGoToTheHelper) {
    makeFile("share/a.txt", 1);
    makeFile("share2/b.txt", 2);
    // The mount table names folders as they really are, links resolved.
    const std::string real = fs::canonical(root).string() + "/";
    const std::string table = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "22 21 0:40 / " +
                              real + "share rw - fuse.sshfs host:/ rw\n";
    ASSERT_EQ(shareMountPoints(table), std::vector<std::string>{real + "share"});
    const struct {
        std::string path;
        std::string workingFolder;
        bool helper;
    } cases[] = {
        {root + "share/a.txt", "/", true}, {root + "share", "/", true},     {root + "share2/b.txt", "/", false},
        {root + "a.txt", "/", false},      {"a.txt", root + "share", true}, {"b.txt", root + "share2", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " from " + c.workingFolder);
        kuaisou::testing::ScopedWorkingFolder in(c.workingFolder);
        ShareRoutingFileServices routed(makePlatformFileServices(), kHelperCommand, [&] { return table; });
        EXPECT_EQ(routed.fileLength(c.path), makePlatformFileServices()->fileLength(c.path));
        EXPECT_EQ(routed.helperId() > 0, c.helper);
    }

    // A helper that has ended between two calls is replaced by the next
    // call, which a new helper answers, told of the walk first: a link
    // below the walk's root is not followed (D11). A helper that cannot be
    // started leaves the calls to the process.
    makeFile("elsewhere/c.txt", 3);
    fs::create_directory_symlink(root + "elsewhere", root + "share/link");
    ASSERT_NE(enumeration(*disk, root + "share/link/*"), std::vector<std::string>{"(none)"});
    ShareRoutingFileServices routed(makePlatformFileServices(), kHelperCommand, [&] { return table; });
    disk->beginRoot(root + "share/", "*.txt");
    routed.beginRoot(root + "share/", "*.txt");
    EXPECT_EQ(enumeration(routed, root + "share/*.txt"), enumeration(*disk, root + "share/*.txt"));
    const int first = routed.helperId();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    EXPECT_EQ(routed.fileLength(root + "share/a.txt"), 1);
    EXPECT_GT(routed.helperId(), 0);
    EXPECT_NE(routed.helperId(), first);
    EXPECT_EQ(enumeration(routed, root + "share/link/*"), std::vector<std::string>{"(none)"});
    EXPECT_EQ(enumeration(*disk, root + "share/link/*"), std::vector<std::string>{"(none)"});
    disk->endSearch();
    routed.endSearch();
    ShareRoutingFileServices stranded(makePlatformFileServices(), {root + "no-such-helper"}, [&] { return table; });
    EXPECT_EQ(enumeration(stranded, root + "share/*.txt"), enumeration(*disk, root + "share/*.txt"));
    EXPECT_EQ(stranded.helperId(), -1);
}

/// The share helpers (of this process or any other) that hold the folder
/// `mount` or a folder below it open: those reading it now, or that read it
/// last. The folder, a test's own, tells them apart from other programs'.
std::vector<pid_t> helpersHolding(const std::string &mount) {
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
        const std::string id = process->path().filename();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream line(process->path() / "cmdline");
        std::string program, first;
        if (!std::getline(line, program, '\0') || !std::getline(line, first, '\0') || first != kShareHelperArgument)
            continue;
        // A process may end at any point of this: whatever it no longer
        // shows, it no longer holds.
        std::error_code gone;
        for (fs::directory_iterator fd(process->path() / "fd", gone); !gone && fd != end; fd.increment(gone)) {
            const std::string target = fs::read_symlink(fd->path(), gone).string();
            if (!gone && (target == mount || target.starts_with(mount + "/"))) {
                found.push_back(std::stoi(id));
                break;
            }
        }
    }
    return found;
}

/// A slow share on which a folder's read is long, the first and every
/// later one: its entries come without their types, so the reader asks the
/// daemon for each, and the kernel keeps none of its answers.
const std::vector<std::string> kSlowUncached = {"--delay-ms", "1", "--no-types", "-o",
                                                "entry_timeout=0,attr_timeout=0"};

/// Kills with SIGKILL every helper holding `mount` that is not in `killed`
/// yet, while `killed` holds fewer than `most`, and adds it there.
void killHelpersHolding(const std::string &mount, std::vector<pid_t> &killed, std::size_t most) {
    for (const pid_t helper : helpersHolding(mount))
        if (killed.size() < most && std::find(killed.begin(), killed.end(), helper) == killed.end()) {
            ASSERT_EQ(kill(helper, SIGKILL), 0);
            killed.push_back(helper);
        }
}

/// The process's open descriptors, each with what it is open on (the
/// listing's own among them, the same each time).
std::vector<std::string> openDescriptors() {
    std::vector<std::string> open;
    for (const fs::directory_entry &fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code closed;
        open.push_back(fd.path().filename().string() + " " + fs::read_symlink(fd.path(), closed).string());
    }
    return open;
}

// A helper that ends in a call (killed: here by the test, for a user by the
// system when memory runs out) is no failure of the share: the call is
// asked again of a new helper, told of the walk first. The root of a slow share, its helper killed once
// and twice while it is read, is listed whole, every file with its length,
// as the backend alone lists it.
TEST_F(FileSystems, AHelperKilledWhileItReadsAFolderOnAShareLosesNothingOfIt) {
    for (int i = 0; i < 150; ++i)
        makeFile("src/" + std::to_string(1000 + i) + ".txt", i);
    const std::string mnt = root + "mnt/";
    // What the backend alone lists, on the same mirror without its delays.
    MOUNT_OR_SKIP({});
    search(*disk, mnt, "*.txt");
    const RecordingSurface alone = surface;
    ASSERT_EQ(alone.lines.size(), 150u);
    mount.reset();
    MOUNT_OR_SKIP(kSlowUncached);

    for (const std::size_t kills : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(kills) + " helpers killed");
        const std::unique_ptr<ReadAheadFileServices> files = makeReadAheadPlatformFileServices();
        std::vector<pid_t> killed;
        surface = RecordingSurface();
        // Before the first line shows, the root is still being read: its
        // passes, or the lengths of its files.
        surface.onEvents = [&](int) {
            if (surface.lines.empty())
                killHelpersHolding(root + "mnt", killed, kills);
        };
        search(*files, mnt, "*.txt", &files->walker());
        EXPECT_EQ(killed.size(), kills);
        EXPECT_EQ(surface.lines, alone.lines);
        EXPECT_EQ(surface.messages, alone.messages);
        files->waitUntilWorkersEnd();
    }
}

// A helper lost on every attempt fails the call after three of them, as
// a folder that cannot be read, instead of starting helpers forever; the
// next call starts a new helper. An answer that the file system failed is
// the share's own, and is not asked again.
TEST_F(FileSystems, AHelperLostOnEveryAttemptFailsTheCallAndTheNextCallStartsANewOne) {
    for (int i = 0; i < 150; ++i)
        makeFile("src/" + std::to_string(i) + ".bin", i);
    MOUNT_OR_SKIP(kSlowUncached);
    const std::string mnt = root + "mnt/";
    ShareHelperFileServices helper(kHelperCommand);

    // More kills are at hand than a call makes attempts (three): a call
    // that went on asking would be answered by the helper after the last.
    const std::size_t most = 5;
    std::vector<pid_t> killed;
    std::future<std::vector<std::string>> read =
        std::async(std::launch::async, [&] { return enumeration(helper, mnt + "*"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        killHelpersHolding(root + "mnt", killed, most);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the call never ended";
    const std::vector<std::string> records = read.get();
    EXPECT_TRUE(records == std::vector<std::string>{"(none)"}) << records.size() << " records";
    EXPECT_EQ(killed.size(), 3u);
    EXPECT_EQ(helper.helperId(), -1);

    EXPECT_EQ(enumeration(helper, mnt + "*"), enumeration(*disk, mnt + "*"));
    const int next = helper.helperId();
    EXPECT_GT(next, 0);
    EXPECT_EQ(std::count(killed.begin(), killed.end(), next), 0);
    EXPECT_EQ(enumeration(helper, mnt + "no-such/*"), std::vector<std::string>{"(none)"});
    EXPECT_EQ(helper.helperId(), next);
}

// A call whose socket the caller took back (the program closes every
// descriptor as it ends) is not asked again: no helper is started for it.
// The call after it starts one.
TEST_F(FileSystems, AHelperCallWhoseSocketWasClosedUnderItIsNotAskedAgain) {
    makeFile("a.txt", 1);
    ShareHelperFileServices helper(kHelperCommand);
    const std::vector<std::string> before = openDescriptors();
    ASSERT_TRUE(helper.start());
    std::vector<std::string> socket;
    for (const std::string &fd : openDescriptors())
        if (fd.find(" socket:") != std::string::npos && std::count(before.begin(), before.end(), fd) == 0)
            socket.push_back(fd);
    ASSERT_EQ(socket.size(), 1u);
    ASSERT_EQ(close(std::stoi(socket.front())), 0);
    EXPECT_EQ(helper.fileLength(root + "a.txt"), std::nullopt);
    EXPECT_EQ(helper.helperId(), -1);
    EXPECT_EQ(helper.fileLength(root + "a.txt"), 1);
    EXPECT_GT(helper.helperId(), 0);
}

// A program that searches shares all day starts and ends many helpers: each
// end, whether the services end or the helper is lost, closes its socket.
TEST_F(FileSystems, StartingAndEndingHelpersLeavesNoDescriptorOpen) {
    makeFile("a.txt", 1);
    const std::vector<std::string> before = openDescriptors();
    for (int cycle = 0; cycle < 20; ++cycle) {
        ShareHelperFileServices helper(kHelperCommand);
        ASSERT_EQ(helper.fileLength(root + "a.txt"), 1);
        if (cycle % 2 == 0)
            continue;
        ASSERT_EQ(kill(helper.helperId(), SIGKILL), 0);
        ASSERT_EQ(helper.fileLength(root + "a.txt"), 1);
    }
    EXPECT_EQ(openDescriptors(), before);
}

// Where a call is made follows the links on its path to the folder it
// really reaches, as the kernel resolves them, and nothing inside a share is
// looked up to know it: a path that reaches a share through a link, or
// passes through one on the way, is the helper's; one whose links stay off
// shares, or fail before one (a loop, more links than the kernel follows), is
// the process's. Each path is asked for outside a walk and as a walk's root.
// The table calls a local folder a share, which needs neither root nor FUSE.
TEST_F(FileSystems, CallsOnAPathThroughLinksGoWhereTheLinksLead) {
    makeFile("share/Sub/a.txt", 1);
    makeFile("local/deep/b.txt", 2);
    makeFile("share2/c.txt", 3);
    fs::create_directory(root + "dir");
    const std::string real = fs::canonical(root).string() + "/";
    fs::create_directory_symlink(real + "share/Sub", root + "toShare");
    fs::create_directory_symlink("toShare", root + "toToShare");
    fs::create_directory_symlink("share/Sub", root + "relative");
    fs::create_directory_symlink("../share", root + "dir/up");
    fs::create_directory_symlink("Sub", root + "share/in");
    fs::create_directory_symlink(real + "local/deep", root + "share/out");
    fs::create_directory_symlink("local/deep", root + "toLocal");
    fs::create_directory_symlink("share2", root + "toShare2");
    fs::create_directory_symlink("loopB", root + "loopA");
    fs::create_directory_symlink("loopA", root + "loopB");
    // A chain of links: the kernel follows 40 on one path, not 41.
    fs::create_directory_symlink("share/Sub", root + "chain1");
    for (int i = 2; i <= 41; ++i)
        fs::create_directory_symlink("chain" + std::to_string(i - 1), root + "chain" + std::to_string(i));
    fs::create_directory_symlink(real, root + "top");
    const std::string table = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "22 21 0:40 / " +
                              real + "share rw - fuse.sshfs host:/ rw\n";
    const struct {
        std::string path; ///< below the test's folder, or relative to it
        bool helper;
        bool relative = false;
    } cases[] = {
        {"toShare", true},
        {"toToShare", true},
        {"relative", true},
        {"dir/up/Sub", true},
        {"toShare", true, true},
        {"share/in", true},
        // The link itself is the share's to read.
        {"share/out", true},
        {"toLocal", false},
        {"toShare2", false},
        {"loopA", false},
        {"chain40", true},
        {"chain41", false},
        // ".." after a link is the target's parent: the share, or a local
        // folder, whatever the text says.
        {"toShare/..", true},
        {"toLocal/../../share/Sub", true},
        {"toLocal/..", false},
        // The lookup of ".." passes through the share.
        {"toShare/../../local", true},
    };
    for (const auto &c : cases) {
        const std::string path = c.relative ? c.path : root + c.path;
        kuaisou::testing::ScopedWorkingFolder in(c.relative ? real : "/");
        for (const bool walk : {false, true}) {
            SCOPED_TRACE(path + (walk ? " as a walk's root" : "") + (c.relative ? " from " + real : ""));
            ShareRoutingFileServices routed(makePlatformFileServices(), kHelperCommand, [&] { return table; });
            if (walk) {
                routed.beginRoot(path + "/", "*.txt");
                disk->beginRoot(path + "/", "*.txt");
            }
            EXPECT_EQ(enumeration(routed, path + "/*"), enumeration(*disk, path + "/*"));
            EXPECT_EQ(routed.helperId() > 0, c.helper);
            disk->endSearch();
        }
    }

    // Below a walk's root (here a link to the test's folder), a path goes
    // where the root's folder and the names after it lead: a share below the
    // root is the helper's, a link is not followed (D11), and a path with
    // ".." is resolved whole.
    const std::string top = root + "top/";
    const std::pair<std::string, bool> below[] = {
        {top, false},
        {top + "share/Sub/", true},
        {top + "share2/", false},
        {top + "local/deep/", false},
        {top + "toShare/", false},
        {top + "dir/../share/Sub/", true},
    };
    for (const auto &[folder, helper] : below) {
        SCOPED_TRACE(folder);
        ShareRoutingFileServices routed(makePlatformFileServices(), kHelperCommand, [&] { return table; });
        routed.beginRoot(top, "*.txt");
        disk->beginRoot(top, "*.txt");
        EXPECT_EQ(enumeration(routed, folder + "*"), enumeration(*disk, folder + "*"));
        EXPECT_EQ(routed.helperId() > 0, helper);
        disk->endSearch();
    }

    // A walk's root holds only until the next one.
    ShareRoutingFileServices routed(makePlatformFileServices(), kHelperCommand, [&] { return table; });
    routed.beginRoot(root + "toLocal/", "*.txt");
    EXPECT_EQ(routed.fileLength(root + "toLocal/b.txt"), 2);
    EXPECT_EQ(routed.helperId(), -1);
    routed.beginRoot(root + "toShare/", "*.txt");
    EXPECT_EQ(routed.fileLength(root + "toShare/a.txt"), 1);
    EXPECT_GT(routed.helperId(), 0);
}

// The fault the helpers are for: a call that a FUSE daemon has taken and
// never answers keeps its caller in the kernel, and the kernel keeps a
// process until every thread of it has returned. The call is the helper's,
// so the process that asked for it ends, and is collected, at once while the
// folder still hangs: a path on the share, a walk whose root is a link into
// the hung folder, and a link to a share whose root hangs, which the process
// must not even look at to know where the link leads.
TEST_F(FileSystems, AProcessWhoseCallHangsInAShareEndsAtOnceWhileTheFolderHangs) {
    makeFile("src/stuck/f.txt", 5);
    const std::string real = fs::canonical(root).string() + "/";
    fs::create_directory_symlink(real + "mnt/stuck", root + "toStuck");
    fs::create_directory_symlink(real + "mnt", root + "toMnt");
    const struct {
        std::string hang;
        std::string walk;
        std::string path;
    } calls[] = {{"stuck", "", root + "mnt/stuck/f.txt"},
                 {"stuck", root + "toStuck/", root + "toStuck/f.txt"},
                 {"", "", root + "toMnt"}};
    for (const auto &call : calls) {
        SCOPED_TRACE(call.path);
        // A share of its own for each: a second lookup of a hung folder
        // would wait in the kernel behind the first, without reaching it.
        if (call.hang.empty())
            MOUNT_OR_SKIP({"--hang-root", "--hang-limit", "60"});
        else
            MOUNT_OR_SKIP({"--hang", call.hang, "--hang-limit", "60"});
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ShareRoutingFileServices files(makePlatformFileServices(), kHelperCommand, readMountInfo);
            if (!call.walk.empty())
                files.beginRoot(call.walk, "*.txt");
            files.fileLength(call.path);
            _exit(0);
        }
        const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
        ASSERT_GE(ended, 0);
        ASSERT_TRUE(mount->waitForHang());
        ASSERT_EQ(kill(child, SIGKILL), 0);
        // The folder hangs for 60 s; 20 s is only a guard that ends the test
        // with a failure instead of waiting that out.
        pollfd wait{ended, POLLIN, 0};
        EXPECT_EQ(poll(&wait, 1, 20'000), 1) << "the process was not collected while the folder hangs";
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WNOHANG), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        close(ended);
        // Taking the share down fails the hung call, so the helper ends too.
        mount.reset();
        waitpid(child, nullptr, 0);
    }
}

} // namespace
