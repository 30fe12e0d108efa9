// The search from Start to summary, run for real against a recording window:
// on small trees built on disk, and on an in-memory tree for the failures a
// disk cannot produce on demand.

#include "tests/support/fake_file_services.h"
#include "tests/support/recording_surface.h"
#include "tests/support/search_texts.h"
#include "tests/support/temporary_folder.h"
#ifndef _WIN32
#include "tests/support/scoped_env.h"
#endif
#include "search/recursive_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using namespace kuaisou;
using kuaisou::testing::CheckingFileServices;
using kuaisou::testing::ForwardingFileServices;
using kuaisou::testing::found;
using kuaisou::testing::kClosing;
using kuaisou::testing::kNotFound;
using kuaisou::testing::progress;
using kuaisou::testing::RecordingSurface;
using kuaisou::testing::TreeFileServices;
#ifndef _WIN32
using kuaisou::testing::ScopedEnv;
#endif

namespace {

/// The log from the `n`-th event pump (counted from 1) to its end.
std::vector<std::string> logFromPump(const std::vector<std::string> &log, int n) {
    int pumps = 0;
    for (auto it = log.begin(); it != log.end(); ++it)
        if (*it == "events" && ++pumps == n)
            return {it, log.end()};
    return {};
}

/// The search on a tree built in a fresh temporary folder. Every search that
/// runs here also has its use of the enumerations checked. Relative paths are
/// written with "/" and turned into the platform's separator.
class SearchOnDisk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root.empty()); }

    void TearDown() override {
        EXPECT_TRUE(files.open.empty()) << files.open.size() << " enumerations left open";
        EXPECT_LE(files.maxOpen, 1) << "enumerations open at the same time";
        EXPECT_EQ(files.misuse, std::vector<std::string>{});
    }

    /// `relative` below the root, with the platform's separator.
    std::string at(std::string relative) const {
        std::replace(relative.begin(), relative.end(), '/', files.profile().folderSeparator);
        return root + relative;
    }
    /// A size text written with "," as the thousands separator, grouped as
    /// the services group it (always "," on POSIX, where the tests run under
    /// the C locale; the user's own separator on Windows).
    std::string grouped(std::string size) const {
        std::string out;
        for (char c : size)
            out += c == ',' ? separator : std::string(1, c);
        return out;
    }

    /// A file of `length` bytes at `relative` (below the root); a large one is
    /// sparse where the file system allows.
    void makeFile(const std::string &relative, std::int64_t length) {
        const std::filesystem::path file(at(relative));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc).close();
        std::error_code error;
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(length), error);
        EXPECT_FALSE(error) << relative << ": " << error.message();
    }
    void makeFolder(const std::string &relative) { std::filesystem::create_directories(at(relative)); }
    void makeLink(const std::string &relative, const std::string &target) {
        std::filesystem::create_symlink(target, at(relative));
    }

    std::string line(const std::string &relative, const std::string &size) const {
        return at(relative) + " ----- " + grouped(size) + " Bytes";
    }

    void run(const std::string &pathBox, const std::string &patternBox) {
        surface.path = pathBox;
        surface.pattern = patternBox;
        search.startSearch();
    }

#ifndef _WIN32
    // Sizes are grouped with "," whatever the locale of the machine running the tests.
    ScopedEnv numericLocale{"LC_ALL", "C"};
#endif
    kuaisou::testing::TemporaryFolder folder{"kuaisou-search"};
    std::string root = folder.path();
    RecordingSurface surface;
    std::unique_ptr<FileServices> disk = makePlatformFileServices();
    CheckingFileServices files{*disk, &surface.log};
    Search search{surface, files};
    const std::string separator = disk->thousandsSeparator();
};

