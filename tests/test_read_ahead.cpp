// The read-ahead services (platform/read_ahead.h): the search shows exactly
// what it shows on the backend alone, the window keeps pumping while a
// folder hangs, Stop ends a search whose worker is stuck, and the reads stay
// within their bounds.

#include "platform/read_ahead.h"
#include "search/recursive_search.h"
#include "tests/support/fake_file_services.h"
#include "tests/support/gated_file_services.h"
#include "tests/support/recording_surface.h"
#include "tests/support/search_texts.h"
#include "tests/support/temporary_folder.h"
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
using kuaisou::testing::AskingFileServices;
using kuaisou::testing::CheckingFileServices;
using kuaisou::testing::gatedTree;
using kuaisou::testing::Gates;
using kuaisou::testing::progress;
using kuaisou::testing::RecordingSurface;
using kuaisou::testing::TreeFileServices;

namespace {

/// What the user sees and what the search asked of the services, in order:
/// the window's record without its event pumps (a wait for a worker adds
/// pumps of its own), with the enumeration calls woven in.
std::vector<std::string> withoutPumps(const std::vector<std::string> &log) {
    std::vector<std::string> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out), [](const std::string &e) { return e != "events"; });
    return out;
}

/// The record without the steps through a folder's subfolder pass (the
/// first enumeration after its caption): the read-ahead services serve that
/// pass with the folder's subfolders alone. Which folders it gave, and in
/// which order, shows in the captions of the folders entered.
std::vector<std::string> withoutSubfolderSteps(const std::vector<std::string> &log) {
    std::vector<std::string> out;
    enum { Elsewhere, CaptionShown, InSubfolderPass } where = Elsewhere;
    for (const std::string &e : log) {
        if (e.starts_with("caption:"))
            where = CaptionShown;
        else if (e.starts_with("find:"))
            where = where == CaptionShown ? InSubfolderPass : Elsewhere;
        else if (e == "close")
            where = Elsewhere;
        else if (e == "next" && where == InSubfolderPass)
            continue;
        out.push_back(e);
    }
    return out;
}

/// Runs one search of `pathBox` for `patternBox` on `files`; the window's
/// record with the services' calls woven in, and the lengths asked for.
std::vector<std::string> recordedSearch(FileServices &files, const std::string &pathBox,
                                        const std::string &patternBox) {
    RecordingSurface surface;
    CheckingFileServices checked(files, &surface.log);
    Search search(surface, checked);
    surface.path = pathBox;
    surface.pattern = patternBox;
    search.startSearch();
    EXPECT_TRUE(checked.open.empty());
    EXPECT_EQ(checked.misuse, std::vector<std::string>{});
    return withoutPumps(surface.log);
}

/// Every find record an enumeration of `query` gives: its head byte for
/// byte, then its names. `subfoldersOnly`: the records a walk's subfolder
/// pass is served, the pass's first entry and its subfolders.
std::vector<std::string> findRecords(FileServices &files, const std::string &query, bool subfoldersOnly = false) {
    std::vector<std::string> out;
    FindData data;
    const FindHandle handle = files.FindFirstFileA(query, data);
    if (handle == kInvalidFindHandle)
        return out;
    do {
        if (subfoldersOnly && !out.empty() &&
            ((data.dwFileAttributes & kAttributeDirectory) == 0 || data.cFileName[0] == '.'))
            continue;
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
    kuaisou::testing::TemporaryFolder folder_{"kuaisou-read-ahead"};
};

// The same searches, on the same tree, with and without the read-ahead
// services, and with them held to their tightest bounds: every caption,
// line, selection, message and enumeration call comes in the same order.
TEST(ReadAhead, SearchShowsExactlyWhatTheBackendAloneShows) {
    DiskTree tree;
    // Mixed case (the order is case-insensitive), hidden names, folders that
    // match the pattern, empty folders, several levels, many siblings.
    for (const char *name : {"b.txt", "A.TXT", ".hidden.txt", "c.log", " lead.txt"})
        tree.file(name, std::string_view(name).size());
    for (int i = 0; i < 12; ++i) {
        const std::string sub = "s" + std::to_string(i % 3) + "x" + std::to_string(i) + "/";
        tree.file(sub + "f" + std::to_string(i) + ".txt", static_cast<std::size_t>(i * 100));
        tree.file(sub + "deep/er/z.txt", 3);
        tree.folder(sub + "empty.txt");
    }
    tree.file(".hid/in.txt", 1);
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
        {root + " " + missing + " " + root, "?.txt"},
        {tree.at("s1x1").string(), "deep"},
        // A pattern that names a folder of its own.
        {root, std::string("er") + separator + "*.txt"},
    };
    const ReadAheadBounds boundsCases[] = {{}, {1, 1, 2, 16}};
    for (const auto &bounds : boundsCases) {
        ReadAheadFileServices readAhead([] { return makePlatformFileServices(); }, bounds);
        for (const auto &s : searches) {
            SCOPED_TRACE(s.path + " for " + s.pattern + ", ahead " + std::to_string(bounds.folders));
            const std::vector<std::string> alone = recordedSearch(*disk, s.path, s.pattern);
            EXPECT_EQ(withoutSubfolderSteps(recordedSearch(readAhead, s.path, s.pattern)),
                      withoutSubfolderSteps(alone));
            // Outside a search: a call the services answer alone, on a worker.
            FindData data;
            const FindHandle handle = readAhead.FindFirstFileA(root + "*.txt", data);
            ASSERT_NE(handle, kInvalidFindHandle);
            EXPECT_STREQ(data.cFileName, " lead.txt");
            readAhead.FindClose(handle);
            EXPECT_EQ(readAhead.fileLength(root + "b.txt"), 5);
        }
        // In a walk, a folder's subfolder pass is served its first entry and
        // its subfolders, as the backend gives them in a walk of its own.
        struct GoOn final : WaitHook {
            bool keepWaiting() override { return true; }
        } hook;
        readAhead.beginSearch(hook);
        readAhead.beginRoot(root, "*.txt");
        disk->beginSearch(hook);
        disk->beginRoot(root, "*.txt");
        const std::vector<std::string> subfolderPass = findRecords(*disk, root + "*", true);
        EXPECT_GT(subfolderPass.size(), 12u);
        EXPECT_LT(subfolderPass.size(), findRecords(*disk, root + "*").size());
        disk->endSearch();
        EXPECT_EQ(findRecords(readAhead, root + "*"), subfolderPass);
        readAhead.endSearch();
        readAhead.waitUntilWorkersEnd();
    }
}

