#include "search/texts.h"

#include <cmath>
#include <cstdio>

namespace kuaisou {

std::string numberText(std::int64_t value) {
    std::string digits = std::to_string(value);
    return value < 0 ? digits : " " + digits;
}

namespace {

// Groups a run of decimal digits, optionally led by "-", in threes from the right.
std::string groupDigits(std::string_view digits, std::string_view separator) {
    std::string out;
    if (!digits.empty() && digits.front() == '-') {
        out += '-';
        digits.remove_prefix(1);
    }
    if (digits == "0")
        return {};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}

} // namespace

std::string sizeText(std::int64_t value, std::string_view separator) {
    return groupDigits(std::to_string(value), separator);
}

std::string sizeText(double value, std::string_view separator) {
    if (!std::isfinite(value))
        return {};
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", value);
    std::string_view text = digits;
    if (text == "-0")
        text = "0";
    return groupDigits(text, separator);
}

std::string resultLine(std::string_view path, std::optional<std::int64_t> length, std::string_view separator) {
    std::string line(path);
    if (length) {
        line += kLineSeparator;
        line += sizeText(*length, separator);
        line += kBytesSuffix;
    }
    return line;
}

std::string foundMessage(std::int64_t fileCount, double totalBytes, std::string_view separator) {
    std::string text(kFoundPrefix);
    text += numberText(fileCount);
    text += kFoundCountSuffix;
    text += "\r\n\n";
    text += kTotalPrefix;
    text += sizeText(totalBytes, separator);
    text += kBytesSuffix;
    return text;
}

std::string_view trimSpaces(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

namespace {

// Length of the UTF-8 sequence that starts at text[i]; 1 for a byte that starts none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size())
        return 1;
    if (n == 1)
        return 1;
    char32_t cp = lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80)
            return 1;
        cp = (cp << 6) | (cont & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF start no valid sequence either.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 1;
    return n;
}

} // namespace

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequenceLength(text, i))
        ++count;
    return count;
}

std::string_view firstCodePoints(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (; i < text.size() && count > 0; --count)
        i += sequenceLength(text, i);
    return text.substr(0, i);
}

} // namespace kuaisou
