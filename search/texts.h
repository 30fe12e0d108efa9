#pragma once
// The texts the search shows: number text, size text, result lines and the
// fixed messages of the window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kuaisou {

inline constexpr std::string_view kProgressCaption = "正在查找 ";
inline constexpr std::string_view kClosingCaption = "快速搜索文件,可方便模糊查找和打开...";
inline constexpr std::string_view kNotFoundMessage = "搜索完成,未找到符合的文件";
inline constexpr std::string_view kFoundPrefix = "搜索完成,共查找到";
inline constexpr std::string_view kFoundCountSuffix = " 个文件";
inline constexpr std::string_view kTotalPrefix = "总占空间: ";
/// What stands between a result line's path and its size text.
inline constexpr std::string_view kSizeMarker = " ----- ";
inline constexpr std::string_view kBytesSuffix = " Bytes";

/// Decimal digits, preceded by a space when not negative and by "-" otherwise.
std::string numberText(std::int64_t value);

/// Digits grouped in threes from the right with `thousandsSeparator`, a
/// leading "-" for a negative value, no fraction, and the empty text for 0.
std::string sizeText(std::int64_t value, std::string_view thousandsSeparator);
/// The summary's total of bytes, held as a double, in the same form as a
/// size (exact below 2^53).
std::string totalText(double value, std::string_view thousandsSeparator);

/// A result line: the path, " ----- ", the size text and " Bytes"; the path
/// alone when the length could not be read.
std::string resultLine(std::string_view path, std::optional<std::int64_t> length, std::string_view thousandsSeparator);
/// The same written into `line` (its old text replaced), so that a caller
/// making one line after another reuses its room.
void writeResultLine(std::string &line, std::string_view path, std::optional<std::int64_t> length,
                     std::string_view thousandsSeparator);

/// The summary shown when a search has listed at least one file.
std::string foundMessage(std::int64_t fileCount, double totalBytes, std::string_view thousandsSeparator);

/// `text` without its leading and trailing U+0020 spaces (no other blanks).
std::string_view trimSpaces(std::string_view text);

/// The number of code points in a UTF-8 text; a byte that starts no valid
/// sequence counts as one.
std::size_t codePointCount(std::string_view text);

/// The first `count` code points of a UTF-8 text (all of it when shorter).
std::string_view firstCodePoints(std::string_view text, std::size_t count);

} // namespace kuaisou
