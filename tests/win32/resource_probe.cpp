// Reads back what kuaisou.exe says it is, through the calls Explorer uses:
// the version resource (fixed numbers and strings) must carry the version
// given on the command line, and the program's icon must hold every size the
// shell asks for, each 32-bit with alpha, the 256-pixel image as PNG.
//
// Usage: resource_probe.exe VERSION [path\to\kuaisou.exe]
// (default: kuaisou.exe beside this program). Prints one line for each check
// and each value read; exit status 0 when every check passed.

#include "tests/support/win32_checks.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using kuaisou::testing::check;
using kuaisou::testing::utf8;

namespace {

std::wstring wide(const char *text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    // With a length of -1 the count includes the terminating NUL, which the conversion also writes
    // into the string; pop_back then drops it, so the result holds only the text.
    out.pop_back();
    return out;
}

/// "1.2.3" as the four 16-bit numbers of a fixed version, missing ones 0.
std::vector<unsigned> fourNumbers(const std::string &version) {
    std::vector<unsigned> numbers;
    std::istringstream in(version);
    std::string part;
    while (std::getline(in, part, '.'))
        numbers.push_back(static_cast<unsigned>(std::stoul(part)));
    // Missing numbers become 0 and any beyond the fourth are cut off: "1.2" gives {1, 2, 0, 0} and
    // "1.2.3.4.5" gives {1, 2, 3, 4}; std::stoul throws on a part that is not a number.
    numbers.resize(4, 0);
    return numbers;
}

// Reads the whole version block once, then checks the fixed numbers and the named strings from
// that same copy, returning early only when a later step has nothing to read.
void checkVersionResource(const std::wstring &program, const std::string &version) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    if (!check(size > 0, "the program has a version resource"))
        return;
    std::vector<char> info(size);
    if (!check(GetFileVersionInfoW(program.c_str(), 0, size, info.data()), "the version resource reads"))
        return;

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (check(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) && fixed &&
                  fixed->dwSignature == VS_FFI_SIGNATURE,
              "the fixed file information reads")) {
        const auto want = fourNumbers(version);
        // Each pair of numbers goes into one DWORD, high word first: "1.2.3" gives want {1, 2, 3,
        // 0}, so ms is 0x00010002 and ls is 0x00030000.
        const DWORD ms = (want[0] << 16) | want[1], ls = (want[2] << 16) | want[3];
        char shown[64];
        // The numbers actually read go into the check's message, so a failure shows what the
        // program carries.
        std::snprintf(shown, sizeof shown, "%u.%u.%u.%u", unsigned{HIWORD(fixed->dwFileVersionMS)},
                      unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                      unsigned{LOWORD(fixed->dwFileVersionLS)});
        check(fixed->dwFileVersionMS == ms && fixed->dwFileVersionLS == ls,
              std::string("the fixed file version is ") + version + " (read " + shown + ")");
        check(fixed->dwProductVersionMS == ms && fixed->dwProductVersionLS == ls,
              "the fixed product version is " + version);
        check(fixed->dwFileType == VFT_APP, "the file type is an application");
    }

    // The strings in the first language the resource lists, as Explorer reads them.
    struct Translation {
        WORD language, codePage;
    } *translations = nullptr;
    // The length test makes sure at least one whole language/code-page pair is there before
    // translations[0] is read.
    if (!check(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                              &length) &&
                   length >= sizeof(Translation),
               "the version resource names its language"))
        return;
    wchar_t block[64];
    // Builds the block path from the first pair as eight hex digits, for example language 0x0409
    // with code page 0x04b0 gives \StringFileInfo\040904b0\.
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].codePage);
    const auto value = [&](const wchar_t *name) {
        wchar_t *text = nullptr;
        UINT chars = 0;
        if (!VerQueryValueW(info.data(), (std::wstring(block) + name).c_str(), reinterpret_cast<void **>(&text),
                            &chars) ||
            !text)
            return std::wstring();
        // A missing value comes back empty; wcsnlen keeps a counted trailing NUL out of the
        // string.
        return std::wstring(text, wcsnlen(text, chars));
    };
    // All values are printed before any check, so a failed check can be read against what is
    // really there.
    for (const wchar_t *name : {L"ProductName", L"FileDescription", L"CompanyName", L"LegalCopyright",
                                L"OriginalFilename", L"FileVersion", L"ProductVersion"})
        std::printf("     %s: %s\n", utf8(name).c_str(), utf8(value(name)).c_str());
    const std::wstring wantVersion = wide(version.c_str());
    check(value(L"FileVersion") == wantVersion, "FileVersion is " + version);
    check(value(L"ProductVersion") == wantVersion, "ProductVersion is " + version);
    check(value(L"ProductName") == L"kuaisou", "ProductName is kuaisou");
    check(value(L"OriginalFilename") == L"kuaisou.exe", "OriginalFilename is kuaisou.exe");
    check(value(L"FileDescription").find(L"kuaisou") != std::wstring::npos, "FileDescription names kuaisou");
    check(value(L"LegalCopyright").find(L"Copyright") == 0, "LegalCopyright holds the copyright");
    check(!value(L"CompanyName").empty(), "CompanyName is given");
}