TEST_F(SearchOnDisk, RunsEveryStepFromStartToSummaryInOrder) {
    makeFile("f.txt", 0);
    run(" " + root + " ", "f");

    const std::vector<std::string> expected = {
        "begin", "clear", "start:0", "stop:1", "path:" + root, "pattern:f*.*",
        // The folder: caption, one pump, then the walker reads it whole: the
        // subfolder pass over ".", ".." and the file, closed before the match
        // pass opens.
        "caption:" + progress(root), "events", "find:" + root + "*", "next", "next", "next", "close",
        "find:" + root + "f*.*", "next", "close",
        // The search then pumps before the folder's first entry, and before its file.
        "events", "events", "line:" + root + "f.txt -----  Bytes", "select:0",
        // One file whose size is 0: two spaces between the colon and Bytes.
        "end", "message:搜索完成,共查找到 1 个文件\r\n\n总占空间:  Bytes", "start:1", "stop:0", "caption:" + kClosing};
    EXPECT_EQ(surface.log, expected);
    EXPECT_TRUE(surface.start);
    EXPECT_FALSE(surface.stop);
    EXPECT_EQ(search.state().fileCount, 1);
    EXPECT_EQ(search.state().rootPath, root);
    EXPECT_EQ(search.state().pattern, "f*.*");
}

TEST_F(SearchOnDisk, ListsRootFilesThenEachSubfolderTreeInCaseInsensitiveOrder) {
    // Byte order would put "B.txt" before "a.txt" and "Zeta" before "alpha".
    makeFile("B.txt", 2);
    makeFile("a.txt", 1);
    makeFile("Zeta/z.txt", 3);
    makeFile("alpha/deep/n.txt", 5); // alpha itself holds no match: its tree is still searched
    makeFile("alpha/m.doc", 4);
    run(root, "*.txt");

    EXPECT_EQ(surface.lines, (std::vector<std::string>{line("a.txt", "1"), line("B.txt", "2"),
                                                       line("alpha/deep/n.txt", "5"), line("Zeta/z.txt", "3")}));
    EXPECT_EQ(surface.captions,
              (std::vector<std::string>{progress(root), progress(at("alpha/")), progress(at("alpha/deep/")),
                                        progress(at("Zeta/")), kClosing}));
    EXPECT_EQ(surface.messages, std::vector<std::string>{found(4, "11")});
    // Each new line is selected as soon as it is added.
    int lines = 0;
    for (std::size_t k = 0; k < surface.log.size(); ++k)
        if (surface.log[k].starts_with("line:")) {
            ASSERT_LT(k + 1, surface.log.size());
            EXPECT_EQ(surface.log[k + 1], "select:" + std::to_string(lines++));
        }
    EXPECT_EQ(surface.selected, 3);
}

TEST_F(SearchOnDisk, ResultLinesGroupSizesAndTheTotalAddsThemUp) {
    const struct {
        const char *name;
        std::int64_t length;
        const char *size;
    } files[] = {
        {"s0.bin", 0, ""},
        {"s1.bin", 999, "999"},
        {"s2.bin", 1000, "1,000"},
        {"s3.bin", 1234567, "1,234,567"},
        {"s4.bin", std::int64_t{3} << 30, "3,221,225,472"}, // sparse: 3 GiB of nothing on disk
    };
    std::vector<std::string> expected;
    for (const auto &f : files) {
        makeFile(f.name, f.length);
        expected.push_back(line(f.name, f.size));
    }
    run(root, "*.bin");

    EXPECT_EQ(surface.lines, expected);
    EXPECT_EQ(surface.messages, std::vector<std::string>{found(5, grouped("3,222,462,038"))});
}

TEST_F(SearchOnDisk, NoMatchAnywhereShowsTheNotFoundMessage) {
    makeFile("a.doc", 1);
    makeFile("sub/b.doc", 1);
    run(root, "*.txt");

    EXPECT_TRUE(surface.lines.empty());
    EXPECT_EQ(surface.messages, std::vector<std::string>{kNotFound});
    EXPECT_EQ(surface.captions, (std::vector<std::string>{progress(root), progress(at("sub/")), kClosing}));
    EXPECT_TRUE(surface.start);
    EXPECT_FALSE(surface.stop);
}

TEST_F(SearchOnDisk, MissingRootShowsItsCaptionAndTheNextRootGoesOn) {
    makeFile("a.txt", 1);
    run(root + "missing " + root, "*.txt");

    EXPECT_EQ(surface.captions, (std::vector<std::string>{progress(at("missing/")), progress(root), kClosing}));
    EXPECT_EQ(surface.lines, std::vector<std::string>{line("a.txt", "1")});
    // Its subfolder pass could not be opened, so its files were not asked for.
    EXPECT_EQ(files.queries, (std::vector<std::string>{at("missing/*"), root + "*", root + "*.txt"}));
}

