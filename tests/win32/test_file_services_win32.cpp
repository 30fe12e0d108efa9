// The Windows file services against the real kernel32: enumeration order,
// wildcards (short names included), drive types, file lengths, the program
// folder and opening a file. Run on Windows, or under Wine, which differs
// from Windows in two wildcard rules; those rows say so.

#include "names/wildcard.h"
#include "platform/file_services.h"
#include "platform/win32/utf16.h"
#include "tests/support/listed_entries.h"
#include "tests/support/open_refusal.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/working_folder.h"
#include "tests/support/written_lines.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace kuaisou;
namespace fs = std::filesystem;

namespace {

bool underWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

using kuaisou::testing::Entry;

class Win32FileServices : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }

    /// A file of `length` bytes at `relative` (UTF-8, below the root), sparse
    /// where the file system allows.
    void makeFile(const std::string &relative, std::int64_t length = 0) {
        const HANDLE file = CreateFileW(widen(root + relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << relative;
        DWORD ignored = 0;
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER size;
        size.QuadPart = length;
        EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file)) << relative;
        CloseHandle(file);
    }
    void makeFolder(const std::string &relative) {
        ASSERT_TRUE(CreateDirectoryW(widen(root + relative).c_str(), nullptr)) << relative;
    }

    std::vector<Entry> list(const std::string &query, bool withDots = true) {
        return kuaisou::testing::listEntries(*files, query, withDots);
    }

    kuaisou::testing::TemporaryFolder folder{"kuaisou-files"};
    std::wstring rootW = folder.folder().wstring() + L"\\";
    std::string root = narrow(rootW); ///< UTF-8, ends in a backslash
    std::unique_ptr<FileServices> files = makePlatformFileServices();
};

TEST_F(Win32FileServices, TheNarrowCallsCarryUtf8) {
    // The manifest's active code page: without it a name outside the ANSI
    // code page would come back as question marks.
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    makeFile("文件 ünï.tmp", 7);
    EXPECT_EQ(list(root + "*.tmp"), (std::vector<Entry>{{"文件 ünï.tmp", false}}));
    EXPECT_EQ(list(root + "文件*"), (std::vector<Entry>{{"文件 ünï.tmp", false}}));
    EXPECT_EQ(files->fileLength(root + "文件 ünï.tmp"), 7);
}

TEST_F(Win32FileServices, EnumeratesDotsFirstThenByUpperCasedName) {
    // NTFS keeps a folder's names sorted by their upper-cased form, and Wine
    // sorts the same way: the order the POSIX backend copies.
    makeFile("b.txt");
    makeFile("A.txt");
    makeFile("C.doc");
    makeFile("_x");
    makeFile(".hidden");
    makeFolder("Sub");
    EXPECT_EQ(list(root + "*"), (std::vector<Entry>{{".", true},
                                                    {"..", true},
                                                    {".hidden", false},
                                                    {"A.txt", false},
                                                    {"b.txt", false},
                                                    {"C.doc", false},
                                                    {"Sub", true},
                                                    {"_x", false}}));
}

