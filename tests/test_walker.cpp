// The walker (walk/walker.h) and the services over its workers
// (walk/read_ahead.h): a search through the workers shows exactly what a
// search that reads inline shows, the window keeps pumping while a folder
// hangs, Stop ends a search whose worker is stuck, and the reads stay within
// their bounds and in the walk's order.

#include "search/recursive_search.h"
#include "tests/support/fake_file_services.h"
#include "tests/support/gated_file_services.h"
#include "tests/support/recording_surface.h"
#include "tests/support/search_texts.h"
#include "tests/support/temporary_folder.h"
#include "walk/read_ahead.h"
#include "walk/walker.h"
#ifndef _WIN32
#include "tests/support/scoped_env.h"
#endif
#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace kuaisou;
using kuaisou::testing::CheckingFileServices;
using kuaisou::testing::gatedTree;
using kuaisou::testing::Gates;
using kuaisou::testing::progress;
using kuaisou::testing::RecordingSurface;
using kuaisou::testing::TreeFileServices;

namespace {

/// What the user sees, in order: the window's record without its event pumps
/// (a wait for a worker adds pumps of its own).
std::vector<std::string> withoutPumps(const std::vector<std::string> &log) {
    std::vector<std::string> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out), [](const std::string &e) { return e != "events"; });
    return out;
}

/// Runs one search of `pathBox` for `patternBox` on `files`, through
/// `walker` (none: the search reads inline with `files`); the window's
/// record without its pumps.
std::vector<std::string> recordedSearch(FileServices &files, Walker *walker, const std::string &pathBox,
                                        const std::string &patternBox) {
    RecordingSurface surface;
    CheckingFileServices checked(files);
    Search search(surface, checked, walker);
    surface.path = pathBox;
    surface.pattern = patternBox;
    search.startSearch();
    EXPECT_TRUE(checked.open.empty());
    EXPECT_EQ(checked.misuse, std::vector<std::string>{});
    return withoutPumps(surface.log);
}

/// A search through the workers of `services`.
std::vector<std::string> recordedSearch(ReadAheadFileServices &services, const std::string &pathBox,
                                        const std::string &patternBox) {
    return recordedSearch(services, &services.walker(), pathBox, patternBox);
}

/// Every find record an enumeration of `query` gives: its head byte for
/// byte, then its names.
std::vector<std::string> findRecords(FileServices &files, const std::string &query) {
    std::vector<std::string> out;
    FindData data;
    const FindHandle handle = files.FindFirstFileA(query, data);
    if (handle == kInvalidFindHandle)
        return out;
    do {
        const std::string head(reinterpret_cast<const char *>(&data), offsetof(FindData, cFileName));
        out.push_back(head + data.cFileName + '|' + data.cAlternateFileName);
    } while (files.FindNextFileA(handle, data) != 0);
    files.FindClose(handle);
    return out;
}

/// Adds the folders /r/<prefix>0/ to /r/<prefix>count-1/, each holding the
/// file `file` (1 byte) and the subfolder `sub`, which holds `subFile` (1 byte).
void addFoldersWithASubfolder(TreeFileServices &tree, const std::string &prefix, int count, const std::string &file,
                              const std::string &sub, const std::string &subFile) {
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        tree.addSubfolder("/r/", name);
        tree.addFile("/r/" + name + "/", file, 1);
        tree.addSubfolder("/r/" + name + "/", sub);
        tree.addFile("/r/" + name + "/" + sub + "/", subFile, 1);
    }
}

/// Tells the gates which folder the search has come to: the search shows a
/// folder's caption, then pumps, before it asks the walker for the folder.
/// Call first thing in the surface's onEvents.
void noteSearchedFolder(const RecordingSurface &surface, Gates &gates) {
    const std::string prefix = progress("");
    if (surface.caption.starts_with(prefix))
        gates.askedFor(surface.caption.substr(prefix.size()));
}

struct GoOn final : WaitHook {
    bool keepWaiting() override { return true; }
};

/// A tree on disk in a fresh temporary folder, removed at the end.
class DiskTree {
public:
    std::filesystem::path at(const std::string &relative) const { return folder_.folder() / relative; }
    std::string root(char separator) const { return folder_.folder().string() + separator; }
    void file(const std::string &relative, std::size_t length) {
        std::filesystem::create_directories(at(relative).parent_path());
        std::ofstream(at(relative), std::ios::binary) << std::string(length, 'x');
    }
    void folder(const std::string &relative) { std::filesystem::create_directories(at(relative)); }

private:
    kuaisou::testing::TemporaryFolder folder_{"kuaisou-walker"};
};

