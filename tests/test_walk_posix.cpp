// The walk of a root on a POSIX disk stays in the root's own tree and lists
// each file once: a link put in a folder's place while the search runs is
// never entered, and a folder reached again through a bind mount is not
// walked again.

#include "platform/file_services.h"
#include "search/recursive_search.h"
#include "search/texts.h"
#include "tests/support/interposing_file_services.h"
#include "tests/support/recording_surface.h"
#include "tests/support/temporary_folder.h"
#include "walk/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <optional>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kuaisou;
using kuaisou::testing::InterposingFileServices;
using kuaisou::testing::RecordingSurface;
namespace fs = std::filesystem;

namespace {

/// What a search showed: every folder its caption named and every path it
/// listed, in order; and the first of them that lies outside the tree, at
/// which the search was stopped.
struct Seen {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::optional<std::string> stray;
    std::vector<std::string> messages; ///< its summary
};

/// A hook run right before a query reaches the services `files` wrap.
using BeforeFind = std::function<void(InterposingFileServices &files, std::string_view query)>;

/// The platform's services with `beforeFind` run before each of their queries.
std::unique_ptr<InterposingFileServices> interposed(BeforeFind beforeFind) {
    struct Owned {
        std::unique_ptr<FileServices> disk = makePlatformFileServices();
    };
    struct Interposed : Owned, InterposingFileServices {
        Interposed() : InterposingFileServices(*disk) {}
    };
    auto files = std::make_unique<Interposed>();
    files->beforeFind = [files = files.get(), beforeFind](std::string_view query) {
        if (beforeFind)
            beforeFind(*files, query);
    };
    return files;
}

/// The program's services: the read-ahead services over the platform's, each
/// worker's backend running `beforeFind` (on that worker) before its queries.
/// `wholeFolders`: the workers read each folder at once, as the program's do;
/// without, query by query.
std::unique_ptr<ReadAheadFileServices> readAhead(BeforeFind beforeFind = {}, bool wholeFolders = true) {
    return std::make_unique<ReadAheadFileServices>([beforeFind, wholeFolders] {
        std::unique_ptr<InterposingFileServices> files = interposed(beforeFind);
        files->wholeFolders = wholeFolders;
        return files;
    });
}

/// Swaps the entries at `a` and `b` in one step, so that neither name is ever
/// missing while a search looks.
void exchange(const std::string &a, const std::string &b) {
    ASSERT_EQ(renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0)
        << a << " <-> " << b << ": " << std::strerror(errno);
}

/// The files find(1) lists below `root`, in order of their paths. What it
/// cannot read it leaves out, its complaints to its error output dropped.
std::vector<std::string> foundByFind(const std::string &root) {
    std::vector<std::string> found;
    FILE *find = ::popen(("find '" + root + "' -type f 2>/dev/null").c_str(), "r");
    if (!find)
        return found;
    std::string text;
    for (char buffer[4096]; std::size_t n = std::fread(buffer, 1, sizeof buffer, find);)
        text.append(buffer, n);
    ::pclose(find);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        found.push_back(text.substr(at, end - at));
    std::sort(found.begin(), found.end());
    return found;
}

/// `paths` in order, to hold a walk against find(1).
std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

class WalkOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(base.empty());
        fs::create_directories(tree);
        inTree.insert(tree);
        makeFile(outside + "outside.tmp", 5);
        makeFile(outside + "c/out.tmp", 6);
    }

    /// A file of `length` bytes at `path`; one below `tree` is counted, with
    /// its folders, as the tree's.
    void makeFile(const std::string &path, std::int64_t length) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path).close();
        fs::resize_file(path, static_cast<std::uintmax_t>(length));
        if (path.starts_with(tree)) {
            inTree.insert(path);
            for (fs::path folder = fs::path(path).parent_path(); folder.string().size() >= tree.size();
                 folder = folder.parent_path())
                inTree.insert(folder.string() + "/");
        }
    }

    /// Searches `root` for every file through `files`. When `fenced`, the
    /// search is stopped at the first folder or file it shows that is not the
    /// tree's, so a walk that got out into "/" ends at once. The program's
    /// services are searched through their walker, as the program does.
    Seen search(FileServices &files, const std::string &root, bool fenced = true) {
        RecordingSurface surface;
        surface.path = root;
        surface.pattern = "*.*";
        auto *workers = dynamic_cast<ReadAheadFileServices *>(&files);
        Search walk(surface, files, workers ? &workers->walker() : nullptr);
        Seen seen;
        std::size_t captions = 0;
        const auto look = [&] {
            const auto check = [&](const std::string &path) {
                if (fenced && !seen.stray &&
                    (!path.starts_with(root) || (path.starts_with(tree) && !inTree.contains(path))))
                    seen.stray = path;
            };
            for (; captions < surface.captions.size(); ++captions)
                if (surface.captions[captions].starts_with(kProgressCaption)) {
                    seen.folders.push_back(surface.captions[captions].substr(kProgressCaption.size()));
                    check(seen.folders.back());
                }
            for (std::size_t i = seen.files.size(); i < surface.lines.size(); ++i) {
                seen.files.push_back(surface.lines[i].substr(0, surface.pathLengths[i].value_or(std::string::npos)));
                check(seen.files.back());
            }
            if (seen.stray)
                walk.stopSearch();
        };
        surface.onEvents = [&](int) { look(); };
        walk.startSearch();
        look();
        seen.messages = surface.messages;
        return seen;
    }

    kuaisou::testing::TemporaryFolder folder{"kuaisou-walk"};
    const std::string base = folder.path(), tree = base + "tree/", outside = base + "outside/";
    /// Every folder (ending in "/") and file of the tree.
    std::set<std::string> inTree{};
    std::unique_ptr<FileServices> disk = makePlatformFileServices();
};

