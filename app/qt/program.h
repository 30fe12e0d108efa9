#pragma once
// The program's start-up, shared by main() and by the tools that time it:
// the application's name and icon, then Form1 created hidden, loaded and shown.

#include "app/qt/qt_window.h"

#include <memory>

namespace kuaisou {

/// Names the application and gives it its icon; call once the QApplication exists.
void setUpApplication();

/// Form1 as the program starts it: created hidden with its design values, its
/// load event run, then shown. `files` must outlive the window.
std::unique_ptr<QtWindow> showMainWindow(FileServices &files);

} // namespace kuaisou
