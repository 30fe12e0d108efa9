// Windows backend: assumes Windows 7 or later; the program's manifest sets the
// UTF-8 active code page, so the narrow (A) calls carry every name as UTF-8.

#include "platform/file_services.h"
#include "platform/win32/utf16.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kuaisou {

// The find record goes to kernel32 as it is.
static_assert(sizeof(FindData) == sizeof(WIN32_FIND_DATAA));
static_assert(offsetof(FindData, dwFileAttributes) == offsetof(WIN32_FIND_DATAA, dwFileAttributes));
static_assert(offsetof(FindData, ftCreationTime) == offsetof(WIN32_FIND_DATAA, ftCreationTime));
static_assert(offsetof(FindData, ftLastAccessTime) == offsetof(WIN32_FIND_DATAA, ftLastAccessTime));
static_assert(offsetof(FindData, ftLastWriteTime) == offsetof(WIN32_FIND_DATAA, ftLastWriteTime));
static_assert(offsetof(FindData, nFileSizeHigh) == offsetof(WIN32_FIND_DATAA, nFileSizeHigh));
static_assert(offsetof(FindData, nFileSizeLow) == offsetof(WIN32_FIND_DATAA, nFileSizeLow));
static_assert(offsetof(FindData, dwReserved0) == offsetof(WIN32_FIND_DATAA, dwReserved0));
static_assert(offsetof(FindData, dwReserved1) == offsetof(WIN32_FIND_DATAA, dwReserved1));
static_assert(offsetof(FindData, cFileName) == offsetof(WIN32_FIND_DATAA, cFileName));
static_assert(offsetof(FindData, cAlternateFileName) == offsetof(WIN32_FIND_DATAA, cAlternateFileName));

namespace {

WIN32_FIND_DATAA &native(FindData &data) {
    return *reinterpret_cast<WIN32_FIND_DATAA *>(&data);
}

/// The system's own text for an error code, in the user's language.
std::string systemMessage(DWORD code) {
    wchar_t *text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = n > 0 && text ? std::wstring(text, n) : L"错误 " + std::to_wstring(code);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return narrow(message);
}

/// Why a folder could not be read, from the last error of FindFirstFileA or
/// of the walk's opening of the folder. The codes that say the query names
/// nothing there: a missing folder or path, a name no folder can
/// have, a file asked for as a folder, and a folder that exists but holds no
/// match (kernel32 gives ERROR_FILE_NOT_FOUND, some file systems
/// ERROR_NO_MORE_FILES). Only the descriptors' end is worth a retry.
ReadError readErrorOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_NO_MORE_FILES:
        return ReadError::Gone;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return ReadError::Denied;
    case ERROR_TOO_MANY_OPEN_FILES:
        return ReadError::OutOfDescriptors;
    default:
        return ReadError::InputOutput;
    }
}