TEST_F(WalkOnDisk, ALinkPutInAFoldersPlaceBetweenListingAndEnteringIsNotEntered) {
    makeFile(tree + "a.tmp", 1);
    makeFile(tree + "swapB/inside.tmp", 2);
    makeFile(tree + "swapB/inner/deep.tmp", 3);
    makeFile(tree + "z/c/z.tmp", 4);
    const std::vector<std::string> everyFolder{tree, tree + "swapB/", tree + "swapB/inner/", tree + "z/",
                                               tree + "z/c/"};
    const struct {
        const char *what;
        std::string query;                // right before it reaches the disk...
        std::string folder;               // ...this folder is swapped with a link
        std::vector<std::string> targets; // to each of these in turn,
        bool letGo;                       // after the services let go of the folders they held (releaseFolders)
        std::vector<std::string> folders;
        std::vector<std::string> files;
    } cases[] = {
        {"a link in place of a folder listed a moment before",
         tree + "swapB/*",
         "swapB",
         {"/", outside},
         false,
         {tree, tree + "swapB/", tree + "z/", tree + "z/c/"},
         {tree + "a.tmp", tree + "z/c/z.tmp"}},
        {"a link in place of the folder between its two passes",
         tree + "swapB/*.*",
         "swapB",
         {outside},
         true,
         everyFolder,
         {tree + "a.tmp", tree + "z/c/z.tmp"}},
        {"a link in place of a folder on the way down, opened again",
         tree + "z/c/*",
         "z",
         {outside},
         true,
         everyFolder,
         {tree + "a.tmp", tree + "swapB/inside.tmp", tree + "swapB/inner/deep.tmp"}},
    };
    // Alone, then on workers that read query by query, then on workers that
    // read each folder at once (where no moment comes between its two passes).
    enum class Reading { Alone, Queries, WholeFolders };
    for (const auto &c : cases)
        for (const std::string &target : c.targets)
            for (const Reading reading : {Reading::Alone, Reading::Queries, Reading::WholeFolders}) {
                const bool ahead = reading != Reading::Alone;
                if (reading == Reading::WholeFolders && !c.query.ends_with("/*"))
                    continue;
                SCOPED_TRACE(std::string(c.what) + ", to " + target +
                             (reading == Reading::Queries        ? ", read ahead on workers, query by query"
                              : reading == Reading::WholeFolders ? ", read ahead on workers, folder by folder"
                                                                 : ""));
                const std::string link = tree + ".link";
                fs::create_symlink(target, link);
                std::atomic<bool> swapped = false;
                // Once: the workers may ask again for a folder they could not
                // open, in case another worker held the descriptors it needed.
                const BeforeFind swap = [&](InterposingFileServices &files, std::string_view query) {
                    if (query != c.query || swapped)
                        return;
                    if (c.letGo)
                        files.wrapped().releaseFolders();
                    exchange(tree + c.folder, link);
                    swapped = true;
                };
                const std::unique_ptr<ReadAheadFileServices> workers =
                    ahead ? readAhead(swap, reading == Reading::WholeFolders) : nullptr;
                // Alone, query by query: the walk's two passes are two moments.
                const std::unique_ptr<InterposingFileServices> alone = ahead ? nullptr : interposed(swap);
                if (alone)
                    alone->wholeFolders = false;
                const Seen seen = ahead ? search(*workers, tree) : search(*alone, tree);
                if (workers)
                    workers->waitUntilWorkersEnd();
                ASSERT_TRUE(swapped);
                EXPECT_EQ(seen.stray, std::nullopt);
                EXPECT_EQ(seen.folders, c.folders);
                EXPECT_EQ(seen.files, c.files);
                exchange(tree + c.folder, link);
                fs::remove(link);
            }
}