TEST_F(SearchOnDisk, NamesBeginningWithAFullStopAreNeitherListedNorEntered) {
    makeFile(".hidden.txt", 1);
    makeFile(".git/inside.txt", 1);
    makeFile("a.txt", 1);
    makeFile("sub/.x.txt", 1);
    makeFile("sub/b.txt", 1);
    run(root, "*.*");

    EXPECT_EQ(surface.lines, (std::vector<std::string>{line("a.txt", "1"), line("sub/b.txt", "1")}));
    EXPECT_EQ(surface.captions, (std::vector<std::string>{progress(root), progress(at("sub/")), kClosing}));
}

TEST_F(SearchOnDisk, AFolderThatMatchesIsSearchedButNeverListed) {
    makeFile("docs.txt/inner.txt", 4);
    run(root, "*.txt");

    EXPECT_EQ(surface.lines, std::vector<std::string>{line("docs.txt/inner.txt", "4")});
    EXPECT_EQ(surface.captions, (std::vector<std::string>{progress(root), progress(at("docs.txt/")), kClosing}));
}

#ifndef _WIN32
// POSIX only: on Windows a link is what kernel32 reports, and making one needs
// a privilege that a test run does not have.
TEST_F(SearchOnDisk, LinksAreNeverEnteredAndAListedLinkShowsItsTargetsLength) {
    makeFile("target.bin", 5);
    makeFolder("sub");
    makeLink("sub/up", "..");     // back to the root: a loop if it were entered
    makeLink("sub/up.txt", ".."); // a link to a folder is no file either
    makeLink("sub/link.txt", "../target.bin");
    makeLink("sub/dangling.txt", "nowhere");
    run(root, "*.txt");

    EXPECT_EQ(surface.captions, (std::vector<std::string>{progress(root), progress(at("sub/")), kClosing}));
    EXPECT_EQ(surface.lines, (std::vector<std::string>{at("sub/dangling.txt"), line("sub/link.txt", "5")}));
}
#endif

TEST_F(SearchOnDisk, PatternEditedDuringTheSearchCountsFromTheNextRootTrimmedAndAsTyped) {
    makeFile("one/a.txt", 1);
    makeFile("one/log", 1);
    makeFile("two/log", 2);
    makeFile("two/log.txt", 3);
    makeFile("two/b.txt", 4);
    surface.onEvents = [&](int pump) {
        if (pump == 1)
            surface.pattern = " log ";
    };
    run(root + "one " + root + "two", "*.txt");

    // Without the pattern rule "log" stays "log", so "log.txt" does not match it.
    EXPECT_EQ(surface.lines, (std::vector<std::string>{line("one/a.txt", "1"), line("two/log", "2")}));
    EXPECT_EQ(surface.pattern, " log ");
    EXPECT_EQ(std::count_if(surface.log.begin(), surface.log.end(),
                            [](const std::string &e) { return e.starts_with("pattern:"); }),
              0);
    EXPECT_EQ(search.state().pattern, "log");
}

TEST_F(SearchOnDisk, ARootNamedTwiceIsSearchedAndCountedTwice) {
    makeFile("a.txt", 3);
    run(root + " " + root, "*.txt");

    EXPECT_EQ(surface.lines, (std::vector<std::string>{line("a.txt", "3"), line("a.txt", "3")}));
    EXPECT_EQ(surface.messages, std::vector<std::string>{found(2, "6")});
}

TEST_F(SearchOnDisk, NamesWithLeadingSpacesAreUsedExactlyAsEnumerated) {
    makeFile("  lead.txt", 3);
    makeFile("lead.txt", 7);
    makeFile(" sub/x.txt", 1);
    run(root, "*.txt");

    EXPECT_EQ(surface.lines,
              (std::vector<std::string>{line("  lead.txt", "3"), line("lead.txt", "7"), line(" sub/x.txt", "1")}));
    EXPECT_EQ(surface.captions, (std::vector<std::string>{progress(root), progress(at(" sub/")), kClosing}));
}