TEST_F(Win32FileServices, MatchesWildcardsAsKernel32Does) {
    const std::vector<std::string> names = {".tmp",  "a.b.tmp",    "ab",    "abc",    "abc.txt", "abcd.txt",
                                            "noext", "README.TXT", "x.tmp", "x.tmpl", "文件.tmp"};
    for (const std::string &name : names)
        makeFile(name);
    makeFolder("docs.txt");

    // Whether x.tmpl has a short name (X~1.TMP or the like). Windows makes
    // one where the volume keeps 8.3 names, Wine always; a short name that
    // matches finds the long one.
    FindData data;
    const FindHandle handle = files->FindFirstFileA(root + "x.tmpl", data);
    ASSERT_NE(handle, kInvalidFindHandle);
    const bool shortNames = data.cAlternateFileName[0] != '\0';
    files->FindClose(handle);

    const struct {
        const char *pattern;
        std::vector<std::string> found;          // on Windows, in the enumeration's order
        std::vector<std::string> foundUnderWine; // where Wine differs from Windows
        std::vector<std::string> byShortName;    // found through a short name only
    } cases[] = {
        {"*.tmp", {".tmp", "a.b.tmp", "x.tmp", "x.tmpl", "文件.tmp"}, {}, {"x.tmpl"}},
        {"*tmp", {".tmp", "a.b.tmp", "x.tmp", "x.tmpl", "文件.tmp"}, {}, {"x.tmpl"}},
        {"*.TXT", {"abc.txt", "abcd.txt", "docs.txt", "README.TXT"}, {}, {}},
        {"*.*",
         {".tmp", "a.b.tmp", "ab", "abc", "abc.txt", "abcd.txt", "docs.txt", "noext", "README.TXT", "x.tmp", "x.tmpl",
          "文件.tmp"},
         {},
         {}},
        {"abc.*", {"abc", "abc.txt"}, {}, {}},
        {"abc*", {"abc", "abc.txt", "abcd.txt"}, {}, {}},
        {"???.txt", {"abc.txt"}, {}, {}},
        {"x.tm?", {"x.tmp"}, {}, {}},
        {"READme.txt", {"README.TXT"}, {}, {}},
        {"abc..", {"abc"}, {}, {}},
        {"*.txt.", {"abc.txt", "abcd.txt", "docs.txt", "README.TXT"}, {}, {}},
        {"文件.*", {"文件.tmp"}, {}, {}},
        {"*.tm", {}, {}, {}},
        // Wine reads "*." as "*", and its "?" never matches nothing at the end.
        {"*.",
         {"ab", "abc", "noext"},
         {".tmp", "a.b.tmp", "ab", "abc", "abc.txt", "abcd.txt", "docs.txt", "noext", "README.TXT", "x.tmp", "x.tmpl",
          "文件.tmp"},
         {}},
        {"ab?", {"ab", "abc"}, {"abc"}, {}},
    };
    const bool wine = underWine();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> expected = wine && !c.foundUnderWine.empty() ? c.foundUnderWine : c.found;
        std::vector<std::string> emulated = c.found;
        for (const std::string &name : c.byShortName) {
            std::erase(emulated, name);
            if (!shortNames)
                std::erase(expected, name);
        }
        std::vector<std::string> found;
        for (const Entry &e : list(root + c.pattern, false))
            found.push_back(e.name);
        EXPECT_EQ(found, expected);

        // The POSIX backend's emulation finds the same, but for short names.
        std::vector<std::string> matched;
        for (const std::string &name : names)
            if (WildcardPattern(c.pattern).matches(name))
                matched.push_back(name);
        if (WildcardPattern(c.pattern).matches("docs.txt"))
            matched.push_back("docs.txt");
        std::sort(matched.begin(), matched.end(),
                  [](const std::string &a, const std::string &b) { return compareNames(a, b) < 0; });
        EXPECT_EQ(matched, emulated) << "the emulation";
    }
}

TEST_F(Win32FileServices, NothingToEnumerateGivesTheInvalidHandle) {
    makeFile("a.txt");
    FindData data;
    for (const std::string &query : {root + "*.doc", root + "missing\\*", root + "a.txt\\*", std::string()}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(files->FindFirstFileA(query, data), kInvalidFindHandle);
    }
}

// The walk tells a folder that is not there from one it may not read or
// could not open for want of handles: only the last is read again. Inside a
// walk the services open each folder below the root before they query it;
// outside one the query alone fails.
TEST_F(Win32FileServices, AFailedQuerySaysWhyFromTheSystemsError) {
    makeFile("a.txt");
    makeFolder("empty");
    const struct {
        const char *what;
        std::string query;
        ReadError why;
    } cases[] = {
        {"a missing folder", root + "missing\\*", ReadError::Gone},
        {"a missing folder deeper down", root + "missing\\deeper\\*", ReadError::Gone},
        {"a file used as a folder", root + "a.txt\\*", ReadError::Gone},
        {"a folder whose pattern matches nothing", root + "*.doc", ReadError::Gone},
        {"a folder that holds nothing to match", root + "empty\\*.txt", ReadError::Gone},
    };
    for (const bool inWalk : {false, true}) {
        if (inWalk)
            files->beginRoot(root, "*.*");
        for (const auto &c : cases) {
            FindData data;
            const FindHandle handle = files->FindFirstFileA(c.query, data);
            // The system's own code, for a row that fails.
            SCOPED_TRACE(std::string(c.what) + (inWalk ? " in a walk" : "") + ", last error " +
                         std::to_string(GetLastError()));
            ASSERT_EQ(handle, kInvalidFindHandle);
            EXPECT_EQ(files->whyFindFailed(), c.why);
        }
    }
    files->endSearch();
}

