#pragma once
// UTF-8 and UTF-16 texts, for the Windows code that talks to the wide API.

#include <string>
#include <string_view>

namespace kuaisou {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace kuaisou