// The same searches, on the same tree, read inline by the search with the
// backend alone and through the walker's workers, each held to its bounds:
// every caption, line, selection and message comes in the same order.
TEST(Walker, SearchShowsExactlyWhatTheBackendAloneShows) {
    DiskTree tree;
    // Mixed case (the order is case-insensitive), names beginning with a
    // full stop, leading spaces, folders that match the pattern, empty
    // folders, several levels, many siblings.
    for (const char *name : {"b.txt", "A.TXT", ".hidden.txt", "c.log", " lead.txt"})
        tree.file(name, std::string_view(name).size());
    for (int i = 0; i < 12; ++i) {
        const std::string sub = "s" + std::to_string(i % 3) + "x" + std::to_string(i) + "/";
        tree.file(sub + "f" + std::to_string(i) + ".txt", static_cast<std::size_t>(i * 100));
        tree.file(sub + "deep/er/z.txt", 3);
        tree.folder(sub + "empty.txt");
    }
    tree.file(".hid/in.txt", 1);
    tree.file(" spaced/ in.txt", 7);
    tree.folder("Zz");
#ifndef _WIN32
    std::filesystem::create_symlink(tree.at("s0x0"), tree.at("loop"));
    std::filesystem::create_symlink(tree.at("b.txt"), tree.at("link.txt"));
    std::filesystem::create_symlink(tree.at("gone"), tree.at("broken.txt"));
    kuaisou::testing::ScopedEnv numericLocale{"LC_ALL", "C"};
#endif
    const std::unique_ptr<FileServices> disk = makePlatformFileServices();
    const char separator = disk->profile().folderSeparator;
    const std::string root = tree.root(separator);
    const std::string missing = tree.at("missing").string();

    const struct {
        std::string path, pattern;
    } searches[] = {
        {root, "*.txt"},
        {root, "*"},
        {root, "*.*"},
        {root, "s"},
        // Several roots, one of them missing.
        {root + " " + missing + " " + root, "?.txt"},
        {tree.at("s1x1").string(), "deep"},
        // A pattern that names a folder of its own.
        {root, std::string("er") + separator + "*.txt"},
    };
    const struct {
        const char *what;
        WalkBounds bounds;
    } boundsCases[] = {
        {"one folder", {.folders = 1}},
        {"one byte", {.bytes = 1}},
        {"two workers", {.workers = 2}},
        {"all at their least", {.folders = 1, .bytes = 1, .workers = 2, .stranded = 1}},
        {"many", {.folders = 100'000, .bytes = 1u << 30, .workers = 8}},
    };
    for (const auto &b : boundsCases) {
        ReadAheadFileServices readAhead([] { return makePlatformFileServices(); }, b.bounds);
        for (const auto &s : searches) {
            SCOPED_TRACE(s.path + " for " + s.pattern + ", bounds: " + b.what);
            EXPECT_EQ(recordedSearch(readAhead, s.path, s.pattern), recordedSearch(*disk, nullptr, s.path, s.pattern));
            // Outside a search: a call the services run on a worker.
            FindData data;
            const FindHandle handle = readAhead.FindFirstFileA(root + "*.txt", data);
            ASSERT_NE(handle, kInvalidFindHandle);
            EXPECT_STREQ(data.cFileName, " lead.txt");
            readAhead.FindClose(handle);
            EXPECT_EQ(readAhead.fileLength(root + "b.txt"), 5);
        }
        readAhead.waitUntilWorkersEnd();
    }
}

// The backends read each folder's two passes and each length once, and the
// window's thread reads nothing itself.
TEST(Walker, TheBackendsReadEachPassAndEachLengthOnce) {
    TreeFileServices tree;
    std::vector<std::string> expected;
    const auto folder = [&](const std::string &path, const std::vector<std::string> &txt) {
        expected.push_back("find " + path + "*");
        expected.push_back("find " + path + "*.txt");
        for (const std::string &name : txt) {
            tree.addFile(path, name, static_cast<std::int64_t>(name.size()));
            expected.push_back("length " + path + name);
        }
        tree.addFile(path, "other.log", 1);
    };
    folder("/r/", {"a.txt", "b.txt"});
    for (int i = 0; i < 6; ++i) {
        const std::string sub = "s" + std::to_string(i);
        tree.addSubfolder("/r/", sub);
        folder("/r/" + sub + "/", {"x.txt", "y.txt", "z.txt"});
        tree.addSubfolder("/r/" + sub + "/", "in");
        folder("/r/" + sub + "/in/", {"w.txt"});
    }
    std::sort(expected.begin(), expected.end());

    struct Calls {
        std::mutex mutex;
        std::vector<std::string> made;
        std::set<std::thread::id> threads;
    };
    /// A backend over the tree that notes every read it is asked for, and on which thread.
    class Noting : public TreeFileServices {
    public:
        Noting(const TreeFileServices &tree, std::shared_ptr<Calls> calls)
            : TreeFileServices(tree), calls_(std::move(calls)) {}
        FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
            note("find " + std::string(query));
            return TreeFileServices::FindFirstFileA(query, data);
        }
        std::optional<std::int64_t> fileLength(std::string_view path) override {
            note("length " + std::string(path));
            return TreeFileServices::fileLength(path);
        }

    private:
        void note(std::string call) {
            std::lock_guard lock(calls_->mutex);
            calls_->made.push_back(std::move(call));
            calls_->threads.insert(std::this_thread::get_id());
        }
        std::shared_ptr<Calls> calls_;
    };

    for (const WalkBounds &bounds : {WalkBounds{}, WalkBounds{.folders = 1, .bytes = 1, .workers = 2}}) {
        SCOPED_TRACE("ahead " + std::to_string(bounds.folders));
        auto calls = std::make_shared<Calls>();
        ReadAheadFileServices services([&tree, calls] { return std::make_unique<Noting>(tree, calls); }, bounds);
        RecordingSurface surface;
        Search search(surface, services, &services.walker());
        surface.path = "/r/";
        surface.pattern = "*.txt";
        search.startSearch();
        services.waitUntilWorkersEnd();

        EXPECT_EQ(surface.lines.size(), 2u + 6u * 4u);
        std::vector<std::string> made = calls->made;
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, expected);
        EXPECT_FALSE(calls->threads.contains(std::this_thread::get_id()));
    }
}