TEST_F(Win32FileServices, HandlesAreSmallNumbersAndOnlyOpenOnesWork) {
    makeFile("a.txt");
    FindData data;
    const FindHandle first = files->FindFirstFileA(root + "*", data);
    const FindHandle second = files->FindFirstFileA(root + "*", data);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_NE(files->FindClose(first), 0);
    EXPECT_EQ(files->FindNextFileA(first, data), 0);
    EXPECT_EQ(files->FindClose(first), 0);
    EXPECT_NE(files->FindNextFileA(second, data), 0) << "the other enumeration goes on";
    EXPECT_NE(files->FindClose(second), 0);
    for (FindHandle handle : {kInvalidFindHandle, FindHandle{-2}, FindHandle{7}}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(files->FindClose(handle), 0);
        EXPECT_EQ(files->FindNextFileA(handle, data), 0);
    }
}

TEST_F(Win32FileServices, FileLengthIsSixtyFourBitAndNothingWhenUnreadable) {
    makeFile("big", std::int64_t{5} << 30);
    makeFile("empty");
    makeFile("locked", 12);
    // Another program holding a file without sharing does not hide its length.
    const HANDLE locked =
        CreateFileW(widen(root + "locked").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(files->fileLength(root + "big"), std::int64_t{5} << 30);
    EXPECT_EQ(files->fileLength(root + "empty"), 0);
    EXPECT_EQ(files->fileLength(root + "locked"), 12);
    EXPECT_EQ(files->fileLength(root + "missing"), std::nullopt);
    EXPECT_EQ(files->fileLength(root + "missing\\big"), std::nullopt);
    CloseHandle(locked);
}

/// Makes `link`, a new folder, a junction to the folder `target`; false where
/// the system cannot make one.
bool makeJunction(const std::wstring &link, const std::wstring &target) {
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    // A mount point's reparse data: the tag, the data's length, the offsets
    // and lengths of the two names (in bytes), then the names themselves.
    const std::wstring substitute = L"\\??\\" + target, print = target;
    std::vector<WORD> names(substitute.begin(), substitute.end());
    names.push_back(0);
    names.insert(names.end(), print.begin(), print.end());
    names.push_back(0);
    const auto bytes = [](std::size_t characters) { return static_cast<WORD>(characters * sizeof(WORD)); };
    std::vector<WORD> data{0, 0, 0, 0, 0, bytes(substitute.size()), bytes(substitute.size() + 1), bytes(print.size())};
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, sizeof tag);
    data[2] = static_cast<WORD>(bytes(names.size()) + 4 * sizeof(WORD));
    data.insert(data.end(), names.begin(), names.end());
    DWORD ignored = 0;
    const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), bytes(data.size()), nullptr, 0,
                                      &ignored, nullptr);
    CloseHandle(folder);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return made && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(Win32FileServices, BelowTheRootAReparsePointInAFoldersPlaceIsNotEntered) {
    makeFolder("real");
    makeFile("real\\in.txt", 3);
    makeFolder("outside");
    makeFile("outside\\out.txt", 5);
    const std::wstring tree = rootW + L"tree\\";
    ASSERT_TRUE(CreateDirectoryW(tree.c_str(), nullptr));
    ASSERT_TRUE(MoveFileW((rootW + L"real").c_str(), (tree + L"real").c_str()));
    if (!makeJunction(tree + L"away", rootW + L"outside"))
        GTEST_SKIP() << "this system makes no junction";
    const std::string treeRoot = root + "tree\\";
    // The root itself may be one.
    files->beginRoot(treeRoot + "away\\", "*.*");
    EXPECT_EQ(list(treeRoot + "away\\*", false), (std::vector<Entry>{{"out.txt", false}}));
    files->beginRoot(treeRoot, "*.*");
    EXPECT_EQ(list(treeRoot + "away\\*"), std::vector<Entry>{});
    EXPECT_EQ(files->fileLength(treeRoot + "away\\out.txt"), std::nullopt);
    EXPECT_EQ(list(treeRoot + "real\\*", false), (std::vector<Entry>{{"in.txt", false}}));
    EXPECT_EQ(files->fileLength(treeRoot + "real\\in.txt"), 3);
    files->endSearch();
    RemoveDirectoryW((tree + L"away").c_str());
}