TEST_F(WalkOnDisk, BelowTheRootALinkToAFolderLeadsNowhereButTheRootMayBeOne) {
    makeFile(tree + "sub/in.tmp", 7);
    fs::create_symlink(outside, tree + "away");
    fs::create_symlink(tree, base + "rootLink");
    FindData data;
    disk->beginRoot(tree, "*.*");
    for (const std::string &query : {tree + "away/*", tree + "away/c/*", tree + "away/*.tmp"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(disk->FindFirstFileA(query, data), kInvalidFindHandle);
    }
    EXPECT_EQ(disk->fileLength(tree + "away/outside.tmp"), std::nullopt);
    EXPECT_EQ(disk->fileLength(tree + "sub/in.tmp"), 7);

    // The root is what the user named, wherever it leads.
    const std::string root = base + "rootLink/";
    EXPECT_EQ(search(*disk, root).files, std::vector<std::string>{root + "sub/in.tmp"});
}

TEST_F(WalkOnDisk, AFolderSwappedWithALinkAgainAndAgainNeverLeadsOutOfTheTree) {
    makeFile(tree + "a.tmp", 1);
    makeFile(tree + "swapB/inside.tmp", 2);
    makeFile(tree + "swapB/inner/deep.tmp", 3);
    makeFile(tree + "z/z.tmp", 4);
    for (const std::string &target : {std::string("/"), outside}) {
        SCOPED_TRACE(target);
        const std::string link = tree + ".link";
        fs::create_symlink(target, link);
        // The swapper exchanges the folder and the link for as long as the
        // searches run.
        std::atomic<bool> done = false;
        std::atomic<int> swaps = 0, failure = 0;
        std::thread swapper([&, folder = tree + "swapB"] {
            while (!done) {
                if (renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
                    failure = errno;
                    break;
                }
                ++swaps;
            }
        });
        // The searches run until the swapper has struck often enough in the
        // very moment that matters: after the root was listed with "swapB"
        // a folder, before "swapB" is entered. Handing over the processor in
        // that moment lets a swapper that shares it with the search strike.
        // The same through the program's services, whose workers read the
        // root and "swapB" maybe on two threads.
        std::atomic<int> swapsAtListing = 0, strikes = 0;
        const BeforeFind strike = [&](InterposingFileServices &, std::string_view query) {
            if (query == tree + "*") {
                swapsAtListing = swaps.load();
            } else if (query == tree + "swapB/*") {
                std::this_thread::yield();
                strikes += swaps != swapsAtListing;
            }
        };
        std::optional<std::string> stray;
        int runs = 0;
        for (const std::unique_ptr<FileServices> &files : {std::unique_ptr<FileServices>(interposed(strike)),
                                                           std::unique_ptr<FileServices>(readAhead(strike, false)),
                                                           std::unique_ptr<FileServices>(readAhead(strike))}) {
            for (strikes = 0; strikes < 100 && failure == 0 && !stray; ++runs)
                stray = search(*files, tree).stray;
            if (auto *workers = dynamic_cast<ReadAheadFileServices *>(files.get()))
                workers->waitUntilWorkersEnd();
        }
        done = true;
        swapper.join();
        EXPECT_EQ(stray, std::nullopt) << "in search " << runs << ", after " << strikes << " strikes";
        EXPECT_EQ(failure, 0) << "the swapper stopped: " << std::strerror(failure);
        if (swaps % 2 != 0)
            exchange(tree + "swapB", link);
        fs::remove(link);
    }
}

// A folder removed after its parent was listed, before the walk reads it:
// nothing of it shows, the walk goes on to the folders after it, the search
// ends with its summary, and what it shows is what find(1) lists of the tree
// after the removal. Gone costs one failed open: the folder is not read again.
TEST_F(WalkOnDisk, ARemovedFolderBetweenListingAndEnteringIsLeftOutAndTheWalkGoesOn) {
    makeFile(tree + "a.tmp", 1);
    makeFile(tree + "m/b.tmp", 4);
    makeFile(tree + "z/c.tmp", 5);
    // The walk's order is the names': "gone" comes before "m" and "z".
    const std::vector<std::string> others{tree + "a.tmp", tree + "m/b.tmp", tree + "z/c.tmp"};
    enum class Reading { Alone, Queries, WholeFolders };
    for (const Reading reading : {Reading::Alone, Reading::Queries, Reading::WholeFolders}) {
        SCOPED_TRACE(reading == Reading::Alone     ? "alone"
                     : reading == Reading::Queries ? "read ahead on workers, query by query"
                                                   : "read ahead on workers, folder by folder");
        makeFile(tree + "gone/g.tmp", 2);
        makeFile(tree + "gone/deeper/h.tmp", 3);
        std::atomic<int> reads = 0;
        const BeforeFind remove = [&](InterposingFileServices &, std::string_view query) {
            if (query != tree + "gone/*")
                return;
            if (reads++ == 0)
                fs::remove_all(tree + "gone");
        };
        Seen seen;
        if (reading == Reading::Alone) {
            const std::unique_ptr<InterposingFileServices> files = interposed(remove);
            files->wholeFolders = false;
            seen = search(*files, tree);
        } else {
            const std::unique_ptr<ReadAheadFileServices> files = readAhead(remove, reading == Reading::WholeFolders);
            seen = search(*files, tree);
            files->waitUntilWorkersEnd();
        }
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(seen.stray, std::nullopt);
        EXPECT_EQ(seen.files, others);
        EXPECT_EQ(sorted(seen.files), foundByFind(tree));
        EXPECT_EQ(seen.folders, (std::vector<std::string>{tree, tree + "gone/", tree + "m/", tree + "z/"}));
        EXPECT_EQ(seen.messages, std::vector<std::string>{foundMessage(3, 1 + 4 + 5, ",")});
    }
}

// A folder the user may not read is left out as find(1), run as the same
// user, leaves it out, and the walk goes on past it; it costs one failed
// open, never a second read as a folder out of descriptors gets. Root reads
// every folder, so the search and find run in a child that has become the
// ordinary user "nobody", through the program's own services and through
// services that count the denied folder's reads; the child reports back
// through a pipe.
TEST_F(WalkOnDisk, ADeniedFolderIsLeftOutAsFindLeavesItOutAndIsReadOnce) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    constexpr uid_t kNobody = 65534;
    makeFile(tree + "a.tmp", 1);
    makeFile(tree + "denied/hidden.tmp", 2);
    makeFile(tree + "denied/sub/deeper.tmp", 3);
    makeFile(tree + "open/b.tmp", 4);
    makeFile(tree + "z/c.tmp", 5);
    // Every other folder open to all, whatever the umask.
    for (const std::string &path : {base, tree, tree + "denied/sub/", tree + "open/", tree + "z/"})
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tree + "denied", fs::perms::none);
    // Root itself finds what the folder holds.
    EXPECT_EQ(foundByFind(tree), sorted({tree + "a.tmp", tree + "denied/hidden.tmp", tree + "denied/sub/deeper.tmp",
                                         tree + "open/b.tmp", tree + "z/c.tmp"}));

    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0) << std::strerror(errno);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        std::string out;
        {
            const std::unique_ptr<ReadAheadFileServices> files = makeReadAheadPlatformFileServices();
            for (const std::string &file : search(*files, tree).files)
                out += "program " + file + "\n";
            files->waitUntilWorkersEnd();
        }
        std::atomic<int> reads = 0;
        {
            const std::unique_ptr<ReadAheadFileServices> files = readAhead(
                [&](InterposingFileServices &, std::string_view query) { reads += query == tree + "denied/*"; });
            for (const std::string &file : search(*files, tree).files)
                out += "counted " + file + "\n";
            files->waitUntilWorkersEnd();
        }
        out += "reads " + std::to_string(reads) + "\n";
        for (const std::string &file : foundByFind(tree))
            out += "find " + file + "\n";
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(report[1], out.data() + at, out.size() - at);
            if (n <= 0)
                ::_exit(3);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    for (char buffer[4096]; const ssize_t n = ::read(report[0], buffer, sizeof buffer);) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child as nobody ended with " << status;

    std::vector<std::string> program, counted, found;
    std::string reads;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        const std::size_t space = line.find(' ');
        const std::string what = line.substr(0, space), value = line.substr(space + 1);
        (what == "program" ? program : what == "counted" ? counted : found).push_back(value);
        if (what == "reads") {
            reads = value;
            found.pop_back();
        }
    }
    const std::vector<std::string> expected{tree + "a.tmp", tree + "open/b.tmp", tree + "z/c.tmp"};
    EXPECT_EQ(found, expected) << "find as nobody";
    EXPECT_EQ(program, expected);
    EXPECT_EQ(sorted(program), found);
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(reads, "1") << "reads of the denied folder";
}

