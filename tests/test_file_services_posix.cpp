// The POSIX file services: enumeration, lengths, drives, locale, the program
// folder and opening a file with the desktop's handler.

#include "platform/file_services.h"
#include "platform/mount_table.h"
#include "platform/wildcard.h"
#include "search/recursive_search.h"
#include "search/texts.h"
#include "tests/support/fake_file_services.h"
#include "tests/support/open_refusal.h"
#include "tests/support/recording_surface.h"
#include "tests/support/scoped_env.h"
#include "tests/support/working_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kuaisou;
namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string name;
    bool folder;
    bool operator==(const Entry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Entry &e) {
    return out << e.name << (e.folder ? "/" : "");
}

class PosixFileServices : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kuaisou-files-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = std::string(folder) + "/";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void makeFile(const std::string &relative, std::int64_t length = 0) {
        fs::create_directories(fs::path(root + relative).parent_path());
        const int fd = ::open((root + relative).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << relative;
        EXPECT_EQ(ftruncate(fd, length), 0);
        ::close(fd);
    }

    /// Every entry an enumeration of `query` delivers, in order; checks that
    /// the end stays the end and that the handle closes once.
    std::vector<Entry> list(const std::string &query) {
        FindData data;
        const FindHandle handle = files->FindFirstFileA(query, data);
        if (handle == kInvalidFindHandle)
            return {};
        std::vector<Entry> entries;
        do
            entries.push_back({data.cFileName, (data.dwFileAttributes & kAttributeDirectory) != 0});
        while (files->FindNextFileA(handle, data) != 0);
        EXPECT_EQ(files->FindNextFileA(handle, data), 0) << "after the end";
        EXPECT_NE(files->FindClose(handle), 0);
        EXPECT_EQ(files->FindClose(handle), 0) << "closed twice";
        return entries;
    }

    std::string root;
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

TEST_F(PosixFileServices, AFileThatBecomesAFolderIsListedWithoutASize) {
    makeFile("a.tmp", 5);
    kuaisou::testing::RecordingSurface surface;
    surface.path = root;
    surface.pattern = "*.tmp";
    kuaisou::testing::CheckingFileServices checking(*files);
    Search search(surface, checking);
    // Once the match pass has handed out "a.tmp", the window pumps before the
    // search asks for its length.
    bool replaced = false;
    surface.onEvents = [&](int) {
        if (!replaced && checking.queries == std::vector<std::string>{root + "*", root + "*.tmp"}) {
            fs::remove(root + "a.tmp");
            fs::create_directory(root + "a.tmp");
            replaced = true;
        }
    };
    search.startSearch();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(surface.lines, std::vector<std::string>{root + "a.tmp"});
    EXPECT_EQ(surface.messages, std::vector<std::string>{foundMessage(1, 0, files->thousandsSeparator())});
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
    kuaisou::testing::RecordingSurface surface;
    surface.path = root;
    surface.pattern = "*.txt";
    Search search(surface, *files);
    search.startSearch();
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
    // Too deep for a removal by path.
    EXPECT_EQ(std::system(("rm -rf -- '" + root + "'").c_str()), 0);
}

TEST(MountTable, DrivesAreBlockDevicesAndNetworkSharesWhosePathHoldsNoSpace) {
    const std::string table = "/dev/sda1 / ext4 rw,relatime 0 0\n"
                              "proc /proc proc rw,nosuid 0 0\n"
                              "tmpfs /run tmpfs rw 0 0\n"
                              "/dev/sdb1 /media/u/My\\040Disk ext4 rw 0 0\n"
                              "/dev/sdc1 /media/u/USB vfat rw 0 0\n"
                              "server:/export /net/share nfs4 rw 0 0\n"
                              "/dev/sdd1 /mnt/a\\040b/inner ext4 rw 0 0\n"
                              "/dev/sdc1 /media/u/USB vfat rw 0 0\n"
                              "//host/share /mnt/smb cifs rw 0 0\n"
                              "/dev/sde1 /mnt/tab\\011name ext4 rw 0 0\n"
                              "/dev/sdf1 /mnt/trailing\\040 ext4 rw 0 0\n"
                              "short line\n"
                              "\n"
                              "/dev/sdg1 /mnt/last ext4 rw 0 0";
    const std::vector<MountedDrive> drives = drivesInMountTable(table);
    std::vector<std::pair<std::string, bool>> got;
    for (const MountedDrive &drive : drives)
        got.emplace_back(drive.point, drive.network);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"/media/u/USB", false},
                                                              {"/net/share", true},
                                                              {"/mnt/smb", true},
                                                              {"/mnt/tab\tname", false},
                                                              {"/mnt/last", false}}));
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
        std::vector<std::string> lines;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (lines.size() < count && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::ifstream in(root + "calls");
            std::stringstream text;
            text << in.rdbuf();
            lines.clear();
            // Only whole lines count: a run may still be writing its own.
            std::string line;
            while (std::getline(text, line) && !text.eof())
                lines.push_back(line);
        }
        return lines;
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

TEST_F(StartOpener, AnOpenerThatCannotStartIsReported) {
    makeFile("a.txt");
    files = makePlatformFileServices(root + "no-such-opener");
    kuaisou::testing::expectOpenRefused(*files, root + "a.txt", "找不到用来打开文件的程序 no-such-opener。");
}

// A file deleted since it was listed, or a path that names nothing, is told
// of at once, and no opener is started for it: what an opener would make of
// it, and whether it would tell anyone, is not for the user to find out.
TEST_F(StartOpener, AFileThatIsGoneIsToldWithoutStartingTheOpener) {
    makeFile("deleted.txt");
    makeFile("plain.txt");
    fs::create_symlink(root + "deleted.txt", root + "link to it");
    fs::remove(root + "deleted.txt");
    const std::string gone[] = {root + "deleted.txt", root + "link to it", root + "no folder/a.txt",
                                root + "plain.txt/under a file"};
    for (const std::string &path : gone)
        kuaisou::testing::expectOpenRefused(*files, path, "文件不存在。");
    // Only the file that is there is handed to the opener.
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
