#include "app/win32/win32_window.h"
#include "app/form_design.h"
#include "platform/win32/utf16.h"

#include "app/win32/control_ids.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <memory>

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace kuaisou {

namespace {

using namespace win32;

/// The height of the path box's drop-down list, in twips (about eight lines).
constexpr float kComboListTwips = 1800;

std::string windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return narrow(text);
}

void setWindowText(HWND window, std::string_view text) {
    SetWindowTextW(window, widen(text).c_str());
}

// Calls of Windows 10 (1607 and later), looked up at run time so that the
// program still starts on older systems, which fall back on the system DPI.
template <typename Function> Function user32Function(const char *name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

unsigned dpiOf(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI *)(HWND);
    static const auto getDpiForWindow = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow)
        if (const UINT dpi = getDpiForWindow(window))
            return dpi;
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

/// The system's message font at `dpi`.
HFONT messageFont(unsigned dpi) {
    using SystemParametersInfoForDpiFn = BOOL(WINAPI *)(UINT, UINT, PVOID, UINT, UINT);
    static const auto forDpi = user32Function<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
        return CreateFontIndirectW(&metrics.lfMessageFont);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return CreateFontIndirectW(&metrics.lfMessageFont);
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

LRESULT CALLBACK formProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *self = reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    return static_cast<LRESULT>(self->handleMessage(window, message, wParam, lParam));
}

/// The list box's own procedure, which listProcedure passes every message on to.
WNDPROC listBoxProcedure = nullptr;

/// The result list: the second click of a double-click selects the line under
/// it, as the first click did. A search selects each new line, so between
/// the two clicks the selection may have moved to a line the user never
/// pointed at; the double-click then opens the line it was made on.
LRESULT CALLBACK listProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_LBUTTONDBLCLK) {
        // Every line has one height. LB_ITEMFROMPOINT answers in 16 bits,
        // too few for a long list.
        const LRESULT top = CallWindowProcW(listBoxProcedure, list, LB_GETTOPINDEX, 0, 0);
        const LRESULT height = CallWindowProcW(listBoxProcedure, list, LB_GETITEMHEIGHT, 0, 0);
        const LRESULT count = CallWindowProcW(listBoxProcedure, list, LB_GETCOUNT, 0, 0);
        RECT client;
        GetClientRect(list, &client);
        const POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (top >= 0 && height > 0 && PtInRect(&client, at)) {
            const LRESULT line = top + at.y / height;
            if (line < count)
                CallWindowProcW(listBoxProcedure, list, LB_SETCURSEL, static_cast<WPARAM>(line), 0);
        }
    }
    return CallWindowProcW(listBoxProcedure, list, message, wParam, lParam);
}

void registerFormClass(HINSTANCE instance) {
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = formProcedure;
    form.hInstance = instance;
    // The icon of the program file (resource 1), large and small.
    form.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    form.hIconSm =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    form.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kFormClass;
    RegisterClassExW(&form);
}

} // namespace

