// The POSIX file services: enumeration, lengths, drives, locale, the program
// folder and opening a file with the desktop's handler.

#include "app/main_window.h"
#include "names/wildcard.h"
#include "platform/posix/file_services_posix.h"
#include "platform/posix/folder_cache_posix.h"
#include "platform/posix/mount_table.h"
#include "search/recursive_search.h"
#include "search/texts.h"
#include "tests/support/fake_file_services.h"
#include "tests/support/listed_entries.h"
#include "tests/support/recording_surface.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/working_folder.h"
#include "tests/support/written_lines.h"
#include "walk/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kuaisou;
namespace fs = std::filesystem;

namespace {

using kuaisou::testing::Entry;

class PosixFileServices : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }

    void makeFile(const std::string &relative, std::int64_t length = 0) {
        fs::create_directories(fs::path(root + relative).parent_path());
        const int fd = ::open((root + relative).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << relative;
        EXPECT_EQ(ftruncate(fd, length), 0);
        ::close(fd);
    }

    std::vector<Entry> list(const std::string &query) { return kuaisou::testing::listEntries(*files, query); }

    kuaisou::testing::TemporaryFolder folder{"kuaisou-files"};
    std::string root = folder.path();
    std::unique_ptr<FileServices> files = makePlatformFileServices();
};

TEST_F(PosixFileServices, EnumeratesDotsFirstThenByCaseInsensitiveName) {
    makeFile("b.txt");
    makeFile("A.txt");
    makeFile("a.txt");
    makeFile("C.doc");
    makeFile(".hidden");
    fs::create_directory(root + "Sub");
    fs::create_symlink("Sub", root + "link");
    fs::create_symlink("C.doc", root + "doclink");

    EXPECT_EQ(list(root + "*"), (std::vector<Entry>{{".", true},
                                                    {"..", true},
                                                    {".hidden", false},
                                                    {"A.txt", false},
                                                    {"a.txt", false},
                                                    {"b.txt", false},
                                                    {"C.doc", false},
                                                    {"doclink", false}, // a link to a file is a file
                                                    {"Sub", true}}));   // a link to a folder is left out
    EXPECT_EQ(list(root + "*.TXT"), (std::vector<Entry>{{"A.txt", false}, {"a.txt", false}, {"b.txt", false}}));
    // Each query is matched with its own pattern, though the last one is kept compiled.
    EXPECT_EQ(list(root + "*.doc"), (std::vector<Entry>{{"C.doc", false}}));
    EXPECT_EQ(list(root + "*.TXT").size(), 3u);
}

TEST_F(PosixFileServices, NamesAlikeInTheirFirstCharactersComeInOrderInASmallFolder) {
    // A small folder is put in order in one go, a big one an entry at a time
    // (AFolderOfManyEntriesComesInOrderWhateverThePattern): both must order
    // names that tie in their first eight characters by the rest, by case
    // beyond ASCII, and names equal but for case by their bytes.
    std::vector<std::string> names = {
        "longname-b",     "LONGNAME-a",       "longname-A",   "LongName",   "longnam",   "LONGNAMEI", "longname\u0131",
        "longname\u00e9", "LONGNAME\u00c9-z", "longname\xff", "LONGNAME-A", "longnamez", "longname_"};
    for (const std::string &name : names)
        makeFile(name);
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return compareNames(a, b) < 0; });
    std::vector<Entry> expected{{".", true}, {"..", true}};
    for (const std::string &name : names)
        expected.push_back({name, false});
    EXPECT_EQ(list(root + "*"), expected);
}

TEST_F(PosixFileServices, AMatchPassSeesTheFolderAsItIsNow) {
    makeFile("a.txt");
    makeFile("b.doc");
    // The listing of one pass serves the next pass of the same folder...
    EXPECT_EQ(list(root + "*").size(), 4u);
    EXPECT_EQ(list(root + "*.txt"), (std::vector<Entry>{{"a.txt", false}}));
    // ...but never once the folder has changed in between.
    EXPECT_EQ(list(root + "*").size(), 4u);
    makeFile("c.txt");
    EXPECT_EQ(list(root + "*.txt"), (std::vector<Entry>{{"a.txt", false}, {"c.txt", false}}));
    EXPECT_EQ(list(root + "*").size(), 5u);
    fs::remove(root + "a.txt");
    EXPECT_EQ(list(root + "*.txt"), (std::vector<Entry>{{"c.txt", false}}));
}

// A folder of a walk read at once gives what its two queries and its files'
// lengths give, in their order: every entry, which of them the pattern
// matches, then the length of each entry the reader asked for. A folder that
// cannot be read says why.
TEST_F(PosixFileServices, AFolderReadAtOnceGivesWhatItsQueriesAndLengthsGive) {
    makeFile("a.txt", 3);
    makeFile(".hidden.txt", 4);
    makeFile("b.doc", 5);
    makeFile("Sub.txt/in.txt", 6);
    fs::create_symlink("a.txt", root + "fileLink.txt");
    fs::create_symlink("Sub.txt", root + "folderLink.txt");
    fs::create_symlink("gone", root + "broken.txt");
    // Asks for the length of every visible file the pattern matches.
    struct Recorder final : WalkFolderSink {
        std::vector<std::string> events;
        bool entry(std::uint32_t attributes, std::string_view name, unsigned roles) override {
            const bool folder = (attributes & kAttributeDirectory) != 0;
            const bool matches = (roles & kEntryMatches) != 0;
            events.push_back(std::string(name) + (folder ? "/" : "") + (matches ? " *" : ""));
            return matches && !folder && !name.starts_with('.');
        }
        void listed() override { events.push_back("listed"); }
        bool length(Expected<std::int64_t> length) override {
            events.push_back(length.ok() ? std::to_string(length.value()) : "no length");
            return true;
        }
    };
    const std::string pattern = "*.txt";
    std::vector<std::string> expected, lengths;
    const std::vector<Entry> matches = list(root + pattern);
    for (const Entry &entry : list(root + "*")) {
        const bool matched = std::find(matches.begin(), matches.end(), entry) != matches.end();
        expected.push_back(entry.name + (entry.folder ? "/" : "") + (matched ? " *" : ""));
        if (matched && !entry.folder && !entry.name.starts_with('.')) {
            const std::optional<std::int64_t> length = files->fileLength(root + entry.name);
            lengths.push_back(length ? std::to_string(*length) : "no length");
        }
    }
    expected.push_back("listed");
    expected.insert(expected.end(), lengths.begin(), lengths.end());
    ASSERT_EQ(expected, (std::vector<std::string>{"./", "../", ".hidden.txt *", "a.txt *", "b.doc", "broken.txt *",
                                                  "fileLink.txt *", "Sub.txt/ *", "listed", "3", "no length", "3"}));
    files->beginRoot(root, pattern);
    Recorder read;
    const std::optional<Expected<void>> done = files->readWalkFolder(root, pattern, read);
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->ok());
    EXPECT_EQ(read.events, expected);

    // A folder that cannot be opened gives nothing and says why; a pattern
    // that names a folder of its own is left to the queries.
    Recorder none;
    const std::optional<Expected<void>> missing = files->readWalkFolder(root + "missing/", pattern, none);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->ok());
    EXPECT_EQ(missing->error(), ReadError::Gone);
    EXPECT_EQ(files->readWalkFolder(root, "Sub.txt/*", none).has_value(), false);
    EXPECT_EQ(none.events, std::vector<std::string>{});
    files->endSearch();
}