// The window's thread is served from what the workers read: a search asks
// for every folder's subfolder pass and match pass once, and for each file's
// length twice, and the backends read each of them exactly once.
TEST(ReadAhead, TheBackendsReadEachPassAndEachLengthOnce) {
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
    };
    /// A backend over the tree that notes every read it is asked for.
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
        }
        std::shared_ptr<Calls> calls_;
    };

    for (const ReadAheadBounds &bounds : {ReadAheadBounds{}, ReadAheadBounds{1, 1, 2, 16}}) {
        SCOPED_TRACE("ahead " + std::to_string(bounds.folders));
        auto calls = std::make_shared<Calls>();
        ReadAheadFileServices services([&tree, calls] { return std::make_unique<Noting>(tree, calls); }, bounds);
        RecordingSurface surface;
        Search search(surface, services);
        surface.path = "/r/";
        surface.pattern = "*.txt";
        search.startSearch();
        services.waitUntilWorkersEnd();

        EXPECT_EQ(surface.lines.size(), 2u + 6u * 4u);
        std::vector<std::string> made = calls->made;
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, expected);
    }
}

// The window's thread takes the folders read after the one it asks for at
// once, and serves the next of them without the lock when the search goes on
// to it: only then. A query the walk does not expect next, made while such
// folders wait to be served, is the backend's to answer.
TEST(ReadAhead, AQueryTheWalkDoesNotExpectIsTheBackendsToAnswer) {
    TreeFileServices tree;
    tree.addFile("/r/", "a.txt", 1);
    for (const char *sub : {"s0", "s1", "s2"}) {
        tree.addSubfolder("/r/", sub);
        tree.addFile(std::string("/r/") + sub + "/", "x.txt", 2);
        tree.addFile(std::string("/r/") + sub + "/", "other.log", 3);
    }
    struct Reads {
        std::mutex mutex;
        std::condition_variable done;
        int matchPasses = 0;
    };
    /// A backend over the tree that counts the match passes it reads.
    class Counting : public TreeFileServices {
    public:
        Counting(const TreeFileServices &tree, std::shared_ptr<Reads> reads)
            : TreeFileServices(tree), reads_(std::move(reads)) {}
        FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
            const FindHandle handle = TreeFileServices::FindFirstFileA(query, data);
            if (query.ends_with("*.txt")) {
                std::lock_guard lock(reads_->mutex);
                ++reads_->matchPasses;
                reads_->done.notify_all();
            }
            return handle;
        }

    private:
        std::shared_ptr<Reads> reads_;
    };
    struct GoOn final : WaitHook {
        bool keepWaiting() override { return true; }
    } hook;
    auto reads = std::make_shared<Reads>();
    ReadAheadFileServices services([&tree, reads] { return std::make_unique<Counting>(tree, reads); });
    services.beginSearch(hook);
    services.beginRoot("/r/", "*.txt");
    {
        // Every folder of the walk is read before the search asks for any.
        std::unique_lock lock(reads->mutex);
        reads->done.wait(lock, [&] { return reads->matchPasses == 4; });
    }
    const auto first = [&](const std::string &query) {
        FindData data;
        const FindHandle handle = services.FindFirstFileA(query, data);
        if (handle == kInvalidFindHandle)
            return std::string("none");
        services.FindClose(handle);
        return std::string(data.cFileName);
    };
    EXPECT_EQ(first("/r/*"), ".");
    EXPECT_EQ(first("/r/*.txt"), "a.txt");
    EXPECT_EQ(first("/r/s0/*.log"), "other.log");
    EXPECT_EQ(first("/r/s1/*"), ".");
    EXPECT_EQ(first("/r/s1/*.txt"), "x.txt");
    EXPECT_EQ(first("/r/s2/*.log"), "other.log");
    services.endSearch();
    services.waitUntilWorkersEnd();
}