Win32Window::Win32Window(HINSTANCE instance, FileServices &files, Walker *walker)
    : pump_(*this), writes_(*this), main_(*this, files, walker) {
    registerFormClass(instance);
    // A sizable window, as designed; nothing reacts to its size.
    const HWND form =
        CreateWindowExW(0, kFormClass, widen(designName(Control::Form1)).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    form_ = form;
    dpi_ = dpiOf(form_);

    // The design's client area; the platform chose the place.
    const DesignRect design = designRect(Control::Form1);
    RECT outer, client;
    GetWindowRect(form_, &outer);
    GetClientRect(form_, &client);
    SetWindowPos(form_, nullptr, 0, 0, pixels(design.width) + (outer.right - outer.left) - client.right,
                 pixels(design.height) + (outer.bottom - outer.top) - client.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    createControls(instance);
}

Win32Window::~Win32Window() {
    if (font_)
        DeleteObject(font_);
}

void Win32Window::createControls(HINSTANCE instance) {
    // Created in the tab order of the design: pattern box, result list, Start,
    // Stop, path box. No layout: every control stays where init puts it.
    // The design's place and size, and its name as the text of those that show one.
    const auto create = [&](DWORD exStyle, const wchar_t *kind, Control control, bool named, DWORD style, int id,
                            float addedHeight = 0) {
        const DesignRect r = designRect(control);
        const std::wstring text = named ? widen(designName(control)) : std::wstring();
        return CreateWindowExW(exStyle, kind, named ? text.c_str() : nullptr,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, pixels(r.left), pixels(r.top),
                               pixels(r.width), pixels(r.height + addedHeight), form_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    text1_ = create(WS_EX_CLIENTEDGE, L"EDIT", Control::Text1, true, ES_AUTOHSCROLL, kText1Id);
    // One column in the order the lines are added (no LBS_SORT), one line
    // selectable at a time, double-clicks reported (LBS_NOTIFY), and whole
    // lines only: the list keeps the largest height that holds whole lines.
    list1_ = create(WS_EX_CLIENTEDGE, L"LISTBOX", Control::List1, false, WS_VSCROLL | LBS_NOTIFY, kList1Id);
    listBoxProcedure =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(list1_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&listProcedure)));
    // Plain push buttons: neither is the default button.
    command1_ = create(0, L"BUTTON", Control::Command1, true, BS_PUSHBUTTON, kCommand1Id);
    command2_ = create(0, L"BUTTON", Control::Command2, true, BS_PUSHBUTTON, kCommand2Id);
    // A combo box's height includes its drop-down list, below the text field.
    comboListHeight_ = pixels(kComboListTwips);
    combo1_ = create(0, L"COMBOBOX", Control::Combo1, false, WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, kCombo1Id,
                     kComboListTwips);
    // Both boxes take as much text as an edit control can hold (0 asks for
    // its largest limit); their defaults, about 30,000 characters, would cut
    // a long path box silently and leave a root nobody typed.
    SendMessageW(text1_, EM_LIMITTEXT, 0, 0);
    SendMessageW(combo1_, CB_LIMITTEXT, 0, 0);
    applyFont();
    setWindowText(combo1_, designName(Control::Combo1));
    focus_ = text1_;
}

void Win32Window::applyFont() {
    const HFONT old = font_;
    font_ = messageFont(dpi_);
    for (HWND control : {text1_, list1_, command1_, command2_, combo1_})
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    if (old)
        DeleteObject(old);
}

void Win32Window::show(int showCommand) {
    // What init set, the caption among it, is on the window already (outside
    // a search every write shows at once): no frame with the design's "Form1".
    ShowWindow(form_, showCommand);
    UpdateWindow(form_);
    SetFocus(focus_);
}

int Win32Window::run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The dialog keys: Tab and Shift+Tab move between the controls.
        if (IsDialogMessageW(form_, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

void Win32Window::load() {
    main_.load();
    RECT outer;
    GetWindowRect(form_, &outer);
    minWidth_ = outer.right - outer.left;
    minHeight_ = outer.bottom - outer.top;
}

std::intptr_t Win32Window::handleMessage(HWND window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    // Messages sent while CreateWindowExW runs, before the controls exist.
    if (!form_ || !combo1_)
        return DefWindowProcW(window, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == kCommand1Id && code == BN_CLICKED)
            main_.startClicked();
        else if (id == kCommand2Id && code == BN_CLICKED)
            main_.stopClicked();
        else if (id == kList1Id && code == LBN_DBLCLK)
            main_.resultDoubleClicked();
        // Anything else, IDOK and IDCANCEL from Enter and Escape among them,
        // does nothing.
        return 0;
    }
    case WM_CLOSE:
    case WM_DESTROY:
        // Any close ends the program at once, also in the middle of a search.
        main_.unload();
        return 0;
    case WM_SETFOCUS:
        if (focus_)
            SetFocus(focus_);
        return 0;
    case WM_ACTIVATE:
        // The focus leaves with the window and comes back to the same control.
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(form_, focus))
                focus_ = focus;
        } else if (focus_) {
            SetFocus(focus_);
        }
        return 0;
    case WM_DPICHANGED:
        rescale(HIWORD(wParam), reinterpret_cast<const void *>(lParam));
        return 0;
    case WM_GETMINMAXINFO: {
        // Dragging the frame stops at the laid-out size ...
        auto *info = reinterpret_cast<MINMAXINFO *>(lParam);
        info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, minWidth_);
        info->ptMinTrackSize.y = std::max<LONG>(info->ptMinTrackSize.y, minHeight_);
        return 0;
    }
    case WM_WINDOWPOSCHANGING: {
        // ... and so does any other resize (SetWindowPos, MoveWindow).
        auto *pos = reinterpret_cast<WINDOWPOS *>(lParam);
        if (!(pos->flags & SWP_NOSIZE)) {
            pos->cx = std::max(pos->cx, minWidth_);
            pos->cy = std::max(pos->cy, minHeight_);
        }
        return DefWindowProcW(form_, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    }
    default:
        return DefWindowProcW(form_, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
    }
}

void Win32Window::rescale(unsigned newDpi, const void *suggestedRect) {
    // Moved to a screen of another DPI: every control keeps its size in twips.
    const unsigned oldDpi = dpi_;
    dpi_ = newDpi;
    const auto scale = [&](int length) { return MulDiv(length, static_cast<int>(newDpi), static_cast<int>(oldDpi)); };
    minWidth_ = scale(minWidth_);
    minHeight_ = scale(minHeight_);
    for (Control control : {Control::List1, Control::Command1, Control::Command2, Control::Combo1, Control::Text1}) {
        const PixelRect r = pixelRect(control);
        if (control == Control::Combo1)
            comboListHeight_ = scale(comboListHeight_);
        setPixelRect(control, scale(r.left), scale(r.top), scale(r.width), scale(r.height), true, true);
    }
    applyFont();
    const auto *rect = static_cast<const RECT *>(suggestedRect);
    SetWindowPos(form_, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Texts ---------------------------------------------------------------------

std::string Win32Window::pathText() const {
    return windowText(combo1_);
}
void Win32Window::setPathText(std::string_view text) {
    setWindowText(combo1_, text);
}
std::string Win32Window::patternText() const {
    return windowText(text1_);
}
void Win32Window::setPatternText(std::string_view text) {
    setWindowText(text1_, text);
}
void Win32Window::setCaption(std::string_view caption) {
    writes_.setCaption(caption);
}

void Win32Window::showCaption(std::string_view caption) {
    setWindowText(form_, caption);
}

void Win32Window::setButtonCaption(Control button, std::string_view caption) {
    setWindowText(button == Control::Command1 ? command1_ : command2_, caption);
}

void Win32Window::appendPathItem(std::string_view item) {
    // A combo box without CBS_SORT appends; its text stays as it is.
    SendMessageW(combo1_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item).c_str()));
}

// Result list ---------------------------------------------------------------

void Win32Window::clearResults() {
    SendMessageW(list1_, LB_RESETCONTENT, 0, 0);
    thawList();
    writes_.listCleared();
}

void Win32Window::addResultLine(std::string_view line, std::optional<std::size_t> pathLength) {
    // Nothing is drawn between two pumps anyway; with drawing off the list
    // neither scrolls nor repaints for each line, which under Wine costs
    // far more than the walk itself. The next pump shows the result.
    if (!listFrozen_ && writes_.searching()) {
        SendMessageW(list1_, WM_SETREDRAW, FALSE, 0);
        listFrozen_ = true;
    }
    // The list box holds the only copy of the lines; lineText reads them back.
    // Each item's data is where its path ends, in UTF-16 units and plus one
    // (0, the data of a new item, for a line without a size).
    const LRESULT index = SendMessageW(list1_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(line).c_str()));
    if (index >= 0 && pathLength) {
        const std::size_t units = widen(line.substr(0, std::min(*pathLength, line.size()))).size();
        SendMessageW(list1_, LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(units + 1));
    }
    writes_.lineAdded();
}