// While the walk is inside a folder, no other program can put anything in its
// place: what the services checked is what FindFirstFileA reaches by name.
// Each call that lets go of the walk's folders frees them; a walk that goes
// on holds them again from its next query.
TEST_F(Win32FileServices, TheFoldersTheWalkIsInCannotBeRenamedUntilLetGoOf) {
    makeFolder("a");
    makeFolder("a\\b");
    makeFile("a\\b\\f.txt", 1);
    const std::wstring a = rootW + L"a", moved = rootW + L"moved";
    const auto heldByTheWalk = [&] {
        EXPECT_EQ(list(root + "a\\b\\*", false), (std::vector<Entry>{{"f.txt", false}}));
        EXPECT_FALSE(MoveFileW((rootW + L"a\\b").c_str(), (rootW + L"a\\c").c_str()));
        EXPECT_FALSE(MoveFileW(a.c_str(), moved.c_str()));
        EXPECT_EQ(files->fileLength(root + "a\\b\\f.txt"), 1);
    };
    const struct {
        const char *call;
        std::function<void()> letGo;
        bool walkGoesOn;
    } cases[] = {
        {"endSearch", [&] { files->endSearch(); }, false},
        {"releaseFolders", [&] { files->releaseFolders(); }, true},
        {"GetDriveTypeA", [&] { files->GetDriveTypeA(root.substr(0, 3)); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        files->beginRoot(root, "*.*");
        heldByTheWalk();
        c.letGo();
        ASSERT_TRUE(MoveFileW(a.c_str(), moved.c_str()));
        ASSERT_TRUE(MoveFileW(moved.c_str(), a.c_str()));
        if (c.walkGoesOn)
            heldByTheWalk();
        files->endSearch();
    }
}

TEST_F(Win32FileServices, ProgramFolderHoldsThisProgram) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_GT(n, 0u);
    const std::string folder = files->programFolder();
    ASSERT_GE(folder.size(), 3u);
    // On a lettered drive its first three characters are the drive's root.
    EXPECT_EQ(folder.substr(1, 2), ":\\");
    EXPECT_NE(folder.back(), '\\');
    const std::wstring program = widen(folder) + L"\\" + fs::path(std::wstring(self, n)).filename().wstring();
    EXPECT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES) << folder;
}

TEST_F(Win32FileServices, DrivesAreTheLettersThatGiveATypeAboveOne) {
    const auto candidates = files->driveCandidates();
    ASSERT_EQ(candidates.size(), 26u);
    EXPECT_EQ(candidates.front(), "A:\\");
    EXPECT_EQ(candidates.back(), "Z:\\");

    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 2u);
    const std::string systemDrive = {static_cast<char>(windows[0]), ':', '\\'};
    EXPECT_EQ(files->GetDriveTypeA(systemDrive), DRIVE_FIXED);
    // A folder that is not a drive's root is no drive; Wine answers with the
    // type of the folder's drive. (Start-up only ever asks about roots.)
    EXPECT_EQ(files->GetDriveTypeA(root), underWine() ? files->GetDriveTypeA(root.substr(0, 3)) : DRIVE_NO_ROOT_DIR);
    const DWORD present = GetLogicalDrives();
    for (int k = 0; k < 26; ++k)
        if (!(present & (1u << k))) {
            EXPECT_EQ(files->GetDriveTypeA(candidates[static_cast<std::size_t>(k)]), DRIVE_NO_ROOT_DIR)
                << candidates[static_cast<std::size_t>(k)];
        }
}

