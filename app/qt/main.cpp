// The program: creates Form1 hidden, runs its load event, shows it, and waits
// in the toolkit's event loop. Closing the window ends the process from inside
// that loop, so exec() does not return in normal use.

#include "app/qt/program.h"
#include "platform/file_services.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    kuaisou::setUpApplication();
    const auto files = kuaisou::makePlatformFileServices();
    const auto window = kuaisou::showMainWindow(*files);
    return QApplication::exec();
}
