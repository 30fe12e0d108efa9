// Stands in for explorer in the tests of startOpener. It waits until the
// test releases it (the event named by KUAISOU_PROBE_RELEASE, at most 30 s),
// then appends one line to the file named by KUAISOU_PROBE_RECORD:
//   STARTF_USESHOWWINDOW given (0|1) "|" wShowWindow "|" released|timeout "|" command line
// in UTF-8. A launcher that waited for it would leave "timeout" there.

#include <windows.h>

#include <string>

namespace {

std::wstring environment(const wchar_t *name) {
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    return n > 0 && n < 1024 ? std::wstring(value, n) : std::wstring();
}

} // namespace

int main() {
    const std::wstring record = environment(L"KUAISOU_PROBE_RECORD");
    if (record.empty())
        return 2;
    bool released = false;
    if (const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, environment(L"KUAISOU_PROBE_RELEASE").c_str())) {
        released = WaitForSingleObject(release, 30000) == WAIT_OBJECT_0;
        CloseHandle(release);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const std::wstring line = std::wstring((startup.dwFlags & STARTF_USESHOWWINDOW) ? L"1|" : L"0|") +
                              std::to_wstring(startup.wShowWindow) + (released ? L"|released|" : L"|timeout|") +
                              GetCommandLineW() + L"\n";
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), text.data(), size, nullptr, nullptr);
    const HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