std::int64_t Win32Window::lineCount() const {
    return SendMessageW(list1_, LB_GETCOUNT, 0, 0);
}

void Win32Window::selectLine(std::int64_t index) {
    writes_.selectLine(index);
}

void Win32Window::showList(bool, std::optional<std::int64_t> selection) {
    // The selection first, while drawing is still off: the list scrolls to
    // the line without drawing the lines it passes.
    if (selection)
        SendMessageW(list1_, LB_SETCURSEL, static_cast<WPARAM>(*selection), 0);
    thawList();
}

void Win32Window::thawList() {
    if (!listFrozen_)
        return;
    listFrozen_ = false;
    SendMessageW(list1_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list1_, nullptr, TRUE);
}

void Win32Window::drawList() {
    UpdateWindow(list1_);
}

std::int64_t Win32Window::selectedIndex() const {
    // The selection the list shows, not one that waits (docs/decisions.md, D7).
    const LRESULT index = SendMessageW(list1_, LB_GETCURSEL, 0, 0);
    return index == LB_ERR ? -1 : index;
}

std::optional<std::wstring> Win32Window::wideLine(std::int64_t index) const {
    const LRESULT length = SendMessageW(list1_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (index < 0 || length == LB_ERR)
        return std::nullopt;
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT n =
        SendMessageW(list1_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(n == LB_ERR ? 0 : static_cast<std::size_t>(n));
    return text;
}

std::string Win32Window::lineText(std::int64_t index) const {
    const std::optional<std::wstring> text = wideLine(index);
    return text ? narrow(*text) : std::string();
}

std::optional<std::string> Win32Window::listedPath(std::int64_t index) const {
    const std::optional<std::wstring> text = wideLine(index);
    if (!text)
        return std::nullopt;
    const LRESULT data = SendMessageW(list1_, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    if (data <= 0 || static_cast<std::size_t>(data - 1) > text->size())
        return std::nullopt;
    return narrow(std::wstring_view(*text).substr(0, static_cast<std::size_t>(data - 1)));
}

// Buttons -------------------------------------------------------------------

bool Win32Window::startEnabled() const {
    return IsWindowEnabled(command1_) != FALSE;
}
void Win32Window::setStartEnabled(bool enabled) {
    EnableWindow(command1_, enabled);
}
bool Win32Window::stopEnabled() const {
    return IsWindowEnabled(command2_) != FALSE;
}
void Win32Window::setStopEnabled(bool enabled) {
    EnableWindow(command2_, enabled);
}

// Search, message, events, end ----------------------------------------------

void Win32Window::beginSearch() {
    writes_.searchBegan();
    pump_.searchBegan();
}

void Win32Window::endSearch() {
    writes_.searchEnded();
}

void Win32Window::showMessage(std::string_view text) {
    // Modal to Form1: one OK button and no icon.
    MessageBoxW(form_, widen(text).c_str(), kApplicationName, MB_OK);
}

void Win32Window::showNotice(std::string_view text) {
    // A message box of its own thread, owned by no window: Form1 and a running
    // search go on while it is open, and closing Form1 ends it with the program.
    auto *message = new std::wstring(widen(text));
    const auto show = [](void *parameter) -> DWORD {
        const std::unique_ptr<std::wstring> owned(static_cast<std::wstring *>(parameter));
        MessageBoxW(nullptr, owned->c_str(), kApplicationName, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
        return 0;
    };
    if (HANDLE thread = CreateThread(nullptr, 0, show, message, 0, nullptr))
        CloseHandle(thread);
    else
        delete message;
}

void Win32Window::processEvents() {
    // The search asks for this before every entry it looks at; the pump
    // handles input first, then shows the search's writes (app/event_pump.h).
    pump_.pump();
}

PumpPacer::Time Win32Window::now() const {
    // The tick count costs next to nothing, where the pacer is asked before
    // every entry of a walk. Its step, 10-16 ms, is as fine as it needs.
    return std::chrono::milliseconds(GetTickCount64());
}

void Win32Window::handlePendingInput() {
    // The search's writes wait meanwhile (writes_): a click is handled on the
    // list as the last pump left it on the screen, before the lines and the
    // selection of the search's work since then are shown.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left for the message loop, which ends on it.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (IsDialogMessageW(form_, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32Window::endProgram() {
    // At once: no destructor, no further message and no code of a running
    // search may run after the window has been closed. Not ExitProcess: it
    // ends the other threads wherever they are (a worker in the heap, say)
    // and then runs the libraries' and the program's exit code, which can
    // wait for what such a thread held, for ever (a close during a search
    // hung so, now and then, under Wine). Nothing is left to write at exit.
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

// Geometry ------------------------------------------------------------------

HWND Win32Window::window(Control control) const {
    return ControlHandles<HWND>{form_, list1_, command1_, command2_, combo1_, text1_}.of(control);
}

int Win32Window::pixels(float twips) const {
    return pixelsOf(twips, dpi_);
}

float Win32Window::twips(int pixels) const {
    return twipsOf(pixels, dpi_);
}

Win32Window::PixelRect Win32Window::pixelRect(Control control) const {
    const HWND w = window(control);
    RECT r;
    GetWindowRect(w, &r);
    // A control's place is relative to the client area; the window's is on the screen.
    if (w != form_)
        MapWindowPoints(HWND_DESKTOP, form_, reinterpret_cast<POINT *>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Win32Window::setPixelRect(Control control, int left, int top, int width, int height, bool moving, bool sizing) {
    // A combo box is sized with its drop-down list: the text field keeps the
    // height its font gives it.
    if (control == Control::Combo1)
        height += comboListHeight_;
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    if (!moving)
        flags |= SWP_NOMOVE;
    if (!sizing)
        flags |= SWP_NOSIZE;
    SetWindowPos(window(control), nullptr, left, top, width, height, flags);
}

float Win32Window::left(Control control) const {
    return twips(pixelRect(control).left);
}
float Win32Window::top(Control control) const {
    return twips(pixelRect(control).top);
}
float Win32Window::width(Control control) const {
    return twips(pixelRect(control).width);
}
float Win32Window::height(Control control) const {
    return twips(pixelRect(control).height);
}

void Win32Window::setWidth(Control control, float width) {
    const PixelRect r = pixelRect(control);
    setPixelRect(control, r.left, r.top, pixels(width), r.height, false, true);
}

void Win32Window::setHeight(Control control, float height) {
    const PixelRect r = pixelRect(control);
    setPixelRect(control, r.left, r.top, r.width, pixels(height), false, true);
}

void Win32Window::move(Control control, float left, float top, std::optional<float> width,
                       std::optional<float> height) {
    const PixelRect r = pixelRect(control);
    setPixelRect(control, pixels(left), pixels(top), width ? pixels(*width) : r.width,
                 height ? pixels(*height) : r.height, true, width || height);
}

float Win32Window::screenWidth() const {
    return twips(GetSystemMetrics(SM_CXSCREEN));
}
float Win32Window::screenHeight() const {
    return twips(GetSystemMetrics(SM_CYSCREEN));
}

} // namespace kuaisou
