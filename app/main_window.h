#pragma once
// Form1's own logic, free of any toolkit: start-up (init), the end of the
// program, the wiring of the controls' events, and opening a listed file.
// Where this program departs on purpose from the obvious reading of its
// rules (paths kept, not parsed back; no caps; the POSIX profile), the
// reasons and the tests that hold them are in docs/decisions.md.
// A toolkit adapter implements the WindowSurface and forwards the five events.

#include "platform/file_services.h"
#include "search/recursive_search.h"
#include "search/window_surface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kuaisou {

inline constexpr std::string_view kWindowCaption = "速搜索文件";
inline constexpr std::string_view kStartCaption = "开始搜";
inline constexpr std::string_view kStopCaption = "停 止";
inline constexpr std::string_view kDefaultPattern = "*.tmp";
/// The first line of the notice about a file the desktop did not open; the
/// path and the reason follow on lines of their own.
inline constexpr std::string_view kOpenFailedText = "无法打开文件:";

/// A length in twips halved the window's way: rounded to the nearest whole
/// number (halves to even), then divided by 2 with the quotient truncated
/// toward zero. 7 gives 3, -121 gives -60, 2.5 gives 1.
std::int64_t halve(float length);

class MainWindow {
public:
    /// All must outlive the window; without a walker, the search reads with `files` itself.
    MainWindow(WindowSurface &surface, FileServices &files, Walker *walker = nullptr);

    /// The load event: lays the window out before it is first shown.
    void load() { init(); }
    /// The unload event: ends the program on the spot, also during a search.
    void unload() { surface_.endProgram(); }

    /// Start's click.
    void startClicked() { search_.startSearch(); }
    /// Stop's click.
    void stopClicked() { search_.stopSearch(); }
    /// The result list's double-click.
    void resultDoubleClicked() { openListedFile(); }
    /// A handler started to open a file has ended (FileServices::openerEndNotifier):
    /// tells the user of each file that was not opened.
    void openerEnded() { reportOpenFailures(); }

    /// Lays the window out, lists the drives present and sets the default
    /// root, pattern and button states.
    void init();
    void openListedFile();

private:
    void layOut();
    void listDrives();
    void setDefaults();
    void reportOpenFailures();

    WindowSurface &surface_;
    FileServices &files_;
    Search search_;
};

} // namespace kuaisou