/// Puts this process in a mount namespace of its own, whose mounts no other
/// process sees; false, with the reason, where it cannot.
bool ownMountNamespace(std::string &why) {
    if (geteuid() != 0)
        why = "bind mounts need root";
    else if (unshare(CLONE_NEWNS) != 0)
        why = std::string("unshare: ") + std::strerror(errno);
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        why = std::string("private mounts: ") + std::strerror(errno);
    else
        return true;
    return false;
}

TEST_F(WalkOnDisk, AFolderReachedAgainThroughABindMountIsNotWalkedAgain) {
    std::string why;
    if (!ownMountNamespace(why))
        GTEST_SKIP() << why;
    makeFile(tree + "f.tmp", 1);
    makeFile(tree + "a/g.tmp", 2);
    fs::create_directories(tree + "a/b/c");
    const struct {
        const char *what;
        std::string bound, at, root;
        std::vector<std::string> folders;
        std::vector<std::string> files;
    } cases[] = {
        {"the root bound inside itself",
         tree,
         tree + "a/b",
         tree,
         {tree, tree + "a/", tree + "a/b/"},
         {tree + "f.tmp", tree + "a/g.tmp"}},
        {"the root's parent bound inside the root",
         tree,
         tree + "a/b",
         tree + "a/",
         {tree + "a/", tree + "a/b/", tree + "a/b/a/"},
         {tree + "a/g.tmp", tree + "a/b/f.tmp"}},
        {"a folder bound inside its own child",
         tree + "a",
         tree + "a/b/c",
         tree,
         {tree, tree + "a/", tree + "a/b/", tree + "a/b/c/"},
         {tree + "f.tmp", tree + "a/g.tmp"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mount(c.bound.c_str(), c.at.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        const Seen seen = search(*disk, c.root, false);
        const std::unique_ptr<ReadAheadFileServices> workers = readAhead();
        const Seen seenAhead = search(*workers, c.root, false);
        workers->waitUntilWorkersEnd();
        EXPECT_EQ(umount2(c.at.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        EXPECT_EQ(seen.folders, c.folders);
        EXPECT_EQ(seen.files, c.files);
        EXPECT_EQ(seenAhead.folders, c.folders);
        EXPECT_EQ(seenAhead.files, c.files);
    }
}

// A folder on the way down that the services closed (to spare descriptors:
// tests/CMakeLists.txt runs this test under `ulimit -n 40`, where each level
// is closed and opened again) is opened again under the walk's rules: a link
// put in its place is not followed.
TEST_F(WalkOnDisk, AFolderOpenedAgainOnTheWayDownIsHeldToTheWalksRules) {
    makeFile(tree + "a/b/c/in.tmp", 1);
    makeFile(outside + "d/out.tmp", 2);
    FindData data;
    disk->beginRoot(tree, "*.*");
    const FindHandle deep = disk->FindFirstFileA(tree + "a/b/c/*", data);
    ASSERT_NE(deep, kInvalidFindHandle);
    disk->FindClose(deep);
    fs::create_symlink(outside, base + "link");
    exchange(tree + "a", base + "link");
    EXPECT_EQ(disk->FindFirstFileA(tree + "a/d/*", data), kInvalidFindHandle);
    EXPECT_EQ(disk->fileLength(tree + "a/d/out.tmp"), std::nullopt);
    exchange(tree + "a", base + "link");
}

// Under a low limit on descriptors (tests/CMakeLists.txt runs this test under
// `ulimit -n 64` and `ulimit -n 40` too), a chain of 1,000 folders with a file
// at each level is listed in full through the program's own services, whose
// workers each walk it, as find(1) lists it: no folder is lost for want of
// descriptors, however many the levels above it would take held all at once.
TEST_F(WalkOnDisk, AThousandNestedFoldersAreListedInFullUnderALowDescriptorLimit) {
    constexpr int kDepth = 1000;
    const std::unique_ptr<ReadAheadFileServices> files = makeReadAheadPlatformFileServices();
    const std::string separator = files->thousandsSeparator();
    std::vector<std::string> expected;
    std::string path = tree;
    std::int64_t total = 0;
    {
        int folder = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 1; level <= kDepth && folder >= 0; ++level) {
            ASSERT_EQ(::mkdirat(folder, "d", 0755), 0) << std::strerror(errno);
            const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(folder);
            folder = next;
            ASSERT_GE(folder, 0) << std::strerror(errno);
            path += "d/";
            // A file of `level` bytes, named for its level.
            const std::string name = "f" + std::to_string(level) + ".txt";
            const int file = ::openat(folder, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0) << std::strerror(errno);
            EXPECT_EQ(::ftruncate(file, level), 0);
            ::close(file);
            expected.push_back(resultLine(path + name, level, separator));
            total += level;
        }
        ::close(folder);
    }

    RecordingSurface surface;
    surface.path = tree;
    surface.pattern = "*.txt";
    Search search(surface, *files, &files->walker());
    search.startSearch();
    files->waitUntilWorkersEnd();
    // The walk lists each folder's files before its subfolders: in the order made.
    EXPECT_EQ(surface.lines.size(), expected.size());
    const auto [line, wanted] =
        std::mismatch(surface.lines.begin(), surface.lines.end(), expected.begin(), expected.end());
    if (line != surface.lines.end() && wanted != expected.end())
        ADD_FAILURE() << "line " << line - surface.lines.begin() << " is \"" << line->substr(tree.size())
                      << "\", expected \"" << wanted->substr(tree.size()) << "\"";
    EXPECT_EQ(surface.messages, std::vector<std::string>{foundMessage(kDepth, static_cast<double>(total), separator)});

    // find(1), under the same limit, lists the same files.
    std::vector<std::string> listed, found;
    for (std::size_t i = 0; i < surface.lines.size(); ++i)
        listed.push_back(surface.lines[i].substr(0, surface.pathLengths[i].value_or(std::string::npos)));
    FILE *find = ::popen(("find '" + tree + "' -name '*.txt'").c_str(), "r");
    ASSERT_NE(find, nullptr) << std::strerror(errno);
    std::string text;
    for (char buffer[4096]; std::size_t n = std::fread(buffer, 1, sizeof buffer, find);)
        text.append(buffer, n);
    EXPECT_EQ(::pclose(find), 0);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        found.push_back(text.substr(at, end - at));
    std::sort(listed.begin(), listed.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found.size(), static_cast<std::size_t>(kDepth));
    EXPECT_TRUE(listed == found) << listed.size() << " listed, " << found.size() << " found by find";

    // As many backends as the program has workers, each in the deepest
    // folder, leave the rest of the process descriptors of its own: the
    // window's toolkit makes a pipe for each event loop's wake-up.
    std::vector<std::unique_ptr<FileServices>> workers;
    for (int i = 0; i < 4; ++i) {
        workers.push_back(makePlatformFileServices());
        workers.back()->beginRoot(tree, "*.txt");
        EXPECT_EQ(workers.back()->fileLength(path + "f1000.txt"), kDepth) << "worker " << i;
    }
    int pipes[4][2];
    int made = 0;
    while (made < 4 && ::pipe2(pipes[made], O_CLOEXEC) == 0)
        ++made;
    EXPECT_EQ(made, 4) << std::strerror(errno);
    while (made-- > 0) {
        ::close(pipes[made][0]);
        ::close(pipes[made][1]);
    }
    workers.clear();

    // With two descriptors left to the whole process, a backend still reaches
    // the deepest folder and reads it, holding the parent alone on the way.
    // (Under a high limit, taking every descriptor would take long.)
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur > 4096)
        return;
    const std::unique_ptr<FileServices> last = makePlatformFileServices();
    last->beginRoot(tree, "*.txt");
    std::vector<int> taken;
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0; fd = ::dup(fd))
        taken.push_back(fd);
    ASSERT_GE(taken.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    const std::optional<std::int64_t> length = last->fileLength(path + "f1000.txt");
    FindData data;
    const FindHandle handle = last->FindFirstFileA(path + "*.txt", data);
    const std::string name = handle == kInvalidFindHandle ? "(none)" : data.cFileName;
    if (handle != kInvalidFindHandle)
        last->FindClose(handle);
    last->endSearch();
    for (const int fd : taken)
        ::close(fd);
    EXPECT_EQ(length, kDepth);
    EXPECT_EQ(name, "f1000.txt");
}

} // namespace
