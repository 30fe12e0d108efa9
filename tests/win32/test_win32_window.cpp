// The Windows window during a long search, driven from inside the search's own
// event pumps: double-clicks on lines in view, made with the list box's own
// mouse messages at many moments, each checked against the file that was
// opened. It runs in the window's process because only there is it known
// which line lay under the pointer when a click was handled; the end-to-end
// driver, a process of its own, cannot tell.

#include "app/win32/win32_window.h"
#include "tests/support/fake_file_services.h"
#include "tests/support/gated_file_services.h"
#include "tests/support/temporary_folder.h"
#include "walk/read_ahead.h"

#include "app/win32/control_ids.h"
#include "platform/win32/utf16.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace kuaisou;

namespace {

constexpr int kFolders = 25;
constexpr int kFilesPerFolder = 1000;

/// Double-clicks, from a timer that runs inside the search's pumps, on a line
/// in view at every turn that is not the second click of one: half of them
/// at once, half with lines listed between the two clicks, as when a user's
/// double-click spans two pumps. Each time it notes the path of the line
/// under the pointer. Every turn clicks: with the folders read ahead on the
/// workers the whole search lasts only some tens of turns.
struct DoubleClicker {
    Win32Window *window = nullptr;
    HWND form = nullptr, list = nullptr, stop = nullptr;
    std::vector<std::string> expected;
    std::vector<std::string> problems;
    int turns = 0, whole = 0, spanning = 0;
    std::optional<LPARAM> secondClickAt; ///< a double-click whose first click is done
    LRESULT countAtFirstClick = 0;
    bool summaryClosed = false;

    /// The line under `at` as the list shows it now.
    std::int64_t lineAt(LPARAM at) const {
        const LRESULT top = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
        const LRESULT height = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
        return top + static_cast<short>(HIWORD(at)) / height;
    }

    void secondClick(LPARAM at) {
        const std::int64_t line = lineAt(at);
        expected.push_back(window->listedPath(line).value_or("<no path>"));
        SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(list, WM_LBUTTONUP, 0, at);
        if (window->selectedIndex() != line)
            problems.push_back("line " + std::to_string(line) + " double-clicked, line " +
                               std::to_string(window->selectedIndex()) + " selected");
    }

    void turn() {
        if (const HWND box = FindWindowW(L"#32770", nullptr); box && GetWindow(box, GW_OWNER) == form) {
            summaryClosed = true;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return;
        }
        const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
        if (!IsWindowEnabled(stop) || count < 2000)
            return;
        if (secondClickAt) {
            if (count == countAtFirstClick)
                return; // until the search has listed more lines
            secondClick(*secondClickAt);
            secondClickAt.reset();
            ++spanning;
            return;
        }
        ++turns;
        RECT client;
        GetClientRect(list, &client);
        const LRESULT height = SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
        const LRESULT top = SendMessageW(list, LB_GETTOPINDEX, 0, 0);
        const LRESULT shown = client.bottom / height;
        const LRESULT line = std::min<LRESULT>(top + (turns * 7) % shown, count - 1);
        RECT item;
        SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(&item));
        const LPARAM at = MAKELPARAM(item.left + 20, (item.top + item.bottom) / 2);
        SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(list, WM_LBUTTONUP, 0, at);
        if (turns % 2 == 0) {
            secondClick(at);
            ++whole;
        } else {
            secondClickAt = at;
            countAtFirstClick = count;
        }
    }
};

DoubleClicker *clicker = nullptr;

void CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD) {
    clicker->turn();
}

class Win32WindowDuringASearch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        for (int f = 0; f < kFolders; ++f) {
            const std::wstring sub = folder_.folder().wstring() + L"\\d" + std::to_wstring(100 + f) + L"\\";
            CreateDirectoryW(sub.c_str(), nullptr);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const HANDLE file = CreateFileW((sub + L"f" + std::to_wstring(10000 + i) + L".tmp").c_str(),
                                                GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
                CloseHandle(file);
            }
        }
    }
    kuaisou::testing::TemporaryFolder folder_{"kuaisou-window"};
};

