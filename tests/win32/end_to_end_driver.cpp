// Drives kuaisou.exe from outside, through window messages only, as a user
// would: checks the window after start-up (never shown with another caption)
// and its layout, runs a search on a small tree, reads the summary message and
// the result list, opens listed files with a double-click, searches with
// 100,000 characters in the path box and a long pattern, stops a long search,
// and closes the window, once idle and once in the middle of a search. Every wait is bounded.
//
// Usage: end_to_end_driver.exe [path\to\kuaisou.exe]
// (default: kuaisou.exe beside this program). Exit status 0 when every check
// passed; each check prints one line. With KUAISOU_SCREENSHOT set to a file
// name, the window after the search is saved there as a BMP picture.

#include "app/win32/control_ids.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/win32_checks.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace kuaisou::win32;
using kuaisou::testing::check;
using kuaisou::testing::utf8;

namespace {

const std::wstring kStartCaption = L"速搜索文件";
const std::wstring kClosingCaption = L"快速搜索文件,可方便模糊查找和打开...";
const std::wstring kProgressCaption = L"正在查找 ";
constexpr int kSeconds = 60; // the bound of every wait

/// Shows control characters, so that "\r\n\n" in a message can be read.
std::string shown(const std::wstring &text) {
    std::wstring out;
    for (wchar_t c : text)
        out += c == L'\r' ? std::wstring(L"\\r") : c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
    return utf8(out);
}

bool checkEqual(const std::wstring &actual, const std::wstring &expected, const std::string &what) {
    return check(actual == expected, what + ": \"" + shown(actual) + "\"" +
                                         (actual == expected ? "" : " expected \"" + shown(expected) + "\""));
}

bool checkNear(long actual, long expected, const std::string &what) {
    return check(std::labs(actual - expected) <= 1,
                 what + ": " + std::to_string(actual) + " (expected " + std::to_string(expected) + " +-1)");
}

/// Polls `condition` every 20 ms until it holds or kSeconds have passed.
bool waitFor(const std::function<bool()> &condition) {
    const ULONGLONG limit = GetTickCount64() + kSeconds * 1000ULL;
    while (!condition()) {
        if (GetTickCount64() > limit)
            return false;
        Sleep(20);
    }
    return true;
}

LRESULT send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kSeconds * 1000, &result))
        return -1;
    return static_cast<LRESULT>(result);
}

