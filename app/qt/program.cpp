#include "app/qt/program.h"

#include <QApplication>

namespace kuaisou {

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("kuaisou"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kuaisou"));
    QApplication::setWindowIcon(programIcon());
}

std::unique_ptr<QtWindow> showMainWindow(FileServices &files) {
    auto window = std::make_unique<QtWindow>(files);
    window->load();
    window->show();
    return window;
}

} // namespace kuaisou