TEST_F(Win32WindowDuringASearch, ADoubleClickOpensTheLineUnderIt) {
    // The program's services, read on the walker's workers as the program
    // reads: the window's thread lists lines while the folders are read.
    const std::unique_ptr<ReadAheadFileServices> disk = makeReadAheadPlatformFileServices();
    kuaisou::testing::RecordingOpener files(*disk);
    Win32Window window(GetModuleHandleW(nullptr), files, &disk->walker());
    window.load();
    window.show(SW_SHOWNOACTIVATE);

    DoubleClicker c;
    c.window = &window;
    c.form = FindWindowW(win32::kFormClass, nullptr);
    c.list = GetDlgItem(c.form, win32::kList1Id);
    c.stop = GetDlgItem(c.form, win32::kCommand2Id);
    clicker = &c;
    const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, onTimer);

    window.setPathText(narrow(folder_.folder().wstring()));
    window.setPatternText("*.tmp");
    SendMessageW(c.form, WM_COMMAND, MAKEWPARAM(win32::kCommand1Id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(c.form, win32::kCommand1Id)));
    KillTimer(nullptr, timer);

    std::printf("%d double-clicks at once, %d spanning two pumps, among %lld lines\n", c.whole, c.spanning,
                static_cast<long long>(window.lineCount()));
    EXPECT_TRUE(c.summaryClosed);
    EXPECT_EQ(window.lineCount(), kFolders * kFilesPerFolder);
    EXPECT_GE(c.whole, 5);
    EXPECT_GE(c.spanning, 5);
    EXPECT_EQ(files.opened, c.expected);
    EXPECT_EQ(c.problems, std::vector<std::string>{});
}

/// Counts the turns of a timer, which come only from the window's message
/// pumps, while the folder /r/b/ is held, and clicks Stop at the third; closes
/// the summary box.
struct HeldFolderWatcher {
    Win32Window *window = nullptr;
    HWND form = nullptr, stop = nullptr;
    kuaisou::testing::Gates *gates = nullptr;
    int turnsWhileHeld = 0;
    bool summaryClosed = false;

    void turn() {
        if (const HWND box = FindWindowW(L"#32770", nullptr); box && GetWindow(box, GW_OWNER) == form) {
            summaryClosed = true;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
            return;
        }
        // Two lines listed: the search is through /r/a/ and waits for /r/b/.
        if (window->lineCount() == 2 && gates->holding("/r/b/") && ++turnsWhileHeld == 3)
            SendMessageW(form, WM_COMMAND, MAKEWPARAM(win32::kCommand2Id, BN_CLICKED), reinterpret_cast<LPARAM>(stop));
    }
};

HeldFolderWatcher *watcher = nullptr;

void CALLBACK onWatcherTimer(HWND, UINT, UINT_PTR, DWORD) {
    watcher->turn();
}

// A folder that does not answer, as on a hung share: the window goes on
// handling messages while the search waits for it, and Stop brings the
// summary although the worker reading it is still held.
TEST(Win32WindowWhileAFolderHangs, PumpsAndStopEndsTheSearch) {
    const kuaisou::testing::TreeFileServices tree = kuaisou::testing::treeOfThreeFolders();
    const auto gates = std::make_shared<kuaisou::testing::Gates>();
    gates->shut("/r/b/");
    ReadAheadFileServices files(kuaisou::testing::gatedTree(tree, gates));
    {
        // The search reads its folders through the services' walker, as the program does.
        Win32Window window(GetModuleHandleW(nullptr), files, &files.walker());
        window.load();
        window.show(SW_SHOWNOACTIVATE);
        HeldFolderWatcher w;
        w.gates = gates.get();
        w.window = &window;
        w.form = FindWindowW(win32::kFormClass, nullptr);
        w.stop = GetDlgItem(w.form, win32::kCommand2Id);
        watcher = &w;
        const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, onWatcherTimer);
        window.setPathText("/r");
        window.setPatternText("*.txt");
        SendMessageW(w.form, WM_COMMAND, MAKEWPARAM(win32::kCommand1Id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(w.form, win32::kCommand1Id)));
        KillTimer(nullptr, timer);

        EXPECT_GE(w.turnsWhileHeld, 3);
        EXPECT_TRUE(w.summaryClosed);
        EXPECT_EQ(window.lineCount(), 2);
        EXPECT_TRUE(gates->holding("/r/b/"));
        EXPECT_EQ(gates->read(&kuaisou::testing::Gates::windowThreadReads), std::vector<std::string>{});
    }
    gates->openAll();
    files.waitUntilWorkersEnd();
}

} // namespace
