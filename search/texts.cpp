/*
 * Builds the texts the search window shows: signed counts, grouped sizes and byte totals, result
 * lines and the summary message, plus space trimming and UTF-8 code-point helpers. sizeText and
 * totalText both end in groupDigits, the total after printing its double without a fraction.
 * writeResultLine fills a caller's string so that line after line reuses one buffer, and
 * resultLine wraps it. The UTF-8 helpers step with decodeUtf8, so their counts and cuts fall on
 * sequence boundaries.
 */
#include "search/texts.h"

#include "names/utf8.h"

#include <cmath>
#include <cstdio>

namespace kuaisou {

std::string numberText(std::int64_t value) {
    std::string digits = std::to_string(value);
    return value < 0 ? digits : " " + digits;
}

namespace {

// Groups a run of decimal digits, optionally led by "-", in threes from the right.
std::string groupDigits(std::string_view digits, std::string_view thousandsSeparator) {
    std::string out;
    if (!digits.empty() && digits.front() == '-') {
        out += '-';
        digits.remove_prefix(1);
    }
    // Zero gives the empty text, so a zero-byte file's line ends " -----  Bytes" and a zero total
    // shows no digits.
    if (digits == "0")
        return {};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the digits from it to the end are a multiple of
        // three: "1234567" gets them before indexes 1 and 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += thousandsSeparator;
        out += digits[i];
    }
    return out;
}

} // namespace

std::string sizeText(std::int64_t value, std::string_view thousandsSeparator) {
    return groupDigits(std::to_string(value), thousandsSeparator);
}

std::string totalText(double value, std::string_view thousandsSeparator) {
    if (!std::isfinite(value))
        return {};
    char digits[400];
    // "%.0f" rounds to a whole number; 400 bytes hold every finite double, whose longest has 309
    // digits.
    std::snprintf(digits, sizeof digits, "%.0f", value);
    std::string_view text = digits;
    // A small negative such as -0.4 prints "-0"; made "0", it becomes the empty text like a true
    // zero.
    if (text == "-0")
        text = "0";
    return groupDigits(text, thousandsSeparator);
}

std::string resultLine(std::string_view path, std::optional<std::int64_t> length, std::string_view thousandsSeparator) {
    std::string line;
    writeResultLine(line, path, length, thousandsSeparator);
    return line;
}

void writeResultLine(std::string &line, std::string_view path, std::optional<std::int64_t> length,
                     std::string_view thousandsSeparator) {
    line.assign(path);
    if (length) {
        line += kSizeMarker;
        line += sizeText(*length, thousandsSeparator);
        line += kBytesSuffix;
    }
}

std::string foundMessage(std::int64_t fileCount, double totalBytes, std::string_view thousandsSeparator) {
    std::string text(kFoundPrefix);
    text += numberText(fileCount);
    text += kFoundCountSuffix;
    text += "\r\n\n";
    text += kTotalPrefix;
    text += totalText(totalBytes, thousandsSeparator);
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

std::size_t codePointCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count)
        decodeUtf8(text, i);
    return count;
}

std::string_view firstCodePoints(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (; i < text.size() && count > 0; --count)
        decodeUtf8(text, i);
    // i stops only after a whole sequence, so the cut never splits a multi-byte code point.
    return text.substr(0, i);
}

} // namespace kuaisou
