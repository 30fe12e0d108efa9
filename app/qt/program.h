#pragma once
// The program's start-up, shared by main() and by the tools that time it:
// the application's name and icon, then Form1 created hidden, loaded and shown.

#include "app/qt/qt_window.h"

#include <memory>

class QApplication;

namespace kuaisou {

/// Makes the application, which opens the display, with `argc` and `argv` as
/// QApplication takes them (both must outlive it). Where Qt cannot open the
/// display it would print several lines and abort, leaving a core dump;
/// instead one line, which names the variable to set, goes to stderr and the
/// program ends with status 1. Qt's other messages meanwhile are passed on
/// once the display is open (docs/decisions.md, D18).
std::unique_ptr<QApplication> openApplication(int &argc, char **argv);

/// Names the application and gives it its icon; call once the QApplication exists.
void setUpApplication();

/// Form1 as the program starts it: created hidden with its design values, its
/// load event run, then shown. `files` must outlive the window.
std::unique_ptr<QtWindow> showMainWindow(FileServices &files, Walker *walker = nullptr);

} // namespace kuaisou