/// The Windows folder's explorer.exe: started by its full path, so no program
/// of that name in the current folder or on PATH is taken for it.
std::wstring explorerPath() {
    wchar_t folder[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return L"C:\\Windows\\explorer.exe";
    std::wstring path(folder, n);
    if (path.back() != L'\\')
        path += L'\\';
    return path + L"explorer.exe";
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

/// The folder part of a query or a file path: up to and with its last separator.
std::string_view folderOf(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && !isSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

/// The folders from the walk's root down to the folder of the latest query,
/// each held open (docs/decisions.md, D11 and D19). A folder below the root is
/// entered only if, opened without following a reparse point, it is a folder
/// and no reparse point (a junction, a symbolic link or a mounted volume put
/// in its place), and is not the same folder as the root or one on the way to
/// it. It is held without delete sharing, so while the walk is inside it no
/// other program can rename it or put anything in its place: the path that
/// FindFirstFileA and the length query then resolve by name reaches the very
/// folders that were checked.
class WalkFolders {
public:
    WalkFolders() = default;
    WalkFolders(const WalkFolders &) = delete;
    WalkFolders &operator=(const WalkFolders &) = delete;
    ~WalkFolders() { release(); }

    void begin(std::string_view root) {
        release();
        root_ = std::string(folderOf(root));
    }
    void end() {
        release();
        root_.reset();
    }
    void release() {
        for (const Level &level : levels_)
            if (level.handle != INVALID_HANDLE_VALUE)
                CloseHandle(level.handle);
        levels_.clear();
        path_.clear();
    }

    /// Why the latest enter refused its path.
    ReadError refusal() const { return refusal_; }

    /// Whether the folder part of `path` may be read; when it lies below the
    /// walk's root, its folders are held from then on, until a path that
    /// leaves them is asked for.
    bool enter(std::string_view path) {
        const std::string_view folder = folderOf(path);
        if (!root_ || !folder.starts_with(*root_))
            return true;
        // Let go of what the two paths do not share...
        const std::size_t shared = static_cast<std::size_t>(
            std::mismatch(folder.begin(), folder.end(), path_.begin(), path_.end()).first - folder.begin());
        while (!levels_.empty() && levels_.back().end > shared) {
            if (levels_.back().handle != INVALID_HANDLE_VALUE)
                CloseHandle(levels_.back().handle);
            levels_.pop_back();
        }
        path_.resize(levels_.empty() ? 0 : levels_.back().end);
        // ...the root as the user named it, links and all...
        if (levels_.empty()) {
            path_ = *root_;
            levels_.push_back(open(path_, true));
        }
        // ...and each folder below it, one at a time.
        for (std::size_t begin = path_.size(); begin < folder.size(); begin = path_.size()) {
            std::size_t end = begin;
            while (!isSeparator(folder[end]))
                ++end;
            path_.append(folder.substr(begin, end + 1 - begin));
            const std::string_view name = folder.substr(begin, end - begin);
            if (name.empty() || name == "." || name == "..") {
                levels_.push_back({path_.size(), INVALID_HANDLE_VALUE, {}});
                continue;
            }
            Level level = open(path_, false);
            if (level.handle == INVALID_HANDLE_VALUE || isAncestor(level.id)) {
                // A folder that could not be opened says why; one that is
                // not a folder of the walk's own tree is not there for it.
                refusal_ = level.openError != ERROR_SUCCESS ? readErrorOf(level.openError) : ReadError::Gone;
                if (level.handle != INVALID_HANDLE_VALUE)
                    CloseHandle(level.handle);
                path_.resize(begin);
                return false;
            }
            levels_.push_back(level);
        }
        return true;
    }

private:
    struct Id {
        DWORD volume = 0, indexHigh = 0, indexLow = 0;
        bool operator==(const Id &) const = default;
    };
    struct Level {
        std::size_t end; // the folder's path is the first `end` bytes of path_
        HANDLE handle;   // INVALID_HANDLE_VALUE: a name that enters no folder, or a root that cannot be opened
        std::optional<Id> id;
        DWORD openError = ERROR_SUCCESS; // why the folder could not be opened
    };

    // Reading the folder's entries is the access that makes the sharing
    // count: a handle for its attributes alone would not keep a rename out.
    Level open(const std::string &folder, bool root) const {
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (root ? FILE_SHARE_DELETE : 0);
        const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (root ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
        Level level{folder.size(),
                    CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, share, nullptr,
                                OPEN_EXISTING, flags, nullptr),
                    {}};
        if (level.handle == INVALID_HANDLE_VALUE) {
            level.openError = GetLastError();
            return level;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(level.handle, &info))
            return level;
        const bool folderItself = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                  (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if (!root && !folderItself) {
            CloseHandle(level.handle);
            level.handle = INVALID_HANDLE_VALUE;
            return level;
        }
        level.id = Id{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
        return level;
    }

    bool isAncestor(const std::optional<Id> &id) const {
        return !id || std::any_of(levels_.begin(), levels_.end(), [&](const Level &l) { return l.id == id; });
    }

    std::optional<std::string> root_; // up to and with its last separator
    std::string path_;
    std::vector<Level> levels_; // levels_[0] is the root
    ReadError refusal_ = ReadError::Gone;
};

class Win32FileServices final : public FileServices {
public:
    /// `opener` empty: the Windows folder's explorer, named "explorer" on its
    /// command line; otherwise that program, named by its quoted path.
    explicit Win32FileServices(std::string opener) : profile_{'\\', true, {}} {
        if (opener.empty()) {
            openerPath_ = explorerPath();
            openerName_ = L"explorer";
        } else {
            openerPath_ = widen(opener);
            openerName_ = L"\"" + openerPath_ + L"\"";
        }
    }

    ~Win32FileServices() override {
        for (HANDLE handle : open_)
            if (handle)
                ::FindClose(handle);
    }

    const PlatformProfile &profile() const override { return profile_; }

    FindHandle FindFirstFileA(std::string_view query, FindData &data) override {
        if (!walk_.enter(query)) {
            whyFindFailed_ = walk_.refusal();
            return kInvalidFindHandle;
        }
        const HANDLE handle = ::FindFirstFileA(std::string(query).c_str(), &native(data));
        if (handle == INVALID_HANDLE_VALUE) {
            whyFindFailed_ = readErrorOf(GetLastError());
            return kInvalidFindHandle;
        }
        return store(handle);
    }

    int FindNextFileA(FindHandle handle, FindData &data) override {
        const HANDLE h = find(handle);
        return h && ::FindNextFileA(h, &native(data)) ? 1 : 0;
    }

    int FindClose(FindHandle handle) override {
        const HANDLE h = find(handle);
        if (!h)
            return 0;
        open_[static_cast<std::size_t>(handle)] = nullptr;
        return ::FindClose(h) ? 1 : 0;
    }

    ReadError whyFindFailed() const override { return whyFindFailed_; }

    void releaseFolders() override { walk_.release(); }

    // The pattern is for services that read ahead: these read each query as it comes.
    void beginRoot(std::string_view root, std::string_view) override { walk_.begin(root); }

    void endSearch() override { walk_.end(); }

    int GetDriveTypeA(std::string_view root) override {
        // Lets go of the walk's folders, as releaseFolders does: the path
        // box asks about drives between searches, and a drive the walk held
        // could not be ejected.
        walk_.release();
        return static_cast<int>(::GetDriveTypeA(std::string(root).c_str()));
    }

    std::vector<std::string> driveCandidates() override {
        std::vector<std::string> roots;
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            roots.push_back(std::string{letter, ':', '\\'});
        return roots;
    }

    std::optional<std::int64_t> fileLength(std::string_view path) override {
        if (!walk_.enter(path))
            return std::nullopt;
        const std::string file(path);
        WIN32_FILE_ATTRIBUTE_DATA info;
        if (!GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &info))
            return std::nullopt;
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                             info.nFileSizeLow);
        // A link reports its own attributes; opening it reaches the target,
        // whose length is the one shown. Full sharing: a file that another
        // program holds open is still measured.
        const HANDLE h =
            CreateFileA(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return std::nullopt;
        LARGE_INTEGER size;
        const BOOL ok = GetFileSizeEx(h, &size);
        CloseHandle(h);
        if (!ok)
            return std::nullopt;
        return static_cast<std::int64_t>(size.QuadPart);
    }

    std::string programFolder() override {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (n == 0)
                return {};
            if (n < path.size()) {
                path.resize(n);
                break;
            }
            path.resize(path.size() * 2);
        }
        // A program started by a long-path name reports that form; the folder
        // is shown as the user writes it.
        if (path.starts_with(L"\\\\?\\UNC\\"))
            path = L"\\\\" + path.substr(8);
        else if (path.starts_with(L"\\\\?\\"))
            path = path.substr(4);
        const auto slash = path.rfind(L'\\');
        if (slash == std::wstring::npos)
            return narrow(path);
        // A drive's root keeps its backslash: "C:\", not "C:".
        return narrow(path.substr(0, slash == 2 && path[1] == L':' ? 3 : slash));
    }

    std::string thousandsSeparator() override {
        if (!thousandsSeparator_) {
            wchar_t buffer[8] = {};
            const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, buffer, 8);
            thousandsSeparator_ = n > 1 ? narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1))) : ",";
        }
        return *thousandsSeparator_;
    }

    bool startOpener(std::string_view path) override {
        walk_.release();
        // A Windows path cannot hold a double quote, so quoting alone keeps it
        // one argument; a text that holds one names no file and is refused.
        if (path.find('"') != std::string_view::npos) {
            failures_.push_back({std::string(path), "文件名中不能有双引号 (\")。"});
            return false;
        }
        // A file deleted since it was listed is told of here: explorer, given
        // a path that names nothing, opens a folder of its own choosing
        // without a word.
        const std::wstring file = widen(path);
        if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (const DWORD error = GetLastError(); error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                failures_.push_back({std::string(path), "文件不存在。"});
                return false;
            }
        }
        std::wstring commandLine = openerName_ + L" \"" + file + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNOACTIVATE;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(openerPath_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            failures_.push_back(
                {std::string(path), "无法运行 " + narrow(openerPath_) + ": " + systemMessage(GetLastError())});
            return false;
        }
        // Not waited for: the handler lives on by itself, and with its handles
        // closed nothing of it stays behind in this program. explorer's exit
        // code says nothing (it gives 1 after opening a file too) and it shows
        // its own message when no program is set for the file's type, so its
        // end is not watched.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    }

    std::vector<OpenFailure> takeOpenFailures() override { return std::exchange(failures_, {}); }