// What the services keep between two calls is held where the folders are
// reached: the listing a subfolder pass leaves serves the next query only,
// and only when that query is of the same folder and the folder is
// unchanged. Whatever comes between, what was left is gone after the next
// call (nothing else holds it, nor its folder's descriptor), and it never
// answers a call about another folder.
TEST_F(PosixFileServices, ALeftListingServesOnlyTheNextQueryOfTheSameUnchangedFolder) {
    makeFile("a.txt", 3);
    makeFile("sub/b.txt");
    // Left alone for a while, as most folders are, so that its listing may serve twice.
    const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root.c_str(), longAgo, 0), 0);
    const auto names = [](Listing &listing) {
        std::vector<std::string> names;
        for (std::size_t i = 0; const Listing::Entry *entry = listing.at(i); ++i)
            names.emplace_back(listing.name(*entry));
        return names;
    };
    const std::vector<std::string> before{".", "..", "a.txt", "sub"};
    const std::string parent = fs::path(root).parent_path().parent_path().string() + "/";
    struct Case {
        const char *what;
        std::function<void(FolderCache &, const Listing *left)> between;
        bool served;
        std::vector<std::string> listed; // what the next query of the folder lists
        bool goneAtOnce = false;         // the call between lets go of the folders, and of what was left
    };
    const auto query = [](const std::string &path) {
        return [path](FolderCache &cache, const Listing *left) {
            const FolderCache::Found found = cache.listing(path);
            ASSERT_NE(found.listing, nullptr);
            EXPECT_NE(found.listing.get(), left) << "served to a query of another folder";
        };
    };
    const Case cases[] = {
        {"nothing", {}, true, before},
        {"a query of a subfolder", query(root + "sub/"), false, before},
        {"a query of the parent", query(parent), false, before},
        {"a length in the folder",
         [&](FolderCache &cache, const Listing *) { EXPECT_EQ(cache.length(root + "a.txt"), 3); }, false, before},
        {"the folders let go", [](FolderCache &cache, const Listing *) { cache.release(); }, false, before, true},
        {"a walk begun", [&](FolderCache &cache, const Listing *) { cache.beginWalk(root); }, false, before, true},
        {"the walk ended", [](FolderCache &cache, const Listing *) { cache.endWalk(); }, false, before, true},
        {"a file added",
         [&](FolderCache &, const Listing *) { makeFile("c.txt"); },
         false,
         {".", "..", "a.txt", "c.txt", "sub"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root + "c.txt");
        ASSERT_EQ(utimensat(AT_FDCWD, root.c_str(), longAgo, 0), 0);
        FolderCache cache;
        FolderCache::Found first = cache.listing(root);
        ASSERT_NE(first.listing, nullptr);
        EXPECT_TRUE(first.firstQuery);
        EXPECT_EQ(names(*first.listing), before);
        const std::weak_ptr<Listing> left = first.listing;
        const Listing *leftListing = first.listing.get();
        cache.leave(std::move(first.listing));
        if (c.between)
            c.between(cache, leftListing);
        if (c.goneAtOnce) {
            EXPECT_TRUE(left.expired()) << "what was left holds its folder open";
        }
        FolderCache::Found next = cache.listing(root);
        ASSERT_NE(next.listing, nullptr);
        EXPECT_EQ(next.listing.get() == leftListing, c.served);
        EXPECT_EQ(left.expired(), !c.served) << "what was left outlives the next call";
        EXPECT_EQ(names(*next.listing), c.listed);
        // Served once at most.
        EXPECT_NE(cache.listing(root).listing, next.listing);
    }

    // A listing left after the services went on to another folder is dropped at once.
    FolderCache cache;
    FolderCache::Found first = cache.listing(root);
    const std::weak_ptr<Listing> left = first.listing;
    ASSERT_NE(cache.listing(root + "sub/").listing, nullptr);
    cache.leave(std::move(first.listing));
    EXPECT_TRUE(left.expired());
}

TEST_F(PosixFileServices, NothingToEnumerateGivesTheInvalidHandle) {
    makeFile("a.txt");
    FindData data;
    for (const std::string &query : {root + "*.doc", root + "missing/*", root + "a.txt/*", root}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(files->FindFirstFileA(query, data), kInvalidFindHandle);
    }
}

TEST_F(PosixFileServices, HandlesThatAreNotOpenAreRefused) {
    FindData data;
    for (FindHandle handle : {kInvalidFindHandle, FindHandle{0}, FindHandle{7}, FindHandle{-2}}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(files->FindClose(handle), 0);
        EXPECT_EQ(files->FindNextFileA(handle, data), 0);
    }
}

TEST_F(PosixFileServices, APatternWithASeparatorSearchesTheFolderItNames) {
    makeFile("sub/x.txt");
    makeFile("sub/y.doc");
    makeFile("z.txt");
    EXPECT_EQ(list(root + "sub/*.txt"), (std::vector<Entry>{{"x.txt", false}}));
}

