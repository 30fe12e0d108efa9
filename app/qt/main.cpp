// The program: creates Form1 hidden, runs its load event, shows it, and waits
// in the toolkit's event loop. Closing the window ends the process from inside
// that loop, so exec() does not return in normal use.

#include "app/qt/program.h"
#include "platform/posix/descriptor_limit_posix.h"
#include "walk/read_ahead.h"

#include <QApplication>

#include <optional>

int main(int argc, char *argv[]) {
    // The program started again as a helper of its file services
    // (docs/decisions.md, D22): no toolkit, no window.
    if (const std::optional<int> status = kuaisou::runPlatformHelper(argc, argv))
        return *status;
    // Before the toolkit opens any descriptor. Where the limit cannot be
    // raised the program runs under the one it has: the workers read again
    // with fewer folders held (docs/decisions.md, D21).
    (void)kuaisou::raiseDescriptorLimit();
    // The program reads no command line, and Qt's own options (-platform,
    // -qwindowgeometry, -style, ...) would change or abort it: Qt gets the
    // program's name alone. Qt's environment variables still apply
    // (docs/decisions.md, D18).
    char fallbackName[] = "kuaisou";
    char *qtArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int qtArgc = 1;
    // Without a display this ends the program with one line on stderr.
    const auto app = kuaisou::openApplication(qtArgc, qtArgv);
    kuaisou::setUpApplication();
    const auto files = kuaisou::makeReadAheadPlatformFileServices();
    const auto window = kuaisou::showMainWindow(*files, &files->walker());
    return QApplication::exec();
}
