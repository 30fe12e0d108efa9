// The program: creates Form1 hidden, runs its load event, shows it, and waits
// in the toolkit's event loop. Closing the window ends the process from inside
// that loop, so exec() does not return in normal use.

#include "app/qt/qt_window.h"
#include "platform/file_services.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kuaisou"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kuaisou"));
    QApplication::setWindowIcon(kuaisou::programIcon());

    const auto files = kuaisou::makePlatformFileServices();
    kuaisou::QtWindow window(*files);
    window.load();
    window.show();
    return QApplication::exec();
}