TEST_F(PosixFileServices, NamesThatAreNotUtf8ComeBackUnchanged) {
    makeFile("\xff\xfe.bin", 3);
    makeFile("a\x80.bin", 4);
    makeFile("plain.bin", 5);
    EXPECT_EQ(list(root + "*.bin"),
              (std::vector<Entry>{{"a\x80.bin", false}, {"plain.bin", false}, {"\xff\xfe.bin", false}}));
    EXPECT_EQ(files->fileLength(root + "\xff\xfe.bin"), 3);
}

TEST_F(PosixFileServices, FileLengthIsSixtyFourBitAndNothingWhenUnreadable) {
    makeFile("big", std::int64_t{5} << 30);
    makeFile("empty");
    fs::create_symlink("big", root + "link");
    fs::create_symlink("nowhere", root + "dangling");
    EXPECT_EQ(files->fileLength(root + "big"), std::int64_t{5} << 30);
    EXPECT_EQ(files->fileLength(root + "empty"), 0);
    EXPECT_EQ(files->fileLength(root + "link"), std::int64_t{5} << 30);
    EXPECT_EQ(files->fileLength(root + "dangling"), std::nullopt);
    EXPECT_EQ(files->fileLength(root + "missing"), std::nullopt);
}

// The search asks for a length twice in a row; the services may answer the
// repeat from memory, but a length asked for again after any other call is
// the file's length now.
TEST_F(PosixFileServices, ALengthIsReadAfreshOnceAnotherCallCameBetween) {
    makeFile("a.tmp", 5);
    makeFile("b.tmp", 6);
    EXPECT_EQ(files->fileLength(root + "a.tmp"), 5);
    makeFile("a.tmp", 7);
    EXPECT_EQ(files->fileLength(root + "b.tmp"), 6);
    EXPECT_EQ(files->fileLength(root + "a.tmp"), 7);
    makeFile("a.tmp", 8);
    EXPECT_EQ(list(root + "a.tmp").size(), 1u);
    EXPECT_EQ(files->fileLength(root + "a.tmp"), 8);
}

TEST_F(PosixFileServices, AFolderHasNoLength) {
    makeFile("a.tmp", 5);
    fs::create_directory(root + "sub");
    fs::create_symlink("sub", root + "folderlink");
    EXPECT_EQ(files->fileLength(root + "sub"), std::nullopt);
    EXPECT_EQ(files->fileLength(root + "sub/"), std::nullopt);
    EXPECT_EQ(files->fileLength(root + "folderlink"), std::nullopt);
    EXPECT_EQ(files->fileLength(root + "."), std::nullopt);

    // A file replaced by a folder between the walk and the length query.
    FindData data;
    const FindHandle handle = files->FindFirstFileA(root + "*.tmp", data);
    ASSERT_NE(handle, kInvalidFindHandle);
    EXPECT_STREQ(data.cFileName, "a.tmp");
    fs::remove(root + "a.tmp");
    fs::create_directory(root + "a.tmp");
    EXPECT_EQ(files->fileLength(root + "a.tmp"), std::nullopt);
    files->FindClose(handle);
}

// A file replaced by a folder between a folder's listing and its length has
// no length: a folder has none (docs/decisions.md, D11).
TEST_F(PosixFileServices, AFileThatBecomesAFolderIsListedWithoutASize) {
    makeFile("a.tmp", 5);
    struct Replacing final : WalkFolderSink {
        std::string root;
        std::vector<std::string> lengths;
        bool entry(std::uint32_t attributes, std::string_view name, unsigned roles) override {
            return (roles & kEntryMatches) != 0 && (attributes & kAttributeDirectory) == 0 && name == "a.tmp";
        }
        void listed() override {
            fs::remove(root + "a.tmp");
            fs::create_directory(root + "a.tmp");
        }
        bool length(Expected<std::int64_t> length) override {
            lengths.push_back(length.ok() ? std::to_string(length.value()) : "no length");
            return true;
        }
    } replacing;
    replacing.root = root;
    files->beginRoot(root, "*.tmp");
    ASSERT_TRUE(files->readWalkFolder(root, "*.tmp", replacing).has_value());
    EXPECT_EQ(replacing.lengths, std::vector<std::string>{"no length"});
    files->endSearch();
}

TEST_F(PosixFileServices, AFolderOfManyEntriesComesInOrderWhateverThePattern) {
    // Enough names to be read over more than one request on a slow machine,
    // among them names equal but for case, names that are no UTF-8 and
    // characters whose upper case is ASCII.
    constexpr int kFiles = 20'000;
    const char *const kPieces[] = {"a",    "A",      "b", "\u0131", "I", "\u00e9", "\u00c9",
                                   "\xff", "\u6587", ".", " ",      "_", "s",      "\u017f"};
    std::uint64_t state = 1;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        std::string name;
        const int length = 1 + static_cast<int>((state = state * 6364136223846793005ULL + 1) >> 60) % 6;
        for (int k = 0; k < length; ++k)
            name += kPieces[((state = state * 6364136223846793005ULL + 1) >> 33) % std::size(kPieces)];
        name += i % 5 == 0 ? ".tmp" : ".txt";
        if (name.front() != '.' && name.front() != ' ' && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        if (names.size() % 512 == 0)
            std::sort(names.begin(), names.end());
    }
    const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (const std::string &name : names)
        ::close(::openat(folder, name.c_str(), O_CREAT | O_WRONLY, 0644));
    ::mkdirat(folder, "Sub", 0755);
    ::close(folder);
    names.push_back("Sub");

    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return compareNames(a, b) < 0; });
    std::vector<Entry> every{{".", true}, {"..", true}}, tmp;
    for (const std::string &name : names) {
        every.push_back({name, name == "Sub"});
        if (name.ends_with(".tmp"))
            tmp.push_back({name, false});
    }
    EXPECT_EQ(list(root + "*"), every);
    EXPECT_EQ(list(root + "*.tmp"), tmp);

    // Two enumerations of the folder taken turn about each keep their order.
    FindData a, b;
    const FindHandle all = files->FindFirstFileA(root + "*", a);
    const FindHandle some = files->FindFirstFileA(root + "*.tmp", b);
    std::vector<Entry> allSeen{{a.cFileName, (a.dwFileAttributes & kAttributeDirectory) != 0}};
    std::vector<Entry> someSeen{{b.cFileName, false}};
    bool moreAll = true, moreSome = true;
    while (moreAll || moreSome) {
        if (moreAll && (moreAll = files->FindNextFileA(all, a) != 0))
            allSeen.push_back({a.cFileName, (a.dwFileAttributes & kAttributeDirectory) != 0});
        if (moreSome && (moreSome = files->FindNextFileA(some, b) != 0))
            someSeen.push_back({b.cFileName, false});
    }
    files->FindClose(all);
    files->FindClose(some);
    EXPECT_EQ(allSeen, every);
    EXPECT_EQ(someSeen, tmp);
}