// A find record reaches the window's thread as the backend filled it, every
// field: the times, sizes and short names a Windows file system gives, also
// in a pass whose first entries hold nothing but their attributes.
TEST(ReadAhead, AFindRecordIsServedAsTheBackendFilledIt) {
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
    struct GoOn final : WaitHook {
        bool keepWaiting() override { return true; }
    } hook;
    // Outside a search (a call by itself), and in a walk (from a folder's answer).
    EXPECT_EQ(findRecords(services, "/r/*.txt"), findRecords(alone, "/r/*.txt"));
    services.beginSearch(hook);
    services.beginRoot("/r/", "*.txt");
    const std::vector<std::string> subfolderPass = findRecords(alone, "/r/*", true);
    ASSERT_EQ(subfolderPass.size(), 4u); // "a.txt", then the three subfolders
    EXPECT_EQ(findRecords(services, "/r/*"), subfolderPass);
    EXPECT_EQ(findRecords(services, "/r/*.txt"), findRecords(alone, "/r/*.txt"));
    services.endSearch();
    services.waitUntilWorkersEnd();
}

/// The read-ahead services over an in-memory tree whose folders can be held
/// shut, driving the search with a recording window.
class HungFolder : public ::testing::Test {
protected:
    HungFolder() { tree.addFile("/other/", "o.txt", 3); }
    ~HungFolder() override {
        gates->openAll();
        services->waitUntilWorkersEnd();
    }

