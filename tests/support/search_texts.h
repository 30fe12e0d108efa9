#pragma once
// The texts a search shows, written out here as the user reads them, for the
// tests to compare with: the window's captions and the summary's messages.

#include <cstdint>
#include <string>

namespace kuaisou::testing {

inline const std::string kNotFound = "搜索完成,未找到符合的文件";
inline const std::string kClosing = "快速搜索文件,可方便模糊查找和打开...";

/// The caption while `folder` is searched.
inline std::string progress(const std::string &folder) {
    return "正在查找 " + folder;
}

/// The summary of a search that listed `count` files of `total` bytes (the
/// total as the window groups it; empty for 0).
inline std::string found(std::int64_t count, const std::string &total) {
    return "搜索完成,共查找到 " + std::to_string(count) + " 个文件\r\n\n总占空间: " + total + " Bytes";
}

} // namespace kuaisou::testing