// A costly pattern over a big folder whose names it almost never matches: no
// enumeration call may spend more than a pause's budget of steps, plus one
// name's, on names before it hands something out, so the search can pump
// between any two calls. What it hands out are the matching names, in order,
// and pauses: "." again, which the search passes over.
TEST_F(PosixFileServices, NoEnumerationCallTestsNamesPastABudgetWithoutAPause) {
    const auto dotted = [](const std::string &head, const char *last) {
        std::string name = head;
        for (int i = 0; i < 119; ++i)
            name += ".a";
        return name + "." + last; // 120 dots
    };
    std::vector<std::string> matching;
    {
        const int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        for (int i = 0; i < 3000; ++i)
            ::close(::openat(folder, dotted("n" + std::to_string(10'000 + i), "a").c_str(), O_CREAT | O_WRONLY, 0644));
        for (const char *head : {"y1", "z2"}) {
            matching.push_back(dotted(head, "z"));
            ::close(::openat(folder, matching.back().c_str(), O_CREAT | O_WRONLY, 0644));
        }
        ::close(folder);
    }
    const std::string pattern = "*" + std::string(10'000, '?') + ".z";
    const std::uint64_t budget =
        WildcardPattern::kStepsPerPause + WildcardPattern::kStepsPerCharacter * 255 + WildcardPattern::kStepsPerName;

    FindData data;
    std::uint64_t before = WildcardPattern::stepsOnThisThread();
    const FindHandle handle = files->FindFirstFileA(root + pattern, data);
    ASSERT_NE(handle, kInvalidFindHandle);
    std::vector<std::string> listed;
    int pauses = 0;
    do {
        EXPECT_LE(WildcardPattern::stepsOnThisThread() - before, budget) << "after " << listed.size() << " names";
        if (std::string_view(data.cFileName) == ".")
            ++pauses;
        else
            listed.emplace_back(data.cFileName);
        before = WildcardPattern::stepsOnThisThread();
    } while (files->FindNextFileA(handle, data) != 0);
    EXPECT_LE(WildcardPattern::stepsOnThisThread() - before, budget) << "the call that ended it";
    files->FindClose(handle);
    EXPECT_EQ(listed, matching);
    EXPECT_GT(pauses, 0);

    // The search passes over the pauses and lists the two files.
    kuaisou::testing::RecordingSurface surface;
    surface.path = root;
    surface.pattern = pattern;
    Search search(surface, *files);
    search.startSearch();
    EXPECT_EQ(surface.lines, (std::vector<std::string>{resultLine(root + matching[0], 0, ","),
                                                       resultLine(root + matching[1], 0, ",")}));
}

TEST_F(PosixFileServices, FilesDeeperThanPathMaxAreListedWithTheirSizes) {
    // A chain of 3,000 folders "d", with a file every 100 levels whose length
    // is its level: below about 2,000 levels its path is longer than PATH_MAX.
    // Levels 5 and 2,500 also hold a folder "e", searched after the chain below
    // them, from folders that the chain left far behind.
    constexpr int kDepth = 3000, kEvery = 100;
    std::vector<std::string> expected, afterTheChain;
    {
        int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        std::string path = root;
        for (int level = 1; level <= kDepth && folder >= 0; ++level) {
            ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
            const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY);
            ::close(folder);
            folder = next;
            path += "d/";
            // A file of `level` bytes at `name` below this level's folder.
            const auto makeFile = [&](const char *name) {
                const int file = ::openat(folder, name, O_CREAT | O_WRONLY, 0644);
                ASSERT_GE(file, 0);
                EXPECT_EQ(::ftruncate(file, level), 0);
                ::close(file);
            };
            if (level % kEvery == 0) {
                makeFile("f.txt");
                expected.push_back(resultLine(path + "f.txt", level, files->thousandsSeparator()));
            }
            if (level == 5 || level == 2500) {
                ASSERT_EQ(::mkdirat(folder, "e", 0755), 0);
                makeFile("e/g.txt");
                afterTheChain.insert(afterTheChain.begin(),
                                     resultLine(path + "e/g.txt", level, files->thousandsSeparator()));
            }
        }
        ASSERT_GE(folder, 0);
        ::close(folder);
    }
    expected.insert(expected.end(), afterTheChain.begin(), afterTheChain.end());
    ASSERT_GT(expected[29].size(), static_cast<std::size_t>(PATH_MAX));

    const auto tail = [](const std::string &text) {
        return text.substr(text.size() - std::min<std::size_t>(text.size(), 40));
    };
    // The same through the program's services, whose workers each hold the
    // folders of a path of their own.
    const std::unique_ptr<ReadAheadFileServices> workers = makeReadAheadPlatformFileServices();
    for (FileServices *services : {files.get(), static_cast<FileServices *>(workers.get())}) {
        kuaisou::testing::RecordingSurface surface;
        surface.path = root;
        surface.pattern = "*.txt";
        Search search(surface, *services);
        search.startSearch();
        if (services == workers.get())
            workers->waitUntilWorkersEnd();
        // Lines thousands of characters long: the end of the first that differs says enough.
        EXPECT_EQ(surface.lines.size(), expected.size());
        const auto [line, wanted] =
            std::mismatch(surface.lines.begin(), surface.lines.end(), expected.begin(), expected.end());
        if (line != surface.lines.end() && wanted != expected.end())
            ADD_FAILURE() << "line " << line - surface.lines.begin() << " ends \"" << tail(*line) << "\", expected \""
                          << tail(*wanted) << "\"";
        // Reaching the deepest folders held no folder open after the search.
        std::error_code error;
        for (const fs::directory_entry &fd : fs::directory_iterator("/proc/self/fd", error)) {
            const fs::path target = fs::read_symlink(fd.path(), error);
            EXPECT_NE(target.string().rfind(root, 0), 0u) << target;
        }
    }
    // Too deep for a removal by path.
    EXPECT_EQ(std::system(("rm -rf -- '" + root + "'").c_str()), 0);
}

using Drives = std::vector<std::pair<std::string, bool>>; // mount point, network

Drives pointsOf(const std::vector<MountedDrive> &drives) {
    Drives points;
    for (const MountedDrive &drive : drives)
        points.emplace_back(drive.point, drive.network);
    return points;
}

// Each table in the form of /proc/self/mountinfo: mount id, parent id,
// device, root within the file system, mount point, options, optional fields,
// "-", type, source, file-system options.
TEST(MountTable, DrivesAreTheWholeFileSystemsAUserSees) {
    const struct {
        const char *what;
        std::string table;
        Drives drives;
    } cases[] = {
        {"devices and network shares, / first and the rest by path",
         "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
         "22 21 8:17 / /mnt/z rw - ext4 /dev/sdb1 rw\n"
         "23 21 0:40 /export /net/share rw shared:5 master:2 - nfs4 server:/export rw,vers=4.2\n"
         "24 21 8:33 / /home rw - xfs /dev/sdc1 rw\n"
         "25 24 0:41 / /home/u/remote rw,nosuid - fuse.sshfs u@host:/ rw\n"
         "26 21 0:42 / /mnt/c rw - 9p C:\\134 rw\n"
         "27 21 0:43 / /mnt/smb rw - cifs //host/my\\040share rw\n",
         {{"/", false},
          {"/home", false},
          {"/home/u/remote", true},
          {"/mnt/c", true},
          {"/mnt/smb", true},
          {"/mnt/z", false},
          {"/net/share", true}}},
        {"pseudo file systems are no drives, and / is one whatever it is",
         "30 1 0:30 / / rw - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
         "31 30 0:20 / /proc rw - proc proc rw\n"
         "32 30 0:21 / /tmp rw - tmpfs tmpfs rw\n"
         "33 30 0:22 / /mnt/ram rw - tmpfs  rw\n"
         "34 30 0:23 / /mnt/auto rw - autofs systemd-1 rw\n"
         "35 30 0:24 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
         {{"/", false}}},
        {"a folder bound elsewhere and the same files mounted again: the first mount only",
         "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "22 21 8:1 /srv/data /mnt/data rw - ext4 /dev/sda1 rw\n"
         "23 21 8:1 / /mnt/rootcopy rw - ext4 /dev/sda1 rw\n"
         "24 21 8:17 / /media/u/USB rw - vfat /dev/sdb1 rw\n"
         "25 21 8:17 / /a/usb rw - vfat /dev/sdb1 rw\n"
         "26 21 8:1 /var/lib/docker/containers/c1/hosts /etc/hosts rw - ext4 /dev/sda1 rw\n"
         "27 21 8:1 /usr/share/hunspell /var/snap/firefox/common/host-hunspell ro - ext4 /dev/sda1 rw\n"
         "28 21 8:18 /sub /mnt/only-a-folder rw - ext4 /dev/sdb2 rw\n",
         {{"/", false}, {"/media/u/USB", false}}},
        {"btrfs subvolumes are drives of their own, a folder inside one is not",
         "21 1 0:31 /@ / rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=256,subvol=/@\n"
         "22 21 0:31 /@home /home rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=257,subvol=/@home\n"
         "23 21 0:31 /@home/u/vm /srv/vm rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=257,subvol=/@home\n"
         "24 21 0:31 / /mnt/pool rw - btrfs /dev/nvme0n1p2 rw,ssd,subvolid=5,subvol=/\n"
         "25 21 0:32 /@data /data rw - btrfs /dev/sdb1 rw,subvolid=260\n",
         {{"/", false}, {"/home", false}, {"/mnt/pool", false}}},
        {"system mounts and images that a file manager hides",
         "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "22 21 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
         "23 22 8:3 / /boot/efi rw - vfat /dev/sda3 rw\n"
         "24 21 8:4 / /efi rw - vfat /dev/sda4 rw\n"
         "25 21 7:0 / /snap/core22/1122 ro - squashfs /dev/loop0 ro\n"
         "26 21 8:5 / /var/lib/snapd/hostfs rw - ext4 /dev/sda5 rw\n"
         "27 21 8:50 / /run/media rw - ext4 /dev/sdd2 rw\n"
         "28 27 8:49 / /run/media/u/Stick rw - vfat /dev/sdd1 rw\n"
         "29 21 8:6 / /run/timeshift/backup rw - ext4 /dev/sda6 rw\n"
         "30 21 0:50 / /run/user/1000/mnt rw - fuse.sshfs u@host:/ rw\n"
         "31 21 8:65 / /home/u/.cache/disk rw - ext4 /dev/sde1 rw\n"
         "32 21 7:3 / /media/u/Image ro - squashfs /dev/loop3 ro\n"
         "33 21 7:4 / /mnt/image ro - erofs /dev/loop4 ro\n"
         "34 21 0:7 / /dev/mqueue rw - mqueue /dev/mqueue rw\n"
         "35 21 8:7 / /sys/kernel/x rw - ext4 /dev/sda7 rw\n"
         "36 21 8:8 / /proc/x rw - ext4 /dev/sda8 rw\n"
         "37 21 8:81 / /bootstrap rw - ext4 /dev/sdf1 rw\n"
         "38 21 8:97 / /runner rw - ext4 /dev/sdg1 rw\n"
         "39 21 7:5 / /media/u/CD ro - iso9660 /dev/loop5 ro\n",
         {{"/", false},
          {"/bootstrap", false},
          {"/media/u/CD", false},
          {"/run/media/u/Stick", false},
          {"/runner", false}}},
        {"a mount point whose path holds a space",
         "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "22 21 8:17 / /media/u/My\\040Disk rw - ext4 /dev/sdb1 rw\n"
         "23 21 8:18 / /mnt/a\\040b/inner rw - ext4 /dev/sdb2 rw\n"
         "24 21 8:19 / /mnt/trailing\\040 rw - ext4 /dev/sdb3 rw\n"
         "25 21 0:40 / /net/a\\040share rw - nfs srv:/x rw\n"
         "26 21 8:20 / /mnt/plain rw - ext4 /dev/sdb4 rw\n",
         {{"/", false}, {"/mnt/plain", false}}},
        {"mounts hidden by a later mount over them or over a folder above them",
         "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "22 21 8:17 / /mnt/stack rw - ext4 /dev/sdb1 rw\n"
         "23 22 8:18 / /mnt/stack/inner rw - ext4 /dev/sdb2 rw\n"
         "24 22 0:50 /export /mnt/stack rw - nfs srv:/export rw\n"
         "25 21 8:33 / /mnt/deep/er rw - ext4 /dev/sdc1 rw\n"
         "26 21 8:49 / /mnt/deep rw - ext4 /dev/sdd1 rw\n"
         "27 21 8:65 / /mnt/deeper rw - ext4 /dev/sde1 rw\n"
         "28 26 8:81 / /mnt/deep/new rw - ext4 /dev/sdf1 rw\n"
         "29 29 8:97 / /mnt/loop rw - ext4 /dev/sdg1 rw\n",
         {{"/", false},
          {"/mnt/deep", false},
          {"/mnt/deep/new", false},
          {"/mnt/deeper", false},
          {"/mnt/loop", false},
          {"/mnt/stack", true}}},
        {"a mount made over / itself hides the drives beneath it",
         "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "22 21 8:17 / /mnt/old rw - ext4 /dev/sdb1 rw\n"
         "23 21 8:33 / / rw - ext4 /dev/sdc1 rw\n"
         "24 23 8:49 / /data rw - ext4 /dev/sdd1 rw\n",
         {{"/", false}, {"/data", false}}},
        {"lines that are no mount are passed over",
         "short line\n"
         "\n"
         "1 2 3 - ext4 /dev/sdx\n"
         "21 1 8:1 / /mnt/nodash rw ext4 /dev/sda1 rw\n"
         "22 1 8:2 / /mnt/last rw - ext4 /dev/sda2 rw",
         {{"/", false}, {"/mnt/last", false}}},
        {"an empty table", "", {{"/", false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pointsOf(drivesInMountInfo(c.table)), c.drives);
    }
}

// The shares, whose calls the workers leave to share helpers (D22): every
// network or FUSE mount, hidden or not, wherever it is, but no local disk
// through FUSE.
TEST(MountTable, SharesAreTheNetworkAndFuseMounts) {
    const std::string table = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "22 21 0:40 /export /net/share rw - nfs4 server:/export rw\n"
                              "23 21 0:41 / /home/u/remote rw - fuse.sshfs u@host:/ rw\n"
                              "24 21 0:42 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                              "25 21 0:43 / /mnt/plain rw - fuse mirror rw\n"
                              "26 21 8:17 / /media/u/NTFS rw - fuseblk /dev/sdb1 rw\n"
                              "27 21 0:44 / /mnt/smb\\040share rw - cifs //host/s rw\n"
                              "28 21 0:45 / /mnt/ram rw - tmpfs tmpfs rw\n"
                              "29 21 0:46 / /mnt/ram rw - fuse.sshfs u@host:/ rw\n"
                              "30 21 0:47 / /mnt/wsl rw - 9p drvfs rw\n";
    EXPECT_EQ(shareMountPoints(table),
              (std::vector<std::string>{"/net/share", "/home/u/remote", "/run/user/1000/gvfs", "/mnt/plain",
                                        "/mnt/smb share", "/mnt/ram", "/mnt/wsl"}));
    EXPECT_EQ(shareMountPoints(""), std::vector<std::string>{});
}

TEST(MountTable, OctalEscapesAreDecoded) {
    const std::string table = "21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "22 21 8:17 / /mnt/tab\\011name rw - ext4 /dev/sdb1 rw\n"
                              "23 21 8:18 / /mnt/new\\012line rw - ext4 /dev/sdb2 rw\n"
                              "24 21 8:19 / /mnt/back\\134slash rw - ext4 /dev/sdb3 rw\n"
                              "25 21 8:20 / /mnt/end\\134 rw - ext4 /dev/sdb4 rw\n"
                              "26 21 8:21 / /mnt/not\\9an\\escape\\13 rw - ext4 /dev/sdb5 rw\n"
                              "27 21 8:22 / /mnt/space\\040 rw - ext4 /dev/sdb6 rw\n"
                              "28 21 8:23 / /mnt/\\101\\142\\143 rw - ext4 /dev/sdb7 rw\n"
                              "29 21 0:31 /\\134@v /mnt/vol rw - btrfs /dev/sdc1 rw,subvolid=300,subvol=/\\134@v\n"
                              "30 21 8:24 / /mnt/sourced rw - ext4 \\057dev/sdb8 rw\n";
    EXPECT_EQ(pointsOf(drivesInMountInfo(table)), (Drives{{"/", false},
                                                          {"/mnt/Abc", false},
                                                          {"/mnt/back\\slash", false},
                                                          {"/mnt/end\\", false},
                                                          {"/mnt/new\nline", false},
                                                          {"/mnt/not\\9an\\escape\\13", false},
                                                          {"/mnt/sourced", false},
                                                          {"/mnt/tab\tname", false},
                                                          {"/mnt/vol", false}}));
}

// A table of several drives, handed to the services and to start-up.
const std::string kDesktopTable = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                  "22 21 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
                                  "23 21 8:33 / /home rw - ext4 /dev/sdc1 rw\n"
                                  "24 21 8:1 /srv /mnt/bound rw - ext4 /dev/sda1 rw\n"
                                  "25 21 8:17 / /media/u/USB rw - vfat /dev/sdb1 rw\n"
                                  "26 21 0:40 /export /kuaisou-no-such-folder/share rw - nfs4 srv:/export rw\n";

TEST(MountedDrives, TheServicesAnswerFromTheMountTableAlone) {
    int reads = 0;
    const auto files = makePosixFileServices("xdg-open", [&] {
        ++reads;
        return kDesktopTable;
    });
    // A share whose mount point this machine lacks is listed all the same:
    // no mount point is looked at.
    EXPECT_EQ(files->driveCandidates(),
              (std::vector<std::string>{"/", "/home/", "/kuaisou-no-such-folder/share/", "/media/u/USB/"}));
    const struct {
        std::string root;
        int type;
    } cases[] = {
        {"/", 3},
        {"/home/", 3},
        {"/home", 3},
        {"/media/u/USB//", 3},
        {"/kuaisou-no-such-folder/share/", 4},
        {"/boot/", 1},
        {"/mnt/bound/", 1},
        {"/media/u/", 1},
        {"/media/u/USB/x/", 1},
        {"home/", 1},
        {"", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root);
        const int before = reads;
        EXPECT_EQ(files->GetDriveTypeA(c.root), c.type);
        EXPECT_EQ(reads, before + 1) << "the table is read afresh for each question";
    }
}

TEST(MountedDrives, StartUpListsEveryDriveOfTheTable) {
    const auto files = makePosixFileServices("xdg-open", [] { return kDesktopTable; });
    kuaisou::testing::RecordingSurface surface;
    MainWindow window(surface, *files);
    window.init();
    EXPECT_EQ(surface.pathItems,
              (std::vector<std::string>{"/", "/home/", "/kuaisou-no-such-folder/share/", "/media/u/USB/", "/"}));
    EXPECT_EQ(surface.path, "/");
}

// The system's own mount table, with mounts made for the test in a mount
// namespace of its own (which takes root): small memory file systems stand
// for drives, named after a device as a disk's would be.
TEST(MountedDrives, TheSystemsOwnTableGivesTheDrives) {
    const kuaisou::testing::TemporaryFolder folder{"kuaisou-mounts"};
    ASSERT_FALSE(folder.path().empty());
    const std::string base = folder.path();
    for (const char *name :
         {"disk", "tab\tname", "new\nline", "back\\slash", "with space", "bound", "again", "stacked", "outer/deep"})
        fs::create_directories(base + name);
    const std::vector<std::string> questions = {
        base + "disk",   base + "disk//",    base + "back\\slash/", base + "bound/",
        base + "again/", base + "disk/sub/", base + "outer/deep/",  base};

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the answers leave this process, through the pipe, each ended by a NUL.
        close(pipeEnds[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        const auto drive = [&](const std::string &name, const std::string &device) {
            if (mount(("/dev/kuaisou-" + device).c_str(), (base + name).c_str(), "tmpfs", 0, "size=64k") != 0)
                _exit(2);
        };
        const auto bind = [&](const std::string &from, const std::string &to) {
            if (mount((base + from).c_str(), (base + to).c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit(3);
        };
        drive("disk", "disk");
        fs::create_directory(base + "disk/sub");
        drive("tab\tname", "tab");
        drive("new\nline", "newline");
        drive("back\\slash", "backslash");
        drive("with space", "space");
        bind("disk/sub", "bound");
        bind("disk", "again");
        drive("stacked", "below");
        drive("stacked", "above");
        drive("outer/deep", "deep");
        drive("outer", "outer");
        const auto files = makePlatformFileServices();
        std::string answers;
        for (const std::string &root : files->driveCandidates())
            answers += root + '\0';
        answers += '\0';
        for (const std::string &question : questions)
            answers += std::to_string(files->GetDriveTypeA(question)) + '\0';
        _exit(write(pipeEnds[1], answers.data(), answers.size()) == static_cast<ssize_t>(answers.size()) ? 0 : 4);
    }
    close(pipeEnds[1]);
    std::string answers;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        answers.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace of its own (the test needs root)";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const auto split = answers.find(std::string(2, '\0'));
    ASSERT_NE(split, std::string::npos);
    std::vector<std::string> candidates, ours, types;
    for (std::size_t at = 0; at <= split; at = answers.find('\0', at) + 1)
        candidates.emplace_back(answers.c_str() + at);
    for (std::size_t at = split + 2; at < answers.size(); at = answers.find('\0', at) + 1)
        types.emplace_back(answers.c_str() + at);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "/");
    EXPECT_TRUE(std::is_sorted(candidates.begin() + 1, candidates.end()));
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(ours),
                 [&](const std::string &root) { return root.starts_with(base); });
    // Not the folder bound elsewhere, the second mount of the same disk, the
    // path with a space, the mount under the one stacked over it nor the
    // one below a later mount.
    EXPECT_EQ(ours, (std::vector<std::string>{base + "back\\slash/", base + "disk/", base + "new\nline/",
                                              base + "outer/", base + "stacked/", base + "tab\tname/"}));
    EXPECT_EQ(types, (std::vector<std::string>{"3", "3", "3", "1", "1", "1", "1", "1"}));
}

TEST_F(PosixFileServices, ProgramFolderHoldsThisProgram) {
    const std::string folder = files->programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/');
    bool holdsThisProgram = false;
    for (const auto &entry : fs::directory_iterator(folder))
        holdsThisProgram = holdsThisProgram || (entry.is_regular_file() && fs::equivalent(entry, "/proc/self/exe"));
    EXPECT_TRUE(holdsThisProgram) << folder;
}

TEST_F(PosixFileServices, ThousandsSeparatorIsACommaWhereTheLocaleHasNone) {
    for (const char *locale : {"C", "POSIX", "C.UTF-8", "no_SUCH.locale"}) {
        SCOPED_TRACE(locale);
        const kuaisou::testing::ScopedEnv numericLocale("LC_ALL", locale);
        EXPECT_EQ(makePlatformFileServices()->thousandsSeparator(), ",");
    }
}

TEST_F(PosixFileServices, RootIsAPresentDriveAndAPlainFolderIsNot) {
    EXPECT_GT(files->GetDriveTypeA("/"), 1);
    const auto candidates = files->driveCandidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "/");
    for (const std::string &candidate : candidates)
        EXPECT_EQ(candidate.find(' '), std::string::npos) << candidate;
    EXPECT_EQ(files->GetDriveTypeA(root), 1);
    EXPECT_EQ(files->GetDriveTypeA(root + "missing/"), 1);
}

// The opener is a script that appends its argument count and first argument
// to a file, one line per run.
class StartOpener : public PosixFileServices {
protected:
    void SetUp() override {
        PosixFileServices::SetUp();
        const std::string script = root + "opener";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << root << "calls'\n";
        fs::permissions(script, fs::perms::owner_all);
        files = makePlatformFileServices(script);
    }

    /// The lines the opener has written, once there are `count` of them.
    std::vector<std::string> calls(std::size_t count) {
        return kuaisou::testing::wholeLines(root + "calls", count, std::chrono::seconds(30));
    }

    /// Asks `files` to open `path`, and expects the opener's start to end
    /// having failed with `reason`, told once through the notifier.
    void expectToldWhenTheStartEnds(const std::string &path, const std::string &reason) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(files->startOpener(path));
        pollfd ended{files->openerEndNotifier(), POLLIN, 0};
        ASSERT_EQ(poll(&ended, 1, 30000), 1) << "the notifier never told of the start's end";
        const std::vector<OpenFailure> failures = files->takeOpenFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].path, path);
        EXPECT_EQ(failures[0].reason, reason);
        EXPECT_TRUE(files->takeOpenFailures().empty()) << "a failure is told once";
    }
};

TEST_F(StartOpener, HandsThePathOverAsOneAbsoluteArgument) {
    // Relative paths are read from the working folder, here the test's own.
    const kuaisou::testing::ScopedWorkingFolder inRoot(root);
    const std::string cwd = fs::current_path().string();
    const std::string literal = root + "two  spaces 'single' \"double\" $(touch " + root + "ran) `x` ;|&*.txt";
    const struct {
        std::string path;
        std::string received;
    } cases[] = {
        {literal, literal},
        {"relative/file.txt", cwd + "/relative/file.txt"},
        {"-n", cwd + "/-n"},
        {"--help me", cwd + "/--help me"},
    };
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        fs::create_directories(fs::path(c.received).parent_path());
        std::ofstream(c.received).put('x');
        EXPECT_TRUE(files->startOpener(c.path));
        expected.push_back("1|" + c.received);
        // One at a time, so the lines come back in order.
        EXPECT_EQ(calls(expected.size()), expected);
    }
    EXPECT_FALSE(fs::exists(root + "ran")) << "the path went through a shell";
}

// The opener is run in place of the opener's start, so a failure to run it
// is told when that start ends, in the words of a failure to start it.
TEST_F(StartOpener, AnOpenerThatCannotBeRunIsTold) {
    makeFile("a.txt");
    makeFile("not-executable");
    const struct {
        std::string opener;
        std::string reason;
    } cases[] = {
        {root + "no-such-opener", "找不到用来打开文件的程序 no-such-opener。"},
        {"kuaisou-no-such-opener", "找不到用来打开文件的程序 kuaisou-no-such-opener。"}, // looked for on PATH
        {root + "not-executable", "无权运行用来打开文件的程序 not-executable。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opener);
        files = makePlatformFileServices(c.opener);
        expectToldWhenTheStartEnds(root + "a.txt", c.reason);
    }
}

// A file deleted since it was listed, or a path that names nothing, is told
// of, and the opener is not run for it: what an opener would make of it, and
// whether it would tell anyone, is not for the user to find out. The check is
// the opener's start's, in a process of its own (D8).
TEST_F(StartOpener, AFileThatIsGoneIsToldWithoutRunningTheOpener) {
    makeFile("deleted.txt");
    makeFile("plain.txt");
    fs::create_symlink(root + "deleted.txt", root + "link to it");
    fs::remove(root + "deleted.txt");
    const std::string gone[] = {root + "deleted.txt", root + "link to it", root + "no folder/a.txt",
                                root + "plain.txt/under a file"};
    for (const std::string &path : gone)
        expectToldWhenTheStartEnds(path, "文件不存在。");
    // Only the file that is there is handed to the opener: the starts above
    // have ended, and none of them ran it.
    EXPECT_TRUE(files->startOpener(root + "plain.txt"));
    EXPECT_EQ(calls(1), std::vector<std::string>{"1|" + root + "plain.txt"});
    EXPECT_TRUE(files->takeOpenFailures().empty());
}

// The opener writes its process id to a file and ends as the row says. Its
// end makes the notifier readable; taking the failures collects it at once,
// so it lingers as no zombie, and says why the file was not opened.
TEST_F(StartOpener, AnOpenerThatEndsIsCollectedAndItsFailureTold) {
    const struct {
        const char *ending;
        std::string reason; // empty: the file was opened
    } cases[] = {
        {"exit 0", ""},
        {"exit 1", "ending 报告命令行有误。"},
        {"exit 2", "文件不存在。"},
        {"exit 3", "没有可以打开这种文件的程序。"},
        {"exit 4", "打开文件的程序报告失败。"},
        {"exit 9", "ending 以状态 9 结束。"},
        {"kill -KILL $$", "ending 被信号 9 终止。"},
    };
    const std::string script = root + "ending";
    makeFile("a file.txt");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ending);
        fs::remove(root + "pid");
        std::ofstream(script) << "#!/bin/sh\necho $$ > '" << root << "pid.new'\nmv '" << root << "pid.new' '" << root
                              << "pid'\n"
                              << c.ending << "\n";
        fs::permissions(script, fs::perms::owner_all);
        files = makePlatformFileServices(script);
        const int notifier = files->openerEndNotifier();
        ASSERT_GE(notifier, 0);

        ASSERT_TRUE(files->startOpener(root + "a file.txt"));
        pollfd ended{notifier, POLLIN, 0};
        ASSERT_EQ(poll(&ended, 1, 30000), 1) << "the notifier never told of the opener's end";
        std::ifstream pidFile(root + "pid");
        pid_t pid = 0;
        ASSERT_TRUE(pidFile >> pid);
        ASSERT_EQ(kill(pid, 0), 0) << "an ended opener is gone before it was collected";

        const std::vector<OpenFailure> failures = files->takeOpenFailures();
        EXPECT_EQ(kill(pid, 0), -1) << "the ended opener was left a zombie";
        pollfd after{notifier, POLLIN, 0};
        EXPECT_EQ(poll(&after, 1, 0), 0) << "the notifier stays readable once all is collected";
        if (c.reason.empty()) {
            EXPECT_TRUE(failures.empty());
        } else {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].path, root + "a file.txt");
            EXPECT_EQ(failures[0].reason, c.reason);
        }
    }
}

} // namespace
