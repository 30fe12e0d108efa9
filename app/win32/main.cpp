// The program: creates Form1 hidden, runs its load event, shows it, and waits
// in the message loop. Closing the window ends the process from inside that
// loop, so run() does not return in normal use.

#include "app/win32/win32_window.h"
#include "walk/read_ahead.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    const auto files = kuaisou::makeReadAheadPlatformFileServices();
    kuaisou::Win32Window window(instance, *files, &files->walker());
    window.load();
    window.show(showCommand);
    const int status = window.run();
    // A quit message ends the program as a close does: at once, running no
    // exit code, which could wait for a worker on its way out (Win32Window::endProgram).
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
}