    void start(ReadAheadBounds bounds = {}) {
        services = std::make_unique<ReadAheadFileServices>(gatedTree(tree, gates), bounds);
        asking = std::make_unique<AskingFileServices>(*services, *gates);
        search = std::make_unique<Search>(surface, *asking);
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
    std::unique_ptr<AskingFileServices> asking;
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
    EXPECT_EQ(surface.messages.back(), "搜索完成,共查找到 2 个文件\r\n\n总占空间: 3 Bytes");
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
// known yet), in the walk's order, and no further than the bounds allow.
// The folder bound is a place in the walk: a sibling's subfolder, known only
// once the sibling is read, goes in before later siblings and is read before
// them, so none of the first folders of the walk is left unread while one
// further on is read; a later sibling whose read began before it may end up
// beyond the bound, one for each read in flight.
TEST(ReadAheadBounds, ReadsAheadInTheWalksOrderNoFurtherThanItsBounds) {
    const struct {
        const char *what;
        ReadAheadBounds bounds;
        std::size_t ahead; // the first folders of the walk all read once the workers have stopped
    } cases[] = {
        {"by folders", {4, 1u << 20, 3, 16}, 4},
        {"by bytes: one folder's answer fills them", {64, 1, 2, 16}, 1},
        {"by workers: two of them leave one to read ahead", {64, 1u << 20, 2, 16}, 64},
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
        AskingFileServices asking(services, *gates);
        RecordingSurface surface;
        Search search(surface, asking);
        // Held until the workers have read as far ahead as the bounds let
        // them, and for some pumps more, in which they must read nothing.
        int pumpsAfter = 0;
        std::vector<std::string> reads; // the reads begun while the folder hung
        surface.onEvents = [&](int pump) {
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
        // No hole: the first folders of the walk up to the bound are all read,
        // and beyond it at most one folder for each other read in flight, and
        // one for the search's folder, read before the search came to it.
        for (std::size_t i = 0; i < c.ahead; ++i)
            EXPECT_TRUE(wasRead(walk[i])) << walk[i] << " is within the bound and was not read";
        EXPECT_GE(inWalk, c.ahead);
        EXPECT_LE(inWalk, c.ahead + c.bounds.workers - 1);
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
// the walk and is read at once, while the search still waits. Counting the
// folders read ahead, rather than bounding their place in the walk, left it
// unread until the search came to it: on a warm disk the window's thread
// then waited for nearly every folder.
TEST(ReadAheadBounds, ASubfolderKnownLateIsReadBeforeTheFoldersFurtherOn) {
    TreeFileServices tree;
    addFoldersWithASubfolder(tree, "s10", 10, "x.txt", "in", "y.txt");
    auto gates = std::make_shared<Gates>();
    gates->shut("/r/s100/"); // the search waits here
    gates->shut("/r/s101/"); // read ahead, but ends late
    ReadAheadFileServices services(gatedTree(tree, gates), {4, 1u << 20, 3, 16});
    AskingFileServices asking(services, *gates);
    RecordingSurface surface;
    Search search(surface, asking);
    const auto wasRead = [&](const std::string &folder) {
        const std::vector<std::string> reads = gates->read(&Gates::reads);
        return std::find(reads.begin(), reads.end(), folder) != reads.end();
    };
    // /r/s101/ held, and the folders after it read as far as the bound lets
    // the workers (s102, its subfolder, s103); then /r/s101/ answers.
    bool lateRead = false;
    int pumpsAfter = 0;
    int pumpsLate = 0;
    surface.onEvents = [&](int pump) {
        if (!gates->holding("/r/s100/"))
            return;
        if (gates->holding("/r/s101/")) {
            if ((wasRead("/r/s103/") && ++pumpsAfter == 25) || pump > 5'000)
                gates->open("/r/s101/");
            return;
        }
        lateRead = wasRead("/r/s101/in/");
        if (lateRead || ++pumpsLate > 500)
            gates->open("/r/s100/");
    };
    surface.path = "/r/";
    surface.pattern = "*.txt";
    search.startSearch();

    EXPECT_TRUE(lateRead) << "/r/s101/in/ was not read while the search waited";
    EXPECT_EQ(surface.lines.size(), 20u);
    services.waitUntilWorkersEnd();
}

// The enumeration handles of the backend and of the services over it: a
// closed handle enumerates and closes no more, whatever else is open, and
// its place serves the next enumeration.
TEST(ReadAhead, AClosedHandleIsClosedForGoodAndOthersGoOn) {
    DiskTree tree;
    tree.file("a.txt", 1);
    tree.file("b.txt", 2);
    const std::unique_ptr<FileServices> disk = makePlatformFileServices();
    ReadAheadFileServices readAhead([] { return makePlatformFileServices(); });
    for (FileServices *files : {disk.get(), static_cast<FileServices *>(&readAhead)}) {
        SCOPED_TRACE(files == disk.get() ? "backend" : "read-ahead services");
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

/// Descriptors, as a tree in memory spends them: a backend holds one for
/// each level of the folder it opened last, until endSearch; a folder whose
/// levels would take what all backends hold past the limit cannot be opened,
/// as a folder cannot under a low descriptor limit.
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
            !budget_->take(this, static_cast<std::size_t>(std::count(query.begin(), query.end(), '/'))))
            return kInvalidFindHandle;
        return TreeFileServices::FindFirstFileA(query, data);
    }
    void endSearch() override { budget_->release(this); }

private:
    std::shared_ptr<DescriptorBudget> budget_;
};

// Under a descriptor limit that two deep folders' paths exceed, a folder a
// worker could not open while others held folders is read again by a worker
// alone, and no other worker begins a read meanwhile and takes what it
// needs: every folder is listed, search after search.
TEST(ReadAheadBounds, AFolderReadAgainAloneIsListedWhateverTheOtherWorkersRead) {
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
    const std::vector<std::string> alone = withoutSubfolderSteps(recordedSearch(tree, "/r/", "*.txt"));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("search " + std::to_string(round));
        auto budget = std::make_shared<DescriptorBudget>(40);
        auto shared = std::make_shared<const TreeFileServices>(tree);
        ReadAheadFileServices services([shared, budget]() -> std::unique_ptr<FileServices> {
            return std::make_unique<BudgetTreeFileServices>(*shared, budget);
        });
        EXPECT_EQ(withoutSubfolderSteps(recordedSearch(services, "/r/", "*.txt")), alone);
        services.waitUntilWorkersEnd();
    }
}

#ifdef __linux__
// Every worker runs kWorkerNice behind the thread that made the services (the
// window's), also a worker that another worker made.
TEST(ReadAhead, WorkersRunBehindTheWindowsThread) {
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
    // The home backend is made on this thread, the workers' on theirs.
    EXPECT_EQ(nice, (std::set<int>{std::min(window + ReadAheadFileServices::kWorkerNice, 19)}));
}
#endif

} // namespace