// A find record reaches the window's thread as the backend filled it, every
// field: the times, sizes and short names a Windows file system gives, in a
// call outside a search and in one made during a walk.
TEST(Walker, AFindRecordIsServedAsTheBackendFilledIt) {
    /// Gives the entries named "b..." a reserved field, and those named
    /// "bb..." and "a..." (the first of a pass) times, a size and a short
    /// name too.
    class Detailed : public TreeFileServices {
    public:
        explicit Detailed(const TreeFileServices &tree) : TreeFileServices(tree) {}
        static void detail(FindData &data) {
            if (data.cFileName[0] != 'b' && data.cFileName[0] != 'a')
                return;
            data.dwReserved1 = 10;
            if (data.cFileName[0] == 'b' && data.cFileName[1] != 'b')
                return;
            data.ftCreationTime = {1, 2};
            data.ftLastAccessTime = {3, 4};
            data.ftLastWriteTime = {5, 6};
            data.nFileSizeHigh = 7;
            data.nFileSizeLow = 8;
            data.dwReserved0 = 9;
            std::strcpy(data.cAlternateFileName, "B~1.TXT");
        }
        FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
            const FindHandle handle = TreeFileServices::FindFirstFileA(query, data);
            if (handle != kInvalidFindHandle)
                detail(data);
            return handle;
        }
        int FindNextFileA(FindHandle handle, FindData &data) override {
            const int more = TreeFileServices::FindNextFileA(handle, data);
            if (more != 0)
                detail(data);
            return more;
        }
    };
    TreeFileServices tree;
    for (const char *name : {"a.txt", "b.txt", "c.txt", "bb.txt"})
        tree.addFile("/r/", name, 1);
    for (const char *name : {"bbfolder", "afolder", ".bhidden", "bfolder"})
        tree.addSubfolder("/r/", name);
    Detailed alone(tree);
    ReadAheadFileServices services([&tree] { return std::make_unique<Detailed>(tree); });
    EXPECT_EQ(findRecords(services, "/r/*.txt"), findRecords(alone, "/r/*.txt"));
    GoOn hook;
    services.beginSearch(hook);
    const WalkFolder root = services.walker().beginRoot("/r/", "*.txt");
    ASSERT_TRUE(services.walker().list(root));
    EXPECT_EQ(root.subfolderCount(), 3u);
    EXPECT_EQ(findRecords(services, "/r/*"), findRecords(alone, "/r/*"));
    EXPECT_EQ(findRecords(services, "/r/*.txt"), findRecords(alone, "/r/*.txt"));
    services.endSearch();
    services.waitUntilWorkersEnd();
}