std::wstring text(HWND window) {
    const LRESULT length = send(window, WM_GETTEXTLENGTH);
    if (length < 0)
        return L"<no answer>";
    std::wstring out(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT n = send(window, WM_GETTEXT, out.size(), reinterpret_cast<LPARAM>(out.data()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::wstring className(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

DWORD processOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

/// The visible top-level windows of process `pid` whose class is `kind`.
std::vector<HWND> topLevelWindows(DWORD pid, const std::wstring &kind) {
    struct Search {
        DWORD pid;
        std::wstring kind;
        std::vector<HWND> found;
    } search{pid, kind, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto &s = *reinterpret_cast<Search *>(data);
            if (processOf(window) == s.pid && IsWindowVisible(window) && className(window) == s.kind)
                s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

/// The visible top-level windows of other processes whose caption holds `part`.
std::vector<HWND> windowsCaptioned(const std::wstring &part, DWORD exceptPid) {
    struct Search {
        std::wstring part;
        DWORD except;
        std::vector<HWND> found;
    } search{part, exceptPid, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto &s = *reinterpret_cast<Search *>(data);
            wchar_t caption[512] = {};
            GetWindowTextW(window, caption, 512);
            if (IsWindowVisible(window) && processOf(window) != s.except &&
                std::wstring(caption).find(s.part) != std::wstring::npos)
                s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

/// The modal message box (#32770) that `form` owns, if one is shown.
HWND messageBoxOf(HWND form) {
    for (HWND box : topLevelWindows(processOf(form), L"#32770"))
        if (GetWindow(box, GW_OWNER) == form)
            return box;
    return nullptr;
}

struct Program {
    PROCESS_INFORMATION process{};
    HWND form = nullptr;
    HWND list = nullptr, start = nullptr, stop = nullptr, combo = nullptr, pattern = nullptr;

    bool launch(const std::wstring &path) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" + path + L"\"";
        if (!check(CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process),
                   "the program starts"))
            return false;
        // Watched closely from the moment it starts: the window must never
        // be on screen with another caption, such as its design's "Form1".
        std::wstring otherCaption;
        const ULONGLONG limit = GetTickCount64() + kSeconds * 1000ULL;
        while (!form && GetTickCount64() < limit) {
            for (HWND w : topLevelWindows(process.dwProcessId, kFormClass)) {
                wchar_t caption[64] = {};
                GetWindowTextW(w, caption, 64);
                if (caption == kStartCaption)
                    form = w;
                else if (otherCaption.empty())
                    otherCaption = caption;
            }
            Sleep(1);
        }
        if (!check(form != nullptr, "its window comes up captioned " + utf8(kStartCaption)))
            return false;
        check(otherCaption.empty(), "it is never shown with another caption: \"" + utf8(otherCaption) + "\"");
        list = GetDlgItem(form, kList1Id);
        start = GetDlgItem(form, kCommand1Id);
        stop = GetDlgItem(form, kCommand2Id);
        combo = GetDlgItem(form, kCombo1Id);
        pattern = GetDlgItem(form, kText1Id);
        return check(list && start && stop && combo && pattern, "it has its five controls");
    }

    /// Waits for the process to end and checks its exit status.
    void checkEnds(const std::string &how) {
        const bool ended = WaitForSingleObject(process.hProcess, kSeconds * 1000) == WAIT_OBJECT_0;
        DWORD status = 259;
        GetExitCodeProcess(process.hProcess, &status);
        check(ended && status == 0, how + ": the program ends with status " + std::to_string(status));
        if (!ended)
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
};

RECT clientRect(HWND control, HWND form) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT *>(&r), 2);
    return r;
}

/// What the screen shows in `r` (screen coordinates): 0xRRGGBB values, row by row.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

Picture screenshot(const RECT &r) {
    Picture picture{r.right - r.left, r.bottom - r.top, {}};
    if (picture.width <= 0 || picture.height <= 0)
        return picture;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && bits) {
        const HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, picture.width, picture.height, screen, r.left, r.top, SRCCOPY);
        SelectObject(memory, old);
        const auto *first = static_cast<const std::uint32_t *>(bits);
        picture.pixels.assign(first, first + static_cast<std::size_t>(picture.width) * picture.height);
        for (std::uint32_t &pixel : picture.pixels)
            pixel &= 0xFFFFFF;
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

void saveBmp(const Picture &picture, const std::wstring &path) {
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = picture.width;
    info.biHeight = -picture.height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    const DWORD bytes = static_cast<DWORD>(picture.pixels.size() * 4);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + bytes;
    const HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(out, &file, sizeof file, &written, nullptr);
    WriteFile(out, &info, sizeof info, &written, nullptr);
    WriteFile(out, picture.pixels.data(), bytes, &written, nullptr);
    CloseHandle(out);
}

/// Whether a button's caption shows as `count` different characters. A font
/// without the glyphs draws every one as the same box (or nothing at all), so
/// the caption's ink is cut into `count` equal cells and each pair of cells
/// must differ in a good part of their pixels. `cells` are the characters'
/// places among `count`; a space gives no cell of its own.
bool captionReadable(HWND button, int count, std::vector<int> cells, std::string &report) {
    RECT r;
    GetWindowRect(button, &r);
    // Inside the button's frame: the caption alone on the button's face.
    InflateRect(&r, -3, -3);
    const Picture p = screenshot(r);
    if (p.pixels.empty())
        return false;
    // The face is the most common colour; ink is what differs from it clearly.
    std::vector<std::uint32_t> sorted = p.pixels;
    std::sort(sorted.begin(), sorted.end());
    std::uint32_t face = sorted.front();
    std::size_t best = 0;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i])
            ++j;
        if (j - i > best) {
            best = j - i;
            face = sorted[i];
        }
        i = j;
    }
    const auto luma = [](std::uint32_t c) { return ((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255); };
    const auto ink = [&](int x, int y) {
        return std::abs(static_cast<int>(luma(p.pixels[static_cast<std::size_t>(y) * p.width + x])) -
                        static_cast<int>(luma(face))) > 400;
    };
    int left = p.width, right = -1, top = p.height, bottom = -1;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (ink(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < left) {
        report = "no ink";
        return false;
    }
    const double cellWidth = (right - left + 1) / static_cast<double>(count);
    const int w = static_cast<int>(cellWidth);
    const int h = bottom - top + 1;
    if (w < 4 || h < 4) {
        report = "ink of " + std::to_string(right - left + 1) + " x " + std::to_string(h) + " pixels";
        return false;
    }
    double leastDifference = 1.0;
    for (std::size_t a = 0; a < cells.size(); ++a)
        for (std::size_t b = a + 1; b < cells.size(); ++b) {
            int differ = 0;
            for (int y = top; y <= bottom; ++y)
                for (int x = 0; x < w; ++x)
                    differ += ink(left + static_cast<int>(cells[a] * cellWidth) + x, y) !=
                              ink(left + static_cast<int>(cells[b] * cellWidth) + x, y);
            leastDifference = std::min(leastDifference, differ / static_cast<double>(w * h));
        }
    report = std::to_string(right - left + 1) + " x " + std::to_string(h) + " pixels of ink, characters differ in " +
             std::to_string(static_cast<int>(leastDifference * 100)) + "% of their pixels at least";
    return leastDifference > 0.08;
}

void checkCaptionsReadable(Program &p) {
    std::string start, stop;
    const bool readable = waitFor([&] {
        return captionReadable(p.start, 3, {0, 1, 2}, start) && captionReadable(p.stop, 3, {0, 2}, stop);
    });
    check(readable,
          "the buttons' captions show as Chinese characters, not boxes (Start: " + start + "; Stop: " + stop + ")");
}

void checkStartUp(Program &p, const std::wstring &programPath) {
    checkEqual(text(p.pattern), L"*.tmp", "the pattern box");
    checkEqual(text(p.combo), programPath.substr(0, 3), "the path box: the program folder's first three characters");
    check(IsWindowEnabled(p.start) && !IsWindowEnabled(p.stop), "Start is enabled and Stop disabled");
    checkEqual(text(p.start), L"开始搜", "Start's caption");
    checkEqual(text(p.stop), L"停 止", "Stop's caption");

    // The path box's list: each present drive, then all of them together.
    std::vector<std::wstring> expected;
    std::wstring all;
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::wstring root = {letter, L':', L'\\'};
        if (GetDriveTypeW(root.c_str()) > 1) {
            expected.push_back(root);
            all += (all.empty() ? L"" : L" ") + root;
        }
    }
    expected.push_back(all);
    std::vector<std::wstring> items;
    const LRESULT count = send(p.combo, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring item(static_cast<std::size_t>(send(p.combo, CB_GETLBTEXTLEN, i)) + 1, L'\0');
        item.resize(static_cast<std::size_t>(send(p.combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
        items.push_back(item);
    }
    std::wstring shownItems;
    for (const std::wstring &item : items)
        shownItems += L"[" + item + L"]";
    check(items == expected, "the path box's list: " + utf8(shownItems));

    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    check(GetGUIThreadInfo(GetWindowThreadProcessId(p.form, nullptr), &gui) && gui.hwndFocus == p.pattern,
          "the focus is in the pattern box");
}

void checkLayout(Program &p) {
    // The worked layout, in pixels at the window's DPI; each length may be a
    // pixel off, as twips are rounded to whole pixels.
    const HDC screen = GetDC(nullptr);
    const double dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    const auto px = [dpi](double twips) { return std::lround(twips * dpi / 1440.0); };
    RECT form;
    GetWindowRect(p.form, &form);
    const RECT list = clientRect(p.list, p.form), start = clientRect(p.start, p.form),
               stop = clientRect(p.stop, p.form), combo = clientRect(p.combo, p.form),
               pattern = clientRect(p.pattern, p.form);
    const long listHeight = list.bottom - list.top;
    const long formWidth = form.right - form.left;

    check(list.left == 0 && list.top == 0, "the result list fills the top of the client area");
    checkNear(list.right - list.left, px(12000), "the list's width");
    check(listHeight <= px(6000) + 1 && listHeight > px(6000) - px(400),
          "the list keeps whole lines of the 6000 twips it was given: " + std::to_string(listHeight));
    checkNear(formWidth, px(12120), "the window's outer width");
    checkNear(form.bottom - form.top, listHeight + px(500) + px(495), "the window's outer height");
    checkNear(start.top, listHeight + px(100), "the row's top, 100 twips below the list");
    check(stop.top == start.top && combo.top == start.top && pattern.top == start.top, "one row of controls");
    checkNear(combo.left, px(100), "the path box's left");
    checkNear(combo.right - combo.left, px(2000), "the path box's width");
    checkNear(pattern.left, combo.right + px(200), "the pattern box's left");
    checkNear(pattern.right - pattern.left, px(2000), "the pattern box's width");
    checkNear(start.right - start.left, px(1695), "Start's width");
    checkNear(start.bottom - start.top, px(495), "Start's height");
    checkNear(start.left, (formWidth - (start.right - start.left) - px(100) - (stop.right - stop.left)) / 2,
              "the two buttons centred on the window's outer width");
    checkNear(stop.left, start.right + px(100), "Stop, 100 twips right of Start");
    checkNear(form.left, (GetSystemMetrics(SM_CXSCREEN) - formWidth) / 2, "the window centred on the screen");
    checkNear(form.top, (GetSystemMetrics(SM_CYSCREEN) - (form.bottom - form.top)) / 2, "... and vertically");
}

void checkNeverSmaller(Program &p) {
    // Shrinking the window would hide the row of controls: it keeps at least
    // the size it was laid out with, and can still grow.
    RECT laidOut;
    GetWindowRect(p.form, &laidOut);
    const int width = laidOut.right - laidOut.left, height = laidOut.bottom - laidOut.top;
    const auto sizeAfter = [&](int w, int h) {
        SetWindowPos(p.form, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT r;
        GetWindowRect(p.form, &r);
        return std::pair<long, long>(r.right - r.left, r.bottom - r.top);
    };
    check(sizeAfter(500, 300) == std::pair<long, long>(width, height), "a resize to 500 x 300 keeps the laid-out size");
    check(sizeAfter(width + 40, height + 30) == std::pair<long, long>(width + 40, height + 30),
          "the window can still grow");
    sizeAfter(width, height);
}

void writeFile(const std::wstring &path, std::size_t length) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const std::string content(length, 'x');
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring grouped(long long value, const std::wstring &separator) {
    std::wstring digits = std::to_wstring(value), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

/// Reads the summary box: checks its title, its one OK button and no icon,
/// and gives its text.
std::wstring readSummary(HWND box) {
    checkEqual(text(box), kApplicationName, "the summary's title");
    std::wstring message;
    int buttons = 0, icons = 0;
    bool onlyOk = true;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child))
            continue;
        const std::wstring kind = className(child);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if (kind == L"Button") {
            ++buttons;
            onlyOk = onlyOk && GetDlgCtrlID(child) == IDOK;
        } else if (kind == L"Static") {
            // Wine keeps an empty icon control in every message box.
            if ((style & SS_TYPEMASK) == SS_ICON) {
                if (send(child, STM_GETICON) > 0)
                    ++icons;
            } else if (!text(child).empty())
                message = text(child);
        }
    }
    check(buttons == 1 && onlyOk && icons == 0,
          "the summary has one OK button and no icon: " + std::to_string(buttons) + " button(s), " +
              std::to_string(icons) + " icon(s)");
    return message;
}

std::vector<std::wstring> listLines(HWND list) {
    std::vector<std::wstring> lines;
    const LRESULT count = send(list, LB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring line(static_cast<std::size_t>(send(list, LB_GETTEXTLEN, i)) + 1, L'\0');
        line.resize(static_cast<std::size_t>(send(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()))));
        lines.push_back(line);
    }
    return lines;
}

/// Double-clicks line `row` of the list (in view) and gives the windows of
/// other programs that come up with `name` in their caption.
std::vector<HWND> doubleClickOpens(Program &p, int row, const std::wstring &name) {
    const LRESULT itemHeight = send(p.list, LB_GETITEMHEIGHT, 0);
    const LPARAM at = MAKELPARAM(8, itemHeight * row + itemHeight / 2);
    PostMessageW(p.list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(p.list, WM_LBUTTONUP, 0, at);
    PostMessageW(p.list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    PostMessageW(p.list, WM_LBUTTONUP, 0, at);
    std::vector<HWND> opened;
    waitFor([&] { return !(opened = windowsCaptioned(name, p.process.dwProcessId)).empty(); });
    return opened;
}

void searchATree(Program &p) {
    // The tree: two matches in the root, two in a subfolder, one that does not
    // match, and one in a folder whose name begins with a full stop.
    const kuaisou::testing::TemporaryFolder folder{"kuaisou-e2e"};
    const std::wstring root = folder.folder().wstring() + L"\\";
    writeFile(root + L"a.txt", 1234);
    writeFile(root + L"big.txt", 1234567);
    writeFile(root + L"c.doc", 5);
    CreateDirectoryW((root + L"sub").c_str(), nullptr);
    writeFile(root + L"sub\\b.txt", 0);
    writeFile(root + L"sub\\文件.txt", 5);
    CreateDirectoryW((root + L".hidden").c_str(), nullptr);
    writeFile(root + L".hidden\\x.txt", 1);

    // The user's thousands separator, as the program groups sizes with it.
    wchar_t buffer[8] = {};
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, buffer, 8);
    const std::wstring separator = n > 1 ? std::wstring(buffer, static_cast<std::size_t>(n - 1)) : L",";

    send(p.combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>((L"  " + root + L"  ").c_str()));
    send(p.pattern, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"*.txt"));
    // Posted: the click runs the whole search before it returns.
    PostMessageW(p.start, BM_CLICK, 0, 0);

    HWND box = nullptr;
    check(waitFor([&] { return (box = messageBoxOf(p.form)) != nullptr; }), "the summary message comes up");
    if (box) {
        check(!IsWindowEnabled(p.start) && IsWindowEnabled(p.stop),
              "while it is shown Start is still disabled and Stop enabled");
        checkEqual(readSummary(box),
                   L"搜索完成,共查找到 4 个文件\r\n\n总占空间: " + grouped(1234 + 1234567 + 0 + 5, separator) +
                       L" Bytes",
                   "the summary");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    check(waitFor([&] { return text(p.form) == kClosingCaption; }), "the caption becomes " + utf8(kClosingCaption));
    check(IsWindowEnabled(p.start) && !IsWindowEnabled(p.stop), "Start is enabled and Stop disabled again");
    checkEqual(text(p.combo), root, "the path box, trimmed");

    const std::vector<std::wstring> expected = {
        root + L"a.txt ----- " + grouped(1234, separator) + L" Bytes",
        root + L"big.txt ----- " + grouped(1234567, separator) + L" Bytes",
        root + L"sub\\b.txt -----  Bytes",
        root + L"sub\\文件.txt ----- 5 Bytes",
    };
    const std::vector<std::wstring> lines = listLines(p.list);
    for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i)
        checkEqual(i < lines.size() ? lines[i] : L"<none>", i < expected.size() ? expected[i] : L"<none>",
                   "line " + std::to_string(i));
    check(send(p.list, LB_GETCURSEL) == static_cast<LRESULT>(expected.size()) - 1, "the last line is selected");
    if (const wchar_t *file = _wgetenv(L"KUAISOU_SCREENSHOT")) {
        RECT r;
        GetWindowRect(p.form, &r);
        saveBmp(screenshot(r), file);
    }

    // A double-click on the first line opens a.txt with the shell: a window
    // of another program comes up with the file's name in its caption.
    std::vector<HWND> opened = doubleClickOpens(p, 0, L"a.txt");
    check(!opened.empty(), "a double-click opens the file in another program");
    check(send(p.list, LB_GETCURSEL) == 0, "the double-clicked line is selected");
    // The window keeps where each line's path ends; a name outside ASCII
    // takes fewer UTF-16 units than UTF-8 bytes.
    const std::vector<HWND> openedToo = doubleClickOpens(p, 3, L"文件.txt");
    check(!openedToo.empty(), "a double-click on the line of sub\\文件.txt opens that file");
    opened.insert(opened.end(), openedToo.begin(), openedToo.end());
    for (HWND window : opened) {
        // The program that the shell started is ours to end.
        const DWORD pid = processOf(window);
        PostMessageW(window, WM_CLOSE, 0, 0);
        if (const HANDLE other = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid)) {
            if (WaitForSingleObject(other, kSeconds * 1000) != WAIT_OBJECT_0)
                TerminateProcess(other, 1);
            CloseHandle(other);
        }
    }
}

/// Runs a search from Start to its summary, closes the summary and gives its text.
std::wstring searchToSummary(Program &p) {
    PostMessageW(p.start, BM_CLICK, 0, 0);
    HWND box = nullptr;
    if (!check(waitFor([&] { return (box = messageBoxOf(p.form)) != nullptr; }), "the summary message comes up"))
        return {};
    const std::wstring summary = readSummary(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    waitFor([&] { return text(p.form) == kClosingCaption; });
    return summary;
}

/// Replaces the text of an edit control as typing or pasting does, within
/// the control's limit (WM_SETTEXT would pass it by).
void typeInto(HWND edit, const std::wstring &typed) {
    send(edit, EM_SETSEL, 0, -1);
    send(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(typed.c_str()));
}

void longTextInTheBoxes(Program &p) {
    // 100,000 characters of roots that do not exist, the real one last: a box
    // that cut them short would lose it.
    const kuaisou::testing::TemporaryFolder folder{"kuaisou-e2e"};
    const std::wstring root = folder.folder().wstring() + L"\\";
    writeFile(root + L"found.txt", 7);
    std::wstring roots;
    for (int i = 0; roots.size() < 100000; ++i)
        roots += L"C:\\kuaisou-no-such-folder-" + std::to_wstring(i) + L" ";
    roots.resize(100000 - root.size() - 1);
    if (roots.back() == L' ')
        roots.back() = L'x';
    roots += L" " + root;
    // The path box's text field, its one child (GetComboBoxInfo does not
    // reach into another process under Wine).
    typeInto(FindWindowExW(p.combo, nullptr, L"Edit", nullptr), roots);
    typeInto(p.pattern, L"*.txt");
    check(send(p.combo, WM_GETTEXTLENGTH) == 100000,
          "the path box holds 100,000 characters: " + std::to_string(send(p.combo, WM_GETTEXTLENGTH)));
    checkEqual(searchToSummary(p), L"搜索完成,共查找到 1 个文件\r\n\n总占空间: 7 Bytes", "the last root is searched");
    check(listLines(p.list) == std::vector<std::wstring>{root + L"found.txt ----- 7 Bytes"}, "its file is listed");
    check(text(p.combo) == roots, "the path box keeps every character");

    // A pattern without a dot gets "*.*" at any length.
    const std::wstring pattern(40000, L'q');
    typeInto(p.pattern, pattern);
    checkEqual(searchToSummary(p), L"搜索完成,未找到符合的文件", "a 40,000-character pattern finds nothing");
    check(text(p.pattern) == pattern + L"*.*",
          "the pattern box gets \"*.*\": " + std::to_string(text(p.pattern).size()) + " characters");
}

/// Starts a search of a tree far too large to finish (every drive, for a
/// name that matches nothing) and waits until it runs.
bool startLongSearch(Program &p) {
    send(p.combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"C:\\ Z:\\"));
    send(p.pattern, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"*.no-such-extension"));
    PostMessageW(p.start, BM_CLICK, 0, 0);
    return check(waitFor([&] { return text(p.form).starts_with(kProgressCaption) && IsWindowEnabled(p.stop); }),
                 "a long search runs, its caption shows the folder being searched: " + utf8(text(p.form)));
}

void stopALongSearch(Program &p) {
    if (!startLongSearch(p))
        return;
    PostMessageW(p.stop, BM_CLICK, 0, 0);
    HWND box = nullptr;
    if (!check(waitFor([&] { return (box = messageBoxOf(p.form)) != nullptr; }), "Stop ends it with the summary"))
        return;
    checkEqual(readSummary(box), L"搜索完成,未找到符合的文件", "the summary after Stop");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    check(waitFor([&] { return text(p.form) == kClosingCaption; }), "the closing caption after Stop");
}

} // namespace

int main(int argc, char **argv) {
    std::wstring program;
    if (argc > 1) {
        const int n = MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0);
        program.resize(static_cast<std::size_t>(n));
        MultiByteToWideChar(CP_ACP, 0, argv[1], -1, program.data(), n);
        program.pop_back();
    } else {
        wchar_t self[MAX_PATH];
        const std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
        program = path.substr(0, path.rfind(L'\\') + 1) + L"kuaisou.exe";
    }
    wchar_t full[MAX_PATH];
    if (GetFullPathNameW(program.c_str(), MAX_PATH, full, nullptr))
        program = full;

    {
        Program p;
        if (p.launch(program)) {
            checkStartUp(p, program);
            checkLayout(p);
            checkNeverSmaller(p);
            checkCaptionsReadable(p);
            searchATree(p);
            longTextInTheBoxes(p);
            stopALongSearch(p);
            // Closing in the middle of a search ends the program at once: no
            // summary, status 0.
            if (startLongSearch(p)) {
                PostMessageW(p.form, WM_CLOSE, 0, 0);
                p.checkEnds("closed during a search");
            }
        }
    }
    {
        Program p;
        if (p.launch(program)) {
            PostMessageW(p.form, WM_CLOSE, 0, 0);
            p.checkEnds("closed when idle");
        }
    }
    return kuaisou::testing::checksPassed();
}
