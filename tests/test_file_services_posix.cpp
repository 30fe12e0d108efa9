// The POSIX file services: enumeration, lengths, drives, locale, the program
// folder and opening a file with the desktop's handler.

#include "platform/file_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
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
            entries.push_back({data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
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
        const char *old = std::getenv("LC_ALL");
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("LC_ALL", locale, 1);
        EXPECT_EQ(makePlatformFileServices()->thousandsSeparator(), ",");
        if (saved)
            setenv("LC_ALL", saved->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
}

TEST_F(PosixFileServices, RootIsAPresentDriveAndAPlainFolderIsNot) {
    EXPECT_GT(files->GetDriveTypeA("/"), 1);
    const auto candidates = files->driveCandidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "/");
    EXPECT_EQ(files->GetDriveTypeA(root), 1);
    EXPECT_EQ(files->GetDriveTypeA(root + "missing/"), 1);
}

// The opener is a script that appends its argument count and first argument
// to a file, one line per run.
class OpenWithShell : public PosixFileServices {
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

TEST_F(OpenWithShell, HandsThePathOverAsOneAbsoluteArgument) {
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
        EXPECT_TRUE(files->openWithShell(c.path));
        expected.push_back("1|" + c.received);
        // One at a time, so the lines come back in order.
        EXPECT_EQ(calls(expected.size()), expected);
    }
    EXPECT_FALSE(fs::exists(root + "ran")) << "the path went through a shell";
}

TEST_F(OpenWithShell, AnOpenerThatCannotStartIsReported) {
    files = makePlatformFileServices(root + "no-such-opener");
    EXPECT_FALSE(files->openWithShell(root + "a.txt"));
    const std::vector<OpenFailure> failures = files->takeOpenFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, root + "a.txt");
    EXPECT_EQ(failures[0].reason, "找不到用来打开文件的程序 no-such-opener。");
    EXPECT_TRUE(files->takeOpenFailures().empty()) << "a failure is told once";
}

// The opener writes its process id to a file and ends as the row says. Its
// end makes the notifier readable; taking the failures collects it at once,
// so it lingers as no zombie, and says why the file was not opened.
TEST_F(OpenWithShell, AnOpenerThatEndsIsCollectedAndItsFailureTold) {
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

        ASSERT_TRUE(files->openWithShell(root + "a file.txt"));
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