// The enumeration handles of the backend and of the services over it: a
// closed handle enumerates and closes no more, whatever else is open, and
// its place serves the next enumeration.
TEST(Walker, AClosedHandleIsClosedForGoodAndOthersGoOn) {
    DiskTree tree;
    tree.file("a.txt", 1);
    tree.file("b.txt", 2);
    const std::unique_ptr<FileServices> disk = makePlatformFileServices();
    ReadAheadFileServices readAhead([] { return makePlatformFileServices(); });
    for (FileServices *files : {disk.get(), static_cast<FileServices *>(&readAhead)}) {
        SCOPED_TRACE(files == disk.get() ? "backend" : "services over the workers");
        const std::string query = tree.root(files->profile().folderSeparator) + "*.txt";
        FindData data;
        const FindHandle first = files->FindFirstFileA(query, data);
        const FindHandle second = files->FindFirstFileA(query, data);
        const std::string secondsFirst = data.cFileName;
        ASSERT_NE(first, kInvalidFindHandle);
        ASSERT_NE(second, kInvalidFindHandle);
        EXPECT_NE(first, second);
        EXPECT_EQ(files->FindClose(first), 1);
        EXPECT_EQ(files->FindClose(first), 0);
        EXPECT_EQ(files->FindNextFileA(first, data), 0);
        EXPECT_EQ(files->FindClose(-1), 0);
        EXPECT_EQ(files->FindClose(second + 100), 0);
        ASSERT_EQ(files->FindNextFileA(second, data), 1);
        EXPECT_EQ((std::set<std::string>{secondsFirst, data.cFileName}), (std::set<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(files->FindFirstFileA(query, data), first);
        EXPECT_EQ(files->FindClose(first), 1);
        EXPECT_EQ(files->FindClose(second), 1);
    }
    readAhead.waitUntilWorkersEnd();
}

/// The services over an in-memory tree whose folders can be held shut,
/// driving the search with a recording window.
class HungFolder : public ::testing::Test {
protected:
    HungFolder() { tree.addFile("/other/", "o.txt", 3); }
    ~HungFolder() override {
        gates->openAll();
        services->waitUntilWorkersEnd();
    }

    void start(WalkBounds bounds = {}) {
        services = std::make_unique<ReadAheadFileServices>(gatedTree(tree, gates), bounds);
        search = std::make_unique<Search>(surface, *services, &services->walker());
    }
    void run(const std::string &path) {
        surface.path = path;
        surface.pattern = "*.txt";
        search->startSearch();
    }
    /// Pumps of the window while the search is in `folder` and its reader is held.
    bool heldIn(const std::string &folder) const {
        return surface.caption == progress(folder) && gates->holding(folder);
    }

    TreeFileServices tree = kuaisou::testing::treeOfThreeFolders();
    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
    RecordingSurface surface;
    std::unique_ptr<ReadAheadFileServices> services;
    std::unique_ptr<Search> search;
};

TEST_F(HungFolder, TheWindowKeepsPumpingAndTheSearchGoesOnOnceTheFolderAnswers) {
    gates->shut("/r/b/");
    start();
    int pumpsWhileHeld = 0;
    surface.onEvents = [&](int) {
        if (heldIn("/r/b/") && ++pumpsWhileHeld == 5)
            gates->open("/r/b/");
    };
    run("/r");

    EXPECT_EQ(pumpsWhileHeld, 5);
    EXPECT_EQ(surface.lines, (std::vector<std::string>{"/r/top.txt ----- 1 Bytes", "/r/a/a.txt ----- 2 Bytes",
                                                       "/r/b/b.txt ----- 2 Bytes", "/r/c/c.txt ----- 2 Bytes"}));
    EXPECT_EQ(gates->read(&Gates::windowThreadReads), std::vector<std::string>{});
}

TEST_F(HungFolder, StopEndsTheSearchWhileTheWorkerIsStuckAndNewSearchesRun) {
    gates->shut("/r/b/");
    start();
    surface.onEvents = [&](int) {
        if (heldIn("/r/b/"))
            search->stopSearch();
    };
    run("/r");

    // The summary of what was found before the hung folder, while its
    // reader is still held there.
    EXPECT_EQ(surface.lines, (std::vector<std::string>{"/r/top.txt ----- 1 Bytes", "/r/a/a.txt ----- 2 Bytes"}));
    EXPECT_EQ(surface.messages.back(), kuaisou::testing::found(2, "3"));
    EXPECT_TRUE(gates->holding("/r/b/"));

    // Another tree while the first worker is stuck, then the same tree again,
    // stopped at the same folder: stuck workers pile up, searches still run.
    surface.onEvents = nullptr;
    run("/other");
    EXPECT_EQ(surface.lines, std::vector<std::string>{"/other/o.txt ----- 3 Bytes"});
    surface.onEvents = [&](int) {
        if (heldIn("/r/b/"))
            search->stopSearch();
    };
    run("/r");
    EXPECT_EQ(surface.lines.size(), 2u);
    surface.onEvents = nullptr;
    run("/other");
    EXPECT_EQ(surface.lines, std::vector<std::string>{"/other/o.txt ----- 3 Bytes"});
    EXPECT_TRUE(gates->holding("/r/b/"));
    EXPECT_EQ(gates->read(&Gates::windowThreadReads), std::vector<std::string>{});

    // Once the folder answers, the stuck workers' answers are dropped: the
    // next search reads it afresh.
    gates->open("/r/b/");
    run("/r");
    EXPECT_EQ(surface.lines.size(), 4u);
}

// While the search waits for a hung folder, the workers read the folders
// that follow it in the walk (its later siblings: its own subtree is not
// known yet), in the walk's order, and no further than the bounds allow:
// the folder the search waits for counts against the folder bound, and a
// sibling's subfolder, known only once the sibling is read, goes in before
// later siblings and is read before them.
TEST(WalkerBounds, ReadsAheadInTheWalksOrderNoFurtherThanItsBounds) {
    const struct {
        const char *what;
        WalkBounds bounds;
        std::size_t ahead; // the first folders of the walk all read once the workers have stopped
    } cases[] = {
        {"by folders", {.folders = 5, .bytes = 1u << 20, .workers = 3}, 4},
        {"by bytes: one folder's listing fills them", {.folders = 64, .bytes = 1, .workers = 2}, 1},
        {"by workers: two of them leave one to read ahead", {.folders = 64, .bytes = 1u << 20, .workers = 2}, 63},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TreeFileServices tree;
        // The folders after the hung one, in the walk's order: its later
        // siblings, each followed by its own subtree.
        std::vector<std::string> walk;
        for (int i = 0; i < 70; ++i) {
            const std::string name = "s" + std::to_string(100 + i);
            tree.addSubfolder("/r/", name);
            tree.addFile("/r/" + name + "/", "x.txt", 1);
            tree.addSubfolder("/r/" + name + "/", "in");
            tree.addFile("/r/" + name + "/in/", "y.txt", 1);
            if (i > 0) {
                walk.push_back("/r/" + name + "/");
                walk.push_back("/r/" + name + "/in/");
            }
        }
        auto gates = std::make_shared<Gates>();
        gates->shut("/r/s100/");
        ReadAheadFileServices services(gatedTree(tree, gates), c.bounds);
        RecordingSurface surface;
        Search search(surface, services, &services.walker());
        // Held until the workers have read as far ahead as the bounds let
        // them, and for some pumps more, in which they must read nothing.
        int pumpsAfter = 0;
        std::vector<std::string> reads; // the reads begun while the folder hung
        surface.onEvents = [&](int pump) {
            noteSearchedFolder(surface, *gates);
            if (!gates->holding("/r/s100/"))
                return;
            reads = gates->read(&Gates::reads);
            if ((reads.size() >= 2 + c.ahead && ++pumpsAfter == 25) || pump > 5'000)
                gates->open("/r/s100/");
        };
        surface.path = "/r/";
        surface.pattern = "*.txt";
        search.startSearch();

        EXPECT_EQ(surface.lines.size(), 140u);
        ASSERT_GE(reads.size(), 2 + c.ahead);
        // The root, then the hung folder and the walk after it as far as it
        // was known when each read was taken: the later siblings in their
        // order, and a sibling's own subfolder once the sibling has been read.
        // Whether a subfolder comes before the next sibling depends on which
        // read ends first, and two workers may begin theirs in either order.
        EXPECT_EQ(reads.front(), "/r/");
        std::vector<std::string> next(reads.begin() + 1, reads.end());
        const auto wasRead = [&](const std::string &folder) {
            return std::find(next.begin(), next.end(), folder) != next.end();
        };
        EXPECT_TRUE(wasRead("/r/s100/"));
        std::size_t inWalk = 0;
        bool skipped = false;
        for (std::size_t i = 0; i < walk.size(); i += 2) {
            const std::string &sibling = walk[i];
            const std::string &inside = walk[i + 1];
            if (wasRead(sibling)) {
                EXPECT_FALSE(skipped) << sibling << " was read before an earlier sibling";
                ++inWalk;
            } else {
                skipped = true;
            }
            if (wasRead(inside)) {
                EXPECT_TRUE(wasRead(sibling)) << inside << " was read before its folder";
                ++inWalk;
            }
        }
        // As many folders as the bound lets, from the start of the walk: a
        // hole only where a subfolder became known after a later sibling's
        // read began, at most one for each other read ahead in flight.
        for (std::size_t i = 0; i < c.ahead - (c.bounds.workers - 2); ++i)
            EXPECT_TRUE(wasRead(walk[i])) << walk[i] << " is within the bound and was not read";
        EXPECT_GE(inWalk, c.ahead);
        EXPECT_LE(inWalk, c.ahead + c.bounds.workers - 2);
        if (c.bounds.workers == 2) {
            // One worker reads ahead, one read after another: exactly the walk.
            std::vector<std::string> inOrder;
            std::copy_if(next.begin(), next.end(), std::back_inserter(inOrder),
                         [](const std::string &folder) { return folder != "/r/s100/"; });
            EXPECT_EQ(inOrder,
                      std::vector<std::string>(walk.begin(), walk.begin() + static_cast<long>(inOrder.size())));
        }
        std::sort(next.begin(), next.end());
        EXPECT_EQ(std::unique(next.begin(), next.end()), next.end());
        EXPECT_LE(gates->read(&Gates::maxAhead), c.ahead + c.bounds.workers - 1);
        EXPECT_LE(gates->read(&Gates::maxReading), c.bounds.workers);
        EXPECT_EQ(gates->read(&Gates::windowThreadReads), std::vector<std::string>{});
        services.waitUntilWorkersEnd();
    }
}

// A folder whose read ends late, after folders further on in the walk were
// read to the bound: its subfolder, known only now, comes before those in
// the walk, and is the first folder read once the search lets go of one.
TEST(WalkerBounds, ASubfolderKnownLateIsReadBeforeTheFoldersFurtherOn) {
    TreeFileServices tree;
    addFoldersWithASubfolder(tree, "s10", 10, "x.txt", "in", "y.txt");
    auto gates = std::make_shared<Gates>();
    gates->shut("/r/s100/"); // the search waits here
    gates->shut("/r/s101/"); // read ahead, but ends late
    ReadAheadFileServices services(gatedTree(tree, gates), {.folders = 4, .bytes = 1u << 20, .workers = 3});
    RecordingSurface surface;
    Search search(surface, services, &services.walker());
    const auto readAt = [&](const std::string &folder) {
        const std::vector<std::string> reads = gates->read(&Gates::reads);
        return std::find(reads.begin(), reads.end(), folder) - reads.begin();
    };
    const auto wasRead = [&](const std::string &folder) {
        return static_cast<std::size_t>(readAt(folder)) < gates->read(&Gates::reads).size();
    };
    // /r/s101/ held, and the folders after it read as far as the bound lets
    // the workers (s102 and its subfolder); then /r/s101/ answers, and then
    // /r/s100/.
    // Each step waits for the state it needs: /r/s101/'s reader may reach its
    // gate after /r/s100/'s, or before.
    int pumpsAfter = 0;
    bool s101Opened = false;
    surface.onEvents = [&](int pump) {
        if (!s101Opened) {
            if ((gates->holding("/r/s101/") && wasRead("/r/s102/in/") && ++pumpsAfter == 25) || pump > 5'000) {
                gates->open("/r/s101/");
                s101Opened = true;
            }
            return;
        }
        // Once the walk has /r/s101/'s listing, and with it /r/s101/in/.
        if (gates->lengthAskedIn("/r/s101/"))
            gates->open("/r/s100/");
    };
    surface.path = "/r/";
    surface.pattern = "*.txt";
    search.startSearch();

    EXPECT_EQ(surface.lines.size(), 20u);
    // Taken first; but two workers that take two folders one after the
    // other may reach their backends in either order.
    EXPECT_LE(readAt("/r/s101/in/"), readAt("/r/s103/") + 1) << ::testing::PrintToString(gates->read(&Gates::reads));
    EXPECT_LT(readAt("/r/s101/in/"), readAt("/r/s104/")) << ::testing::PrintToString(gates->read(&Gates::reads));
    services.waitUntilWorkersEnd();
}

// Folders the search lets go of make room for the workers to read on: once
// the bound is reached, a folder read ahead is read before the search comes
// to it, not when the search asks for it.
TEST(WalkerBounds, TheWorkersReadOnAsTheSearchLetsGoOfFolders) {
    TreeFileServices tree;
    addFoldersWithASubfolder(tree, "s10", 10, "x.txt", "in", "y.txt");
    auto gates = std::make_shared<Gates>();
    gates->shut("/r/s100/");
    ReadAheadFileServices services(gatedTree(tree, gates), {.folders = 4, .bytes = 1u << 20, .workers = 3});
    RecordingSurface surface;
    Search search(surface, services, &services.walker());
    const auto wasRead = [&](const std::string &folder) {
        const std::vector<std::string> reads = gates->read(&Gates::reads);
        return std::find(reads.begin(), reads.end(), folder) != reads.end();
    };
    // Held at /r/s100/ until the workers stop at the bound (s101, its
    // subfolder and s102 read); then, once the search has come to /r/s102/
    // (and let go of every folder before it), it waits there for /r/s102/in/
    // to be read.
    int pumpsAfter = 0;
    std::string caption;
    int pumpsInFolder = 0;
    bool readAhead = false;
    surface.onEvents = [&](int pump) {
        if (gates->holding("/r/s100/")) {
            if ((wasRead("/r/s102/") && ++pumpsAfter == 25) || pump > 5'000)
                gates->open("/r/s100/");
            return;
        }
        pumpsInFolder = surface.caption == caption ? pumpsInFolder + 1 : 0;
        caption = surface.caption;
        // The first pump in a folder comes before the search asks for it.
        if (caption != progress("/r/s102/") || pumpsInFolder != 1)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(readAhead = wasRead("/r/s102/in/")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    surface.path = "/r/";
    surface.pattern = "*.txt";
    search.startSearch();

    EXPECT_EQ(surface.lines.size(), 20u);
    EXPECT_TRUE(readAhead) << "/r/s102/in/ was not read ahead of the search";
    services.waitUntilWorkersEnd();
}

/// Descriptors, as a tree in memory spends them: a backend holds one for
/// each level of the folder it opened last, until it lets go of its folders;
/// a folder whose levels would take what all backends hold past the limit
/// cannot be opened, as a folder cannot under a low descriptor limit.
class DescriptorBudget {
public:
    explicit DescriptorBudget(std::size_t limit) : limit_(limit) {}

    bool take(const void *backend, std::size_t levels) {
        std::lock_guard lock(mutex_);
        held_.erase(backend);
        std::size_t others = 0;
        for (const auto &[who, count] : held_)
            others += count;
        if (others + levels > limit_)
            return false;
        held_[backend] = levels;
        return true;
    }
    void release(const void *backend) {
        std::lock_guard lock(mutex_);
        held_.erase(backend);
    }

private:
    std::mutex mutex_;
    std::map<const void *, std::size_t> held_;
    const std::size_t limit_;
};

class BudgetTreeFileServices : public TreeFileServices {
public:
    BudgetTreeFileServices(const TreeFileServices &tree, std::shared_ptr<DescriptorBudget> budget)
        : TreeFileServices(tree), budget_(std::move(budget)) {}
    ~BudgetTreeFileServices() override { budget_->release(this); }

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        if (query.ends_with("/*") &&
            !budget_->take(this, static_cast<std::size_t>(std::count(query.begin(), query.end(), '/')))) {
            why_ = ReadError::OutOfDescriptors;
            return kInvalidFindHandle;
        }
        why_ = ReadError::Gone;
        return TreeFileServices::FindFirstFileA(query, data);
    }
    ReadError whyFindFailed() const override { return why_; }
    void releaseFolders() override { budget_->release(this); }
    void beginRoot(std::string_view, std::string_view) override { budget_->release(this); }
    void endSearch() override { budget_->release(this); }

private:
    std::shared_ptr<DescriptorBudget> budget_;
    ReadError why_ = ReadError::Gone;
};

// Under a descriptor limit that two deep folders' paths exceed, a folder a
// worker could not open while others held folders is read again by a worker
// alone, and no other worker begins a read meanwhile and takes what it
// needs: every folder is listed, search after search.
TEST(WalkerBounds, AFolderReadAgainAloneIsListedWhateverTheOtherWorkersRead) {
    TreeFileServices tree;
    for (int branch = 0; branch < 4; ++branch) {
        std::string folder = "/r/";
        tree.addSubfolder(folder, "b" + std::to_string(branch));
        folder += "b" + std::to_string(branch) + "/";
        for (int level = 0; level < 24; ++level) {
            tree.addFile(folder, "f" + std::to_string(level) + ".txt", level);
            tree.addSubfolder(folder, "d");
            folder += "d/";
        }
        tree.addFile(folder, "last.txt", 1);
    }
    const std::vector<std::string> alone = recordedSearch(tree, nullptr, "/r/", "*.txt");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("search " + std::to_string(round));
        auto budget = std::make_shared<DescriptorBudget>(40);
        auto shared = std::make_shared<const TreeFileServices>(tree);
        ReadAheadFileServices services([shared, budget]() -> std::unique_ptr<FileServices> {
            return std::make_unique<BudgetTreeFileServices>(*shared, budget);
        });
        EXPECT_EQ(recordedSearch(services, "/r/", "*.txt"), alone);
        services.waitUntilWorkersEnd();
    }
}

/// Lengths the test hands out one at a time: the k-th length any backend
/// asks for waits until k have been released. Shared by the test and the
/// workers; every member is guarded by the mutex.
struct LengthTap {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t released = 0;
    std::vector<std::string> asked;

    void release(std::size_t count) {
        std::lock_guard lock(mutex);
        released = count;
        changed.notify_all();
    }
    std::size_t releasedCount() {
        std::lock_guard lock(mutex);
        return released;
    }
    std::vector<std::string> askedFor() {
        std::lock_guard lock(mutex);
        return asked;
    }
};

class TappedLengths : public TreeFileServices {
public:
    TappedLengths(const TreeFileServices &tree, std::shared_ptr<LengthTap> tap)
        : TreeFileServices(tree), tap_(std::move(tap)) {}
    std::optional<std::int64_t> fileLength(std::string_view path) override {
        {
            std::unique_lock lock(tap_->mutex);
            tap_->asked.emplace_back(path);
            const std::size_t index = tap_->asked.size() - 1;
            tap_->changed.wait(lock, [&] { return tap_->released > index; });
        }
        return TreeFileServices::fileLength(path);
    }

private:
    std::shared_ptr<LengthTap> tap_;
};

/// /r/ with the files f0.txt to f4.txt, 1 byte each, whose lengths the tap hands out.
class LengthsArriving : public ::testing::Test {
protected:
    LengthsArriving() {
        for (int i = 0; i < 5; ++i)
            tree.addFile("/r/", "f" + std::to_string(i) + ".txt", 1);
        auto shared = std::make_shared<const TreeFileServices>(tree);
        services = std::make_unique<ReadAheadFileServices>([shared, tap = tap]() -> std::unique_ptr<FileServices> {
            return std::make_unique<TappedLengths>(*shared, tap);
        });
        search = std::make_unique<Search>(surface, *services, &services->walker());
        surface.path = "/r/";
        surface.pattern = "*.txt";
    }
    ~LengthsArriving() override {
        tap->release(1'000);
        services->waitUntilWorkersEnd();
    }

    TreeFileServices tree;
    std::shared_ptr<LengthTap> tap = std::make_shared<LengthTap>();
    RecordingSurface surface;
    std::unique_ptr<ReadAheadFileServices> services;
    std::unique_ptr<Search> search;
};

// A folder's lines show one by one as its lengths are read: line k once
// length k is read, before length k + 1 is, not once the whole folder is.
TEST_F(LengthsArriving, EachLineShowsOnceItsLengthIsRead) {
    // The next length is released only once every line released so far
    // shows; a search that waits for more than the length of its line never
    // gets there, and is let go after some thousands of pumps.
    int pumpsSinceRelease = 0;
    bool stuck = false;
    surface.onEvents = [&](int) {
        const std::size_t shown = surface.lines.size();
        const std::size_t released = tap->releasedCount();
        EXPECT_LE(shown, released);
        if (shown == released && released < 5) {
            tap->release(released + 1);
            pumpsSinceRelease = 0;
        } else if (++pumpsSinceRelease == 2'500 && !stuck) {
            stuck = true;
            tap->release(1'000);
        }
    };
    search->startSearch();

    EXPECT_FALSE(stuck) << "a line waited for the lengths after its own";
    EXPECT_EQ(surface.lines,
              (std::vector<std::string>{"/r/f0.txt ----- 1 Bytes", "/r/f1.txt ----- 1 Bytes", "/r/f2.txt ----- 1 Bytes",
                                        "/r/f3.txt ----- 1 Bytes", "/r/f4.txt ----- 1 Bytes"}));
}

// Stop while a folder's lengths are still read: the search shows none of the
// rest and ends, and the worker reads no length after the one it was in.
TEST_F(LengthsArriving, StopWhileTheLengthsArriveShowsNoMoreAndTheWorkerReadsNoMore) {
    surface.onEvents = [&](int) {
        const std::size_t shown = surface.lines.size();
        if (shown == 2)
            search->stopSearch();
        else if (shown == tap->releasedCount())
            tap->release(shown + 1);
    };
    search->startSearch();

    EXPECT_EQ(surface.lines, (std::vector<std::string>{"/r/f0.txt ----- 1 Bytes", "/r/f1.txt ----- 1 Bytes"}));
    EXPECT_EQ(surface.messages.back(), kuaisou::testing::found(2, "2"));
    EXPECT_TRUE(surface.start);
    // The worker is let go of the length it waits for, and asks for no other.
    tap->release(1'000);
    services->waitUntilWorkersEnd();
    const std::vector<std::string> asked = tap->askedFor();
    EXPECT_LE(asked.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 2),
              (std::vector<std::string>{"/r/f0.txt", "/r/f1.txt"}));
}

// A folder that cannot be opened for want of descriptors is read again, by a
// worker alone in holding folders, and its files are listed; a folder denied
// or gone is read once and contributes nothing; a folder out of descriptors
// again is read no more. The search goes on past each.
TEST(WalkerBounds, OnlyAFolderOutOfDescriptorsIsReadAgain) {
    struct Reads {
        std::mutex mutex;
        std::map<std::string, int> count; ///< reads begun of each folder
        int reading = 0;                  ///< reads in progress
        int othersAtReread = -1;          ///< reads in progress when /r/b/ was read again
    };
    /// Fails the first `fails` reads of /r/b/ with `why`.
    class Failing : public TreeFileServices {
    public:
        Failing(const TreeFileServices &tree, std::shared_ptr<Reads> reads, ReadError why, int fails)
            : TreeFileServices(tree), reads_(std::move(reads)), why_(why), fails_(fails) {}
        FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
            if (!query.ends_with("/*"))
                return TreeFileServices::FindFirstFileA(query, data);
            const std::string folder(query.substr(0, query.size() - 1));
            int read = 0;
            {
                std::lock_guard lock(reads_->mutex);
                read = ++reads_->count[folder];
                if (folder == "/r/b/" && read == 2)
                    reads_->othersAtReread = reads_->reading;
                ++reads_->reading;
            }
            const bool fail = folder == "/r/b/" && read <= fails_;
            const FindHandle handle = fail ? kInvalidFindHandle : TreeFileServices::FindFirstFileA(query, data);
            failed_ = fail ? why_ : ReadError::Gone;
            std::lock_guard lock(reads_->mutex);
            --reads_->reading;
            return handle;
        }
        ReadError whyFindFailed() const override { return failed_; }

    private:
        std::shared_ptr<Reads> reads_;
        const ReadError why_;
        const int fails_;
        ReadError failed_ = ReadError::Gone;
    };
    const struct {
        const char *what;
        ReadError why;
        int fails;
        int reads; // of /r/b/
        bool listed;
    } cases[] = {
        {"out of descriptors once", ReadError::OutOfDescriptors, 1, 2, true},
        {"out of descriptors twice", ReadError::OutOfDescriptors, 2, 2, false},
        {"denied", ReadError::Denied, 1, 1, false},
        {"gone", ReadError::Gone, 1, 1, false},
        {"input or output", ReadError::InputOutput, 1, 1, false},
    };
    TreeFileServices tree = kuaisou::testing::treeOfThreeFolders();
    for (const char *name : {"d", "e", "f"}) {
        tree.addSubfolder("/r/", name);
        tree.addFile(std::string("/r/") + name + "/", std::string(name) + ".txt", 2);
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto reads = std::make_shared<Reads>();
        auto shared = std::make_shared<const TreeFileServices>(tree);
        ReadAheadFileServices services([shared, reads, c]() -> std::unique_ptr<FileServices> {
            return std::make_unique<Failing>(*shared, reads, c.why, c.fails);
        });
        RecordingSurface surface;
        Search search(surface, services, &services.walker());
        surface.path = "/r/";
        surface.pattern = "*.txt";
        search.startSearch();
        services.waitUntilWorkersEnd();

        std::vector<std::string> expected{"/r/top.txt ----- 1 Bytes", "/r/a/a.txt ----- 2 Bytes"};
        if (c.listed)
            expected.push_back("/r/b/b.txt ----- 2 Bytes");
        for (const char *name : {"c", "d", "e", "f"})
            expected.push_back(std::string("/r/") + name + "/" + name + ".txt ----- 2 Bytes");
        EXPECT_EQ(surface.lines, expected);
        EXPECT_EQ(reads->count["/r/b/"], c.reads);
        if (c.reads == 2) {
            EXPECT_EQ(reads->othersAtReread, 0);
        }
        for (const char *folder : {"/r/", "/r/a/", "/r/c/", "/r/d/", "/r/e/", "/r/f/"})
            EXPECT_EQ(reads->count[folder], 1) << folder;
    }
}

// A call given up while its worker hangs leaves the worker behind, and the
// next call gets a worker of its own; once the hung worker returns, in the
// middle of a search, its answer is dropped and search after search runs.
TEST(Walker, ACallGivenUpLeavesItsWorkerBehindAndItRejoinsWhenItReturns) {
    TreeFileServices tree = kuaisou::testing::treeOfThreeFolders();
    tree.addFile("/other/", "o.txt", 3);
    auto gates = std::make_shared<Gates>();
    gates->shut("/r/b/");
    ReadAheadFileServices services(gatedTree(tree, gates), {.workers = 2});
    /// While `armed`, gives a wait up once a worker is held at /r/b/;
    /// otherwise after some thousands of pumps, so that a call no worker
    /// answers fails rather than hangs.
    struct GiveUp final : WaitHook {
        explicit GiveUp(Gates &g) : gates(g) {}
        bool keepWaiting() override {
            if (armed)
                return !gates.holding("/r/b/");
            return ++pumps % 2'500 != 0;
        }
        Gates &gates;
        bool armed = false;
        int pumps = 0;
    } giveUp(*gates);
    const auto first = [&](const std::string &query) {
        FindData data;
        const FindHandle handle = services.FindFirstFileA(query, data);
        if (handle == kInvalidFindHandle)
            return std::string("none");
        services.FindClose(handle);
        return std::string(data.cFileName);
    };
    services.beginSearch(giveUp);
    // Two calls left behind, more than the walker's workers: each later call
    // still gets a worker.
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        giveUp.armed = true;
        EXPECT_EQ(first("/r/b/*"), "none");
        giveUp.armed = false;
        EXPECT_TRUE(gates->holding("/r/b/"));
        EXPECT_EQ(first("/other/*"), ".");
        EXPECT_EQ(services.fileLength("/other/o.txt"), 3);
    }
    services.endSearch();

    // The stuck workers return while the next search runs.
    RecordingSurface surface;
    Search search(surface, services, &services.walker());
    surface.onEvents = [&](int pump) {
        if (pump == 3)
            gates->open("/r/b/");
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("search " + std::to_string(round));
        surface.path = "/r";
        surface.pattern = "*.txt";
        search.startSearch();
        EXPECT_EQ(surface.lines, (std::vector<std::string>{"/r/top.txt ----- 1 Bytes", "/r/a/a.txt ----- 2 Bytes",
                                                           "/r/b/b.txt ----- 2 Bytes", "/r/c/c.txt ----- 2 Bytes"}));
        surface.onEvents = nullptr;
    }
    EXPECT_EQ(first("/other/*"), ".");
    EXPECT_EQ(gates->read(&Gates::windowThreadReads), std::vector<std::string>{});
    services.waitUntilWorkersEnd();
}

#ifdef __linux__
// Every worker runs kWorkerNice behind the thread that made the services (the
// window's), also a worker that another worker made.
TEST(Walker, WorkersRunBehindTheWindowsThread) {
    class NiceRecording : public TreeFileServices {
    public:
        NiceRecording(const TreeFileServices &tree, std::mutex &mutex, std::set<int> &nice)
            : TreeFileServices(tree), mutex_(mutex), nice_(nice) {}
        FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
            const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
            {
                const std::lock_guard lock(mutex_);
                nice_.insert(nice);
            }
            return TreeFileServices::FindFirstFileA(query, data);
        }

    private:
        std::mutex &mutex_;
        std::set<int> &nice_;
    };
    TreeFileServices tree;
    addFoldersWithASubfolder(tree, "d", 64, "f.txt", "e", "g.txt");
    std::mutex mutex;
    std::set<int> nice;
    {
        ReadAheadFileServices services([&] { return std::make_unique<NiceRecording>(tree, mutex, nice); });
        recordedSearch(services, "/r/", "*.txt");
        services.waitUntilWorkersEnd();
    }
    const int window = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    const std::lock_guard lock(mutex);
    EXPECT_EQ(nice, (std::set<int>{std::min(window + Walker::kWorkerNice, 19)}));
}
#endif

} // namespace