#pragma pack(push, 2)
// One entry of an RT_GROUP_ICON directory; packing at 2 keeps the entry at 14 bytes and the header
// at 6, so the entries follow the header with no padding.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// Stops the enumeration at the first group by returning FALSE; a numeric id is stored as it is,
// and a string name is copied with _wcsdup.
BOOL CALLBACK firstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
    *reinterpret_cast<LPCWSTR *>(found) = IS_INTRESOURCE(name) ? name : _wcsdup(name);
    return FALSE;
}

void checkIcon(const std::wstring &program) {
    const HMODULE module =
        LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!check(module != nullptr, "the program loads as a resource file"))
        return;
    // The shell shows the first icon group.
    LPCWSTR group = nullptr;
    EnumResourceNamesW(module, RT_GROUP_ICON, firstName, reinterpret_cast<LONG_PTR>(&group));
    HRSRC found = group ? FindResourceW(module, group, RT_GROUP_ICON) : nullptr;
    const auto *header =
        found ? static_cast<const GroupIconHeader *>(LockResource(LoadResource(module, found))) : nullptr;
    // Type 1 marks an icon directory, as opposed to 2 for cursors.
    if (check(header && header->type == 1, "the program has an icon")) {
        const auto *entries = reinterpret_cast<const GroupIconEntry *>(header + 1);
        std::set<int> sizes;
        for (WORD i = 0; i < header->count; ++i) {
            const GroupIconEntry &e = entries[i];
            // A width byte of 0 means 256 pixels in an icon directory, so this is the size used in
            // every message and in the set.
            const int size = e.width == 0 ? 256 : e.width;
            sizes.insert(size);
            char shown[32];
            std::snprintf(shown, sizeof shown, "the %d px image", size);
            const std::string name = shown;
            HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(e.id), RT_ICON);
            const auto *data =
                image ? static_cast<const unsigned char *>(LockResource(LoadResource(module, image))) : nullptr;
            // The image's real size must match the byte count the directory records, and the entry
            // must be square and 32 bits deep; otherwise the format checks below are skipped.
            if (!check(data && SizeofResource(module, image) == e.bytes && e.width == e.height && e.bitCount == 32,
                       name + " is there, square, 32-bit in the directory"))
                continue;
            // The eight-byte PNG signature; any other image is read as a BITMAPINFOHEADER.
            static const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
            const bool isPng = e.bytes >= 8 && std::memcmp(data, png, 8) == 0;
            const auto *bitmap = reinterpret_cast<const BITMAPINFOHEADER *>(data);
            if (size == 256)
                check(isPng, name + " is stored as PNG");
            else
                check(!isPng && bitmap->biBitCount == 32 && bitmap->biWidth == size && bitmap->biHeight == 2 * size,
                      name + " is a 32-bit bitmap with alpha");
        }
        std::string shown;
        for (int size : sizes)
            shown.append(" ").append(std::to_string(size));
        // Comparing sets means a size listed twice counts once, while any missing or extra size
        // fails the check.
        check(sizes == std::set<int>{16, 20, 24, 32, 40, 48, 64, 256},
              "the icon holds 16, 20, 24, 32, 40, 48, 64 and 256 px (holds" + shown + ")");
    }
    FreeLibrary(module);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: resource_probe VERSION [path\\to\\kuaisou.exe]\n");
        return 2;
    }
    std::wstring program;
    if (argc > 2) {
        program = wide(argv[2]);
    } else {
        wchar_t self[MAX_PATH];
        // GetModuleFileNameW's character count sets the string's length; keeping everything up to
        // and including the last backslash turns C:\t\resource_probe.exe into C:\t\kuaisou.exe.
        const std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
        program = path.substr(0, path.rfind(L'\\') + 1) + L"kuaisou.exe";
    }
    std::printf("     %s\n", utf8(program).c_str());
    checkVersionResource(program, argv[1]);
    checkIcon(program);
    // The exit status comes from checksPassed, 0 when every check above passed.
    return kuaisou::testing::checksPassed();
}
