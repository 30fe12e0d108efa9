/*
 * Tests the text helpers that format sizes, totals and result lines and that trim and count UTF-8
 * text, each against literal expected strings. sizeText and totalText group digits with a
 * separator the caller passes, which may be several bytes, and both give an empty string for zero.
 * numberText puts a space before numbers that are not negative. resultLine joins a path, a "-----"
 * marker and a size, or gives the path alone when there is no size. foundMessage puts a count line
 * above totalText's output.
 */
#include "search/texts.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kuaisou;

TEST(SizeText, GroupsDigits) {
    EXPECT_EQ(sizeText(std::int64_t{0}, ","), "");
    EXPECT_EQ(sizeText(std::int64_t{999}, ","), "999");
    EXPECT_EQ(sizeText(std::int64_t{1000}, ","), "1,000");
    EXPECT_EQ(sizeText(std::int64_t{1234567}, ","), "1,234,567");
}

TEST(SizeText, SignsThousandsSeparatorsAndTotals) {
    const struct {
        std::int64_t value;
        const char *thousandsSeparator;
        const char *text;
    } cases[] = {
        {-5, ",", "-5"},
        {-1234, ",", "-1,234"},
        {-999999, ",", "-999,999"},
        {1234567, ".", "1.234.567"},
        {1234567, "\u202f", "1\u202f234\u202f567"}, // a separator of several bytes
        {std::numeric_limits<std::int64_t>::max(), ",", "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), ",", "-9,223,372,036,854,775,808"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(sizeText(c.value, c.thousandsSeparator), c.text);
        // totalText takes a double, which holds every integer below 2^53 in magnitude exactly;
        // beyond that, as with the int64 limits, the conversion would round, so only these cases
        // are checked as totals.
        if (c.value > -(std::int64_t{1} << 53) && c.value < (std::int64_t{1} << 53)) {
            EXPECT_EQ(totalText(static_cast<double>(c.value), c.thousandsSeparator), c.text) << "as a total";
        }
    }
    EXPECT_EQ(totalText(0.0, ","), "");
    // Negative zero prints no sign and gives the same empty text as 0.0.
    EXPECT_EQ(totalText(-0.0, ","), "");
    EXPECT_EQ(totalText(999999999999999.0, ","), "999,999,999,999,999");
    // 3221225472 × 3 = 9663676416, a total beyond 32-bit range that the double still holds
    // exactly.
    EXPECT_EQ(totalText(3221225472.0 * 3, ","), "9,663,676,416");
}

TEST(NumberText, LeadsWithASpaceUnlessNegative) {
    EXPECT_EQ(numberText(0), " 0");
    EXPECT_EQ(numberText(12), " 12");
    EXPECT_EQ(numberText(1234567), " 1234567");
    EXPECT_EQ(numberText(-5), "-5");
}

TEST(ResultLine, PathMarkerSizeAndSuffixOrThePathAlone) {
    // A size of zero prints as empty text, so two spaces stand between the marker and "Bytes".
    EXPECT_EQ(resultLine("/a/b.txt", 0, ","), "/a/b.txt -----  Bytes");
    EXPECT_EQ(resultLine("/a/b.txt", 1000, ","), "/a/b.txt ----- 1,000 Bytes");
    EXPECT_EQ(resultLine("/a/b.txt", std::nullopt, ","), "/a/b.txt");
    // The path is neither quoted nor escaped.
    EXPECT_EQ(resultLine("/x ----- y/\"q\" ", 5, ","), "/x ----- y/\"q\"  ----- 5 Bytes");
}

TEST(FoundMessage, IsTheCountLineACarriageReturnTwoLineFeedsAndTheTotal) {
    // A total of zero likewise leaves nothing between the colon's space and "Bytes".
    EXPECT_EQ(foundMessage(1, 0, ","), "搜索完成,共查找到 1 个文件\r\n\n总占空间:  Bytes");
    EXPECT_EQ(foundMessage(12, 3221225472.0, ","), "搜索完成,共查找到 12 个文件\r\n\n总占空间: 3,221,225,472 Bytes");
}

TEST(Texts, TrimOnlySpacesAndCountCodePoints) {
    const struct {
        const char *text;
        const char *trimmed;
        std::size_t codePoints;
    } cases[] = {
        {"", "", 0},
        {"   ", "", 3},
        {"  a  b ", "a  b", 7},
        {"\ta\t", "\ta\t", 3},
        {"\u3000d\u3000", "\u3000d\u3000", 3},
        {" \u4e2d\u6587 ", "\u4e2d\u6587", 4},
        {"\xff", "\xff", 1},           // not UTF-8: each such byte is one
        {"a\xe4\xb8", "a\xe4\xb8", 3}, // a sequence cut short
        {"\xc3\xa9", "\xc3\xa9", 1},
        {"\xc0\xae", "\xc0\xae", 2},                 // an overlong "." is two bytes
        {"\xed\xa0\x80", "\xed\xa0\x80", 3},         // a surrogate
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", 1}, // U+10FFFF
        {"\xf4\x90\x80\x80", "\xf4\x90\x80\x80", 4}, // past it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trimSpaces(c.text), c.trimmed);
        // Each byte that does not start a well-formed sequence counts as one code point, so the
        // overlong, surrogate and out-of-range sequences count as their byte lengths.
        EXPECT_EQ(codePointCount(c.text), c.codePoints);
    }
    EXPECT_EQ(firstCodePoints("\u4e2d\u6587d", 1), "\u4e2d");
    EXPECT_EQ(firstCodePoints("C:/dir", 3), "C:/");
    EXPECT_EQ(firstCodePoints("ab", 5), "ab");
    // Invalid bytes count singly here too: the first 3 code points of "\xff\xfe" "ab" are the two
    // bytes and "a".
    EXPECT_EQ(firstCodePoints("\xff\xfe"
                              "ab",
                              3),
              "\xff\xfe"
              "a");
}