// The opener is opener_probe.exe beside this program: it waits until the
// test releases it, then records how it was started.
class StartOpener : public Win32FileServices {
protected:
    void SetUp() override {
        Win32FileServices::SetUp();
        probe = files->programFolder() + "\\opener_probe.exe";
        ASSERT_NE(GetFileAttributesW(widen(probe).c_str()), INVALID_FILE_ATTRIBUTES) << probe;
        files = makePlatformFileServices(probe);
        const std::wstring event = L"kuaisou-probe-" + std::to_wstring(GetCurrentProcessId());
        release = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
        ASSERT_NE(release, nullptr);
        SetEnvironmentVariableW(L"KUAISOU_PROBE_RELEASE", event.c_str());
        SetEnvironmentVariableW(L"KUAISOU_PROBE_RECORD", widen(root + "calls").c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KUAISOU_PROBE_RELEASE", nullptr);
        SetEnvironmentVariableW(L"KUAISOU_PROBE_RECORD", nullptr);
        if (release)
            CloseHandle(release);
        Win32FileServices::TearDown();
    }

    /// The lines the probe has written, once there are `count` of them.
    std::vector<std::string> calls(std::size_t count) {
        return kuaisou::testing::wholeLines(fs::path(widen(root + "calls")), count, std::chrono::seconds(60));
    }

    std::string probe;
    HANDLE release = nullptr;
};

TEST_F(StartOpener, StartsTheOpenerWithThePathQuotedUnactivatedAndDoesNotWait) {
    // A relative path is read from the working folder, here the test's own.
    const kuaisou::testing::ScopedWorkingFolder inRoot{fs::path(rootW)};
    makeFile("two  spaces (1) 文件.txt");
    makeFile("a&b^c %PATH% !x!.txt");
    makeFolder("relative");
    makeFile("relative\\file.txt");
    const std::string cases[] = {
        root + "two  spaces (1) 文件.txt",
        root + "a&b^c %PATH% !x!.txt", // no shell reads the command line
        "relative\\file.txt",
    };
    std::vector<std::string> expected;
    for (const std::string &path : cases) {
        SCOPED_TRACE(path);
        ResetEvent(release);
        // The probe does not end before it is released, so a launcher that
        // waited for it would only come back after the probe's time-out.
        EXPECT_TRUE(files->startOpener(path));
        SetEvent(release);
        // Show state 4 (SW_SHOWNOACTIVATE), the path as one quoted argument.
        expected.push_back("1|4|released|\"" + probe + "\" \"" + path + "\"");
        EXPECT_EQ(calls(expected.size()), expected);
    }
}

TEST_F(StartOpener, APathHoldingAQuoteOrAMissingOpenerIsRefused) {
    SetEvent(release);
    kuaisou::testing::expectOpenRefused(*files, root + "a\" \"b", "文件名中不能有双引号 (\")。");

    makeFile("a.txt");
    files = makePlatformFileServices(root + "no-such-opener.exe");
    EXPECT_FALSE(files->startOpener(root + "a.txt"));
    EXPECT_FALSE(fs::exists(fs::path(widen(root + "calls")))) << "the probe ran";
    // Told with the system's own reason for the failed start.
    const std::vector<OpenFailure> failures = files->takeOpenFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, root + "a.txt");
    EXPECT_TRUE(failures[0].reason.starts_with("无法运行 " + root + "no-such-opener.exe: ")) << failures[0].reason;
    EXPECT_GT(failures[0].reason.size(), ("无法运行 " + root + "no-such-opener.exe: ").size());
    EXPECT_TRUE(files->takeOpenFailures().empty()) << "a failure is told once";
}

// A file deleted since it was listed, or in a folder that is gone, is told of
// at once, and explorer is not started for it: given a path that names
// nothing, it opens a folder of its own choosing without a word.
TEST_F(StartOpener, AFileThatIsGoneIsToldWithoutStartingTheOpener) {
    SetEvent(release);
    makeFile("deleted.txt");
    makeFile("plain.txt");
    ASSERT_TRUE(DeleteFileW(widen(root + "deleted.txt").c_str()));
    for (const std::string &path : {root + "deleted.txt", root + "no folder\\a.txt"})
        kuaisou::testing::expectOpenRefused(*files, path, "文件不存在。");
    // Only the file that is there is handed to the opener.
    EXPECT_TRUE(files->startOpener(root + "plain.txt"));
    EXPECT_EQ(calls(1), std::vector<std::string>{"1|4|released|\"" + probe + "\" \"" + root + "plain.txt\""});
}

} // namespace