#ifndef _WIN32
// POSIX only: names there are bytes. Windows keeps names in UTF-16, which the
// UTF-8 code page carries whole, so no name is ever anything but UTF-8.
TEST_F(SearchOnDisk, NamesThatAreNotUtf8AreListedUnchanged) {
    makeFile("\xff\xfe.txt", 6);
    makeFile("a\x80/b.txt", 2);
    run(root, "*.txt");

    EXPECT_EQ(surface.lines, (std::vector<std::string>{line("\xff\xfe.txt", "6"), line("a\x80/b.txt", "2")}));
}
#endif

// Stop at each event pump of a search over this tree, at the two roots ""
// and "B/" (the second lies below the first). The walker reads a folder whole
// before the search looks at it; the search then pumps after the caption,
// before the folder's first entry, before each subfolder it keeps (A, B),
// before each file it lists (f1.txt, f2.txt) and before each subfolder it
// enters. Pumps of the root: 1 caption, 2 first entry, 3 A, 4 B, 5 f1.txt,
// 6 f2.txt, 7 before entering A; of A: 8 caption, 9 first entry, 10 a1.txt;
// 11 before entering B.
TEST_F(SearchOnDisk, StopTakesEffectAtTheNextTestWhereverItIsClicked) {
    const struct {
        const char *where;
        int pump;
        std::vector<std::string> lines;
        std::vector<std::string> folders;
        // The pumps and writes from the pump at which Stop is clicked up to the summary.
        std::vector<std::string> rest;
    } cases[] = {
        {"after the caption: the first entry and the first file end their loops",
         1,
         {},
         {""},
         {"events", "events", "events"}},
        {"first entry in hand: no subfolder is kept", 2, {}, {""}, {"events", "events"}},
        {"subfolder pass, A in hand: A is not kept", 3, {}, {""}, {"events", "events"}},
        {"subfolder pass, A kept and B in hand: A is not entered", 4, {}, {""}, {"events", "events", "events"}},
        {"match pass, f1.txt in hand: not listed", 5, {}, {""}, {"events", "events"}},
        {"match pass, f2.txt in hand", 6, {"f1.txt"}, {""}, {"events", "events"}},
        {"before the first subfolder", 7, {"f1.txt", "f2.txt"}, {""}, {"events"}},
        {"in a subfolder's match pass", 10, {"f1.txt", "f2.txt"}, {"", "A/"}, {"events", "events"}},
        {"between subfolders", 11, {"f1.txt", "f2.txt", "A/a1.txt"}, {"", "A/"}, {"events"}},
    };
    makeFile("f1.txt", 1);
    makeFile("f2.txt", 2);
    makeFile("A/a1.txt", 3);
    makeFile("B/b1.txt", 4);
    const std::map<std::string, std::int64_t> lengths = {{"f1.txt", 1}, {"f2.txt", 2}, {"A/a1.txt", 3}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        surface = RecordingSurface{};
        surface.onEvents = [&](int n) {
            if (n == c.pump)
                search.stopSearch();
        };
        run(root + " " + at("B"), "*.*");

        std::vector<std::string> lines, captions;
        std::int64_t total = 0;
        for (const std::string &name : c.lines) {
            lines.push_back(line(name, std::to_string(lengths.at(name))));
            total += lengths.at(name);
        }
        for (const std::string &folder : c.folders)
            captions.push_back(progress(at(folder)));
        captions.push_back(kClosing);
        EXPECT_EQ(surface.lines, lines);
        EXPECT_EQ(surface.captions, captions);

        std::vector<std::string> rest = c.rest;
        rest.push_back("end");
        rest.push_back("message:" +
                       (lines.empty() ? kNotFound : found(static_cast<int>(lines.size()), std::to_string(total))));
        for (const char *entry : {"start:1", "stop:0"})
            rest.push_back(entry);
        rest.push_back("caption:" + kClosing);
        // What the backend was asked is the walker's; the window's part is
        // the pumps and what they show.
        std::vector<std::string> shown;
        for (const std::string &entry : logFromPump(surface.log, c.pump))
            if (!entry.starts_with("find:") && entry != "next" && entry != "close")
                shown.push_back(entry);
        EXPECT_EQ(shown, rest);
        EXPECT_TRUE(search.state().stopRequested);
        EXPECT_TRUE(files.open.empty());
    }
}