private:
    // Handles are pointers, the interface's are 32-bit numbers: an open
    // handle's number is its place in this table.
    HANDLE find(FindHandle handle) const {
        if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size())
            return nullptr;
        return open_[static_cast<std::size_t>(handle)];
    }

    FindHandle store(HANDLE handle) {
        for (std::size_t i = 0; i < open_.size(); ++i)
            if (!open_[i]) {
                open_[i] = handle;
                return static_cast<FindHandle>(i);
            }
        open_.push_back(handle);
        return static_cast<FindHandle>(open_.size() - 1);
    }

    PlatformProfile profile_;
    std::wstring openerPath_;
    std::wstring openerName_;
    std::vector<OpenFailure> failures_;
    std::vector<HANDLE> open_;
    std::optional<std::string> thousandsSeparator_;
    WalkFolders walk_;
    ReadError whyFindFailed_ = ReadError::Gone; // of the latest FindFirstFileA that failed
};

} // namespace

// The workers make every call themselves: share helpers (D22) are the POSIX
// program's.
std::unique_ptr<FileServices> makeWorkerFileServices() {
    return makePlatformFileServices();
}

std::optional<int> runPlatformHelper(int, char **) {
    return std::nullopt;
}

std::unique_ptr<FileServices> makePlatformFileServices() {
    return makePlatformFileServices(std::string());
}

std::unique_ptr<FileServices> makePlatformFileServices(std::string opener) {
    return std::make_unique<Win32FileServices>(std::move(opener));
}

} // namespace kuaisou
