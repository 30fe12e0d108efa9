#pragma once
// Form1 as a native Win32 window: the five controls as plain system controls,
// the WindowSurface that the window logic drives, and the five events
// forwarded to that logic. Lengths cross this boundary in twips and are kept
// in pixels at the window's DPI. Texts are UTF-8 in the core and UTF-16 here.

#include "app/event_pump.h"
#include "app/main_window.h"
#include "app/pending_writes.h"
#include "search/window_surface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The handle types, as <windows.h> declares them, without including it here.
struct HWND__;
struct HINSTANCE__;
struct HFONT__;

namespace kuaisou {

class Win32Window final : public WindowSurface, private EventPump::Window, private PendingWrites::Window {
public:
    /// Creates the window hidden, with the design values of its controls.
    /// `files` must outlive the window.
    Win32Window(HINSTANCE__ *instance, FileServices &files, Walker *walker = nullptr);
    ~Win32Window() override;

    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    /// The load event: lays the window out for use. Call once, before show().
    /// The window can then not be made smaller than that layout.
    void load();
    /// Shows the window with the focus in the pattern box.
    void show(int showCommand);
    /// The message loop, for the rest of the program's life: closing the
    /// window ends the process from inside it.
    int run();

    void beginSearch() override;
    void endSearch() override;

    std::string pathText() const override;
    void setPathText(std::string_view text) override;
    std::string patternText() const override;
    void setPatternText(std::string_view text) override;

    void clearResults() override;
    void addResultLine(std::string_view line, std::optional<std::size_t> pathLength) override;
    std::int64_t lineCount() const override;
    void selectLine(std::int64_t index) override;
    std::int64_t selectedIndex() const override;
    std::string lineText(std::int64_t index) const override;
    std::optional<std::string> listedPath(std::int64_t index) const override;

    bool startEnabled() const override;
    void setStartEnabled(bool enabled) override;
    bool stopEnabled() const override;
    void setStopEnabled(bool enabled) override;

    void setCaption(std::string_view caption) override;
    void showMessage(std::string_view text) override;
    void showNotice(std::string_view text) override;
    void processEvents() override;

    float left(Control control) const override;
    float top(Control control) const override;
    float width(Control control) const override;
    float height(Control control) const override;
    void setWidth(Control control, float width) override;
    void setHeight(Control control, float height) override;
    void move(Control control, float left, float top, std::optional<float> width = std::nullopt,
              std::optional<float> height = std::nullopt) override;
    float screenWidth() const override;
    float screenHeight() const override;

    void setButtonCaption(Control button, std::string_view caption) override;
    void appendPathItem(std::string_view item) override;
    [[noreturn]] void endProgram() override;

    /// The body of Form1's window procedure (WPARAM and LPARAM as integers).
    std::intptr_t handleMessage(HWND__ *window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

private:
    struct PixelRect {
        int left, top, width, height;
    };

    void createControls(HINSTANCE__ *instance);
    void applyFont();
    void rescale(unsigned newDpi, const void *suggestedRect);
    /// Turns the list's drawing back on after lines were added with it off.
    void thawList();

    // The event pump's steps (app/event_pump.h).
    PumpPacer::Time now() const override;
    /// Handles every pending message.
    void handlePendingInput() override;
    void showWaitingWrites(bool list) override { writes_.showWaiting(list); }
    std::int64_t shownLines() const override { return writes_.shownLines(); }

    // How the writes that waited are shown (app/pending_writes.h).
    void showCaption(std::string_view caption) override;
    void showList(bool newLines, std::optional<std::int64_t> selection) override;
    void drawList() override;

    HWND__ *window(Control control) const;
    /// The text of line `index` as the list box holds it; nothing for no such line.
    std::optional<std::wstring> wideLine(std::int64_t index) const;
    /// The window's place and outer size on the screen, or a control's place
    /// in the client area and its size, in pixels.
    PixelRect pixelRect(Control control) const;
    void setPixelRect(Control control, int left, int top, int width, int height, bool moving, bool sizing);

    int pixels(float twips) const;
    float twips(int pixels) const;

    HWND__ *form_ = nullptr;
    HWND__ *text1_ = nullptr;
    HWND__ *list1_ = nullptr;
    HWND__ *command1_ = nullptr;
    HWND__ *command2_ = nullptr;
    HWND__ *combo1_ = nullptr;
    /// The control that has the focus while the window is inactive.
    HWND__ *focus_ = nullptr;
    HFONT__ *font_ = nullptr;
    unsigned dpi_ = 96;
    /// The least outer size the window may have, in pixels: the one load()
    /// gives it, so the row of controls below the list always shows.
    int minWidth_ = 0;
    int minHeight_ = 0;
    /// The height of the path box's drop-down list, below its text field.
    int comboListHeight_ = 0;
    /// Lines were added with drawing off (addResultLine).
    bool listFrozen_ = false;
    EventPump pump_;
    PendingWrites writes_;
    MainWindow main_; // its search holds a reference to this surface
};

} // namespace kuaisou