TEST_F(SearchOnDisk, ASearchAfterAStoppedOneRunsInFull) {
    makeFile("a.txt", 1);
    makeFile("sub/b.txt", 2);
    surface.onEvents = [&](int pump) {
        if (pump == 1)
            search.stopSearch();
    };
    run(root, "*.txt");
    ASSERT_TRUE(surface.lines.empty());

    surface.onEvents = nullptr;
    search.startSearch();
    EXPECT_FALSE(search.state().stopRequested);
    EXPECT_EQ(surface.lines, (std::vector<std::string>{line("a.txt", "1"), line("sub/b.txt", "2")}));
    EXPECT_EQ(surface.messages.back(), found(2, "3"));
}

// The path box and pattern box rules, on an in-memory tree where every root named here exists.
TEST(StartSearch, NormalisesThePathBoxAndThePatternBox) {
    const struct {
        const char *what;
        std::string path, pattern;
        std::vector<std::string> pathWrites; // every text written into the path box, in order
        std::string patternBox;              // the pattern box afterwards
        std::vector<std::string> roots;      // the folders searched, in order
        std::string used;                    // the pattern the match passes use
    } cases[] = {
        {"empty boxes", "", "", {""}, "*.*", {}, ""},
        {"only spaces", "   ", " abc ", {""}, "abc*.*", {}, ""},
        {"spaces around and a run of five between",
         "  C     D/Data ",
         "*",
         {"C     D/Data", "C   D/Data", "C  D/Data", "C D/Data"},
         "**.*",
         {"C/", "D/Data/"},
         "**.*"},
        {"two spaces", "x  y", "abc", {"x  y", "x y"}, "abc*.*", {"x/", "y/"}, "abc*.*"},
        {"tab and ideographic space separate nothing",
         "a\tb c\u3000d",
         " x.txt ",
         {"a\tb c\u3000d"},
         " x.txt ",
         {"a\tb/", "c\u3000d/"},
         "x.txt"},
        {"separator rule; no colon without drive letters",
         "d d/ Temp C: / \u00e9",
         " a b.c ",
         {"d d/ Temp C: / \u00e9"},
         " a b.c ",
         {"d/", "d/", "Temp/", "C:/", "/", "\u00e9/"},
         "a b.c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSurface surface;
        TreeFileServices tree;
        for (const std::string &root : c.roots)
            tree.addFolder(root);
        CheckingFileServices files(tree);
        Search search(surface, files);
        surface.path = c.path;
        surface.pattern = c.pattern;
        search.startSearch();

        EXPECT_EQ(surface.pathWrites, c.pathWrites);
        EXPECT_EQ(surface.pattern, c.patternBox);
        const bool patternRewritten = c.pattern.find('.') == std::string::npos;
        EXPECT_EQ(std::count(surface.log.begin(), surface.log.end(), "pattern:" + c.patternBox),
                  patternRewritten ? 1 : 0);

        std::vector<std::string> captions, queries;
        for (const std::string &root : c.roots) {
            captions.push_back(progress(root));
            queries.push_back(root + "*");
            queries.push_back(root + c.used);
        }
        captions.push_back(kClosing);
        EXPECT_EQ(surface.captions, captions);
        EXPECT_EQ(files.queries, queries);
        EXPECT_EQ(surface.messages, std::vector<std::string>{kNotFound});
        EXPECT_TRUE(surface.start);
        EXPECT_FALSE(surface.stop);
    }
}

// Where drives have letters, a root of one character, whatever it is, names
// a drive and gets a colon; a longer root never does. A separator is added
// to any root that does not end in one.
TEST(StartSearch, AOneCharacterRootIsADriveWhereDrivesHaveLetters) {
    const struct {
        std::string root;
        std::string searched;
    } cases[] = {
        {"D", "D:\\"},
        {"d", "d:\\"},
        {"D:", "D:\\"},
        {"D:\\", "D:\\"},
        {"D:\\x", "D:\\x\\"},
        {"D:\\x\\", "D:\\x\\"},
        {"ab", "ab\\"},
        {"Temp", "Temp\\"},
        {":", ":\\"},
        {"\\", "\\:\\"},
        {"/", "/:\\"},
        {"\u76d8", "\u76d8:\\"},
        {"\u76d8\u76d8", "\u76d8\u76d8\\"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root);
        TreeFileServices tree(PlatformProfile{'\\', true, ""});
        tree.addFolder(c.searched);
        CheckingFileServices files(tree);
        RecordingSurface surface;
        Search search(surface, files);
        surface.path = c.root;
        surface.pattern = "*.txt";
        search.startSearch();

        EXPECT_EQ(surface.captions, (std::vector<std::string>{progress(c.searched), kClosing}));
        EXPECT_EQ(files.queries, (std::vector<std::string>{c.searched + "*", c.searched + "*.txt"}));
    }
}

// A file's length is read once, for its line and for the total, so the two
// always agree: a file that changes after its read changes neither.
TEST(SearchFailures, ALengthThatCannotBeReadLeavesThePathAloneAndTheTotalUnchanged) {
    TreeFileServices tree;
    tree.addFile("/r/", "flaky.txt", 100); // readable when read, gone after
    tree.lengthAnswers["/r/flaky.txt"] = {7, std::nullopt};
    tree.addFile("/r/", "gone.txt", std::nullopt); // removed after the enumeration
    tree.addFile("/r/", "kept.txt", 5);
    tree.addFile("/r/", "late.txt", 100); // unreadable when read, back after
    tree.lengthAnswers["/r/late.txt"] = {std::nullopt, 11};
    RecordingSurface surface;
    CheckingFileServices files(tree);
    Search search(surface, files);
    surface.path = "/r/";
    surface.pattern = "*.txt";
    search.startSearch();

    EXPECT_EQ(surface.lines, (std::vector<std::string>{"/r/flaky.txt ----- 7 Bytes", "/r/gone.txt",
                                                       "/r/kept.txt ----- 5 Bytes", "/r/late.txt"}));
    EXPECT_EQ(search.state().fileCount, 4);
    EXPECT_EQ(surface.messages, std::vector<std::string>{found(4, "12")});
    EXPECT_EQ(tree.lengthQueries,
              (std::vector<std::string>{"/r/flaky.txt", "/r/gone.txt", "/r/kept.txt", "/r/late.txt"}));
}

TEST(SearchFailures, AFolderThatCannotBeOpenedContributesNothingAndTheWalkGoesOn) {
    TreeFileServices tree;
    tree.addFile("/r/", "a.txt", 2);
    tree.addSubfolder("/r/", "locked", false);
    tree.addSubfolder("/r/", "open");
    tree.addFile("/r/open/", "x.txt", 1);
    RecordingSurface surface;
    CheckingFileServices files(tree);
    Search search(surface, files);
    surface.path = "/r";
    surface.pattern = "*.txt";
    search.startSearch();

    EXPECT_EQ(surface.captions,
              (std::vector<std::string>{progress("/r/"), progress("/r/locked/"), progress("/r/open/"), kClosing}));
    EXPECT_EQ(surface.lines, (std::vector<std::string>{"/r/a.txt ----- 2 Bytes", "/r/open/x.txt ----- 1 Bytes"}));
    EXPECT_EQ(files.queries,
              (std::vector<std::string>{"/r/*", "/r/*.txt", "/r/locked/*", "/r/open/*", "/r/open/*.txt"}));
    EXPECT_TRUE(files.open.empty());
    EXPECT_EQ(files.misuse, std::vector<std::string>{});
}

// A folder's subfolders are all kept and searched, however many there are:
// a cap at a fixed count would silently leave files out of the results.
TEST(SearchLimits, EverySubfolderIsSearchedHoweverMany) {
    constexpr int kSubfolders = 32'770; // past 32,760, where a 16-bit count would stop
    TreeFileServices tree;
    for (int i = 0; i < kSubfolders; ++i) {
        std::string name = "d";
        name += std::to_string(100'000 + i);
        tree.addSubfolder("/r/", name);
        tree.addFile("/r/" + name + "/", "x.txt", 1);
    }
    RecordingSurface surface;
    Search search(surface, tree);
    surface.path = "/r/";
    surface.pattern = "*.txt";
    search.startSearch();

    ASSERT_EQ(surface.lines.size(), static_cast<std::size_t>(kSubfolders));
    std::string last = "/r/d";
    last += std::to_string(100'000 + kSubfolders - 1);
    last += "/x.txt ----- 1 Bytes";
    EXPECT_EQ(surface.lines.back(), last);
    EXPECT_EQ(search.state().fileCount, kSubfolders);
}

} // namespace
