// Name matching and ordering under the Windows rules the POSIX backend emulates.

#include "platform/wildcard.h"

#include <gtest/gtest.h>

using namespace kuaisou;

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(WildcardPattern, MatchesNamesTheWayWindowsDoes) {
    const struct {
        const char *pattern;
        const char *name;
        bool matches;
    } cases[] = {
        // Case does not matter, in ASCII or beyond.
        {"ABC.TXT", "abc.txt", true},
        {"abc.txt", "ABC.Txt", true},
        {"\u00c9t\u00e9.txt", "\u00e9T\u00c9.TXT", true},
        {"\u00e9", "e", false},
        // "*": any run of characters, also none.
        {"*", "anything", true},
        {"*", ".bashrc", true},
        {"a*c", "abbbc", true},
        {"a*c", "ac", true},
        {"a*c", "abd", false},
        {"*abc", "xxabc", true},
        {"*abc", "abcx", false},
        // "?": one character, or none at the end of the name or before a dot.
        {"a?c", "abc", true},
        {"a?c", "a\u00e9c", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"a?c", "a.c", false},
        {"ab?", "ab", true},
        {"ab??", "ab", true},
        {"a?.txt", "a.txt", true},
        {"a?.txt", "ab.txt", true},
        {"a?", "a.b", false},
        {"?", "ab", false},
        // "*.*" is every name; "*." only names without an extension.
        {"*.*", "abc", true},
        {"*.*", ".bashrc", true},
        {"*.*", "a.b.c", true},
        {"**.*", "noext", true},
        {"*.", "abc", true},
        {"*.", "abc.txt", false},
        {"*.", ".bashrc", false},
        // Trailing dots and spaces of the pattern mean nothing.
        {"abc.", "abc", true},
        {"abc.", "abc.txt", false},
        {"abc ", "abc", true},
        {"abc.. ", "abc", true},
        {"*.txt. ", "a.txt", true},
        // No short names: an extension is matched whole.
        {"*.tmp", "x.tmp", true},
        {"*.tmp", "x.TMP", true},
        {"*.tmp", "a.b.tmp", true},
        {"*.tmp", "x.tmpl", false},
        {"*.tmp", "tmp", false},
        {"*.tmp", ".tmp", true},
        {"*.tmp", "文件.tmp", true},
        {"*.tmp", "x.tmp.bak", false},
        {"*.tar.gz", "a.TAR.gz", true},
        {"*.tar.gz", "a.gz", false},
        {"*.dé", "x.DÉ", true},
        {"*.tmp", "x.tmp\xff", false},
        // A dot before a wildcard may also match the end of the name.
        {"abc.*", "abc", true},
        {"abc.*", "abc.def", true},
        {"abc.*", "abcd", false},
        {"abc*.*", "abcdef", true},
        {"abc*.*", "abc.txt", true},
        {"abc*.*", "xabc", false},
        {"a.b", "a.b", true},
        {"a.b", "aXb", false},
        // Bytes that are not UTF-8 stand for themselves.
        {"*.bin", "\xff.bin", true},
        {"\xff*", "\xff\xfe", true},
        {"\xfe*", "\xff", false},
        {"?.bin", "\xff.bin", true},
        // ... and so do the bytes of sequences that are no UTF-8: overlong, surrogate, past U+10FFFF.
        {"A", "\xc1\x81", false},
        {"??", "\xc1\x81", true},
        {"*.txt", "a\xc0\xaetxt", false},
        {"?", "\xed\xa0\x80", false},
        {"\x80", "\xf4\x90\x82\x80", false},
        {"?", "\xf4\x8f\xbf\xbf", true}, // U+10FFFF itself is one character
        // Many stars: every way of placing the literals between them counts.
        {"*a*a*b", "xaxaxb", true},
        {"*a*a*b", "aab", true},
        {"*a*a*b", "ab", false},
        {"*a*a*b", "abab", true},
        {"*a*a*b", "aaba", false},
        {"*ab*ab", "abab", true},
        {"*ab*ab", "aabab", true},
        {"*ab*ab", "abaab", true},
        {"*ab*ab", "aba", false},
        {"a*b*c*.txt", "abc.txt", true},
        {"a*b*c*.txt", "a.b.c.txt", true},
        {"a*b*c*.txt", "acb.txt", false},
        {"*a?*b", "ab", false},
        {"*a?*b", "axb", true},
        {"*a*.b", "x.a.b", true},
        {"*a*.b", "xab", false},
        {"*.a*b", "x.a.b", true},
        {"*.*.*", "a.b", true},
        {"*.x*.y", "a.x.y", true},
        {"*.x*.y", "a.y.x", false},
        {"a**b", "ab", true},
        {"a***b", "a.x.b", true},
        {"a**.b", "a.x.b", true},
        {"a**.b", "ab", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(WildcardPattern(c.pattern).matches(c.name), c.matches);
    }
}

TEST(WildcardPattern, APatternOfThousandsOfStarsMatchesAsAShortOneDoes) {
    std::string many;
    for (int i = 0; i < 4999; ++i)
        many += "*a";
    many += "*b";
    const std::string aThousand(5000, 'a');
    EXPECT_TRUE(WildcardPattern(many).matches(aThousand + "b"));
    EXPECT_TRUE(WildcardPattern(many).matches("x" + aThousand + "yb"));
    EXPECT_FALSE(WildcardPattern(many).matches(aThousand.substr(2) + "b"));
    EXPECT_FALSE(WildcardPattern(many).matches(aThousand + "bc"));
    const std::string stars = "*a" + std::string(9997, '*') + "b";
    EXPECT_TRUE(WildcardPattern(stars).matches("xaxxb"));
    EXPECT_FALSE(WildcardPattern(stars).matches("xbxxa"));
}

TEST(WildcardPattern, AnEmptyPatternMatchesNothing) {
    for (const char *pattern : {"", " ", "..", ". ."}) {
        SCOPED_TRACE(pattern);
        EXPECT_FALSE(WildcardPattern(pattern).matches("a"));
        EXPECT_FALSE(WildcardPattern(pattern).matches("a.b"));
    }
}

TEST(CompareNames, OrdersByUpperCasedCodePointsThenBytes) {
    const struct {
        const char *a;
        const char *b;
        int order;
    } cases[] = {
        // clang-format off
        {"a", "B", -1},
        {"B", "a", 1},
        {"Zeta", "alpha", 1},
        {"abc", "abc", 0},
        {"ab", "abc", -1},
        {"ABC", "abc", -1}, // equal but for case: byte order decides, so the order is total
        {"abc", "ABC", 1},
        {"_", "a", 1},   // "_" lies after the upper-case letters
        {" x", "a", -1}, // leading spaces sort first
        {"\u00e9", "f", 1},
        {"\u00e9", "\u00c9", 1},
        {"\xff", "\u00e9", 1}, // a byte that is not UTF-8 after every character
        {"\xff", "\xfe", 1},
        {"\xc1\x81", "B", 1}, // an overlong "A" is two bytes, not a letter
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " <> " + c.b);
        EXPECT_EQ(sign(compareNames(c.a, c.b)), c.order);
    }
}

// Long folders are ordered by the names' keys, compared byte by byte: their
// order must be compareNames' order, names equal but for case aside.
TEST(CompareNames, SortKeysKeepTheOrder) {
    const std::vector<std::string> names = {
        "a",
        "A",
        "b",
        "ab",
        "abc",
        "ABC",
        "Zeta",
        "alpha",
        "_",
        " x",
        "a b",
        "a.b",
        "a..",
        "\u00e9",
        "\u00c9",
        "f",
        "\u00e9t\u00e9",
        "\u00c9T\u00c9x",
        "\u0131",
        "I",
        "i",
        "J", // dotless i upper-cases to "I"
        "\u017f",
        "S",
        "s",
        "T", // long s upper-cases to "S"
        "\u6587\u6863",
        "\u6587",
        "\U0001f600",
        "\U0001F601x",
        "\xef\xbf\xbf",
        "\xff",
        "\xfe",
        "\xff\xfe",
        "a\xc3",
        "a\xc3\xa9",
        "\xc1\x81",
        "B",
        "\xed\xa0\x80",
        "\xf4\x90\x82\x80",
    };
    for (const std::string &a : names)
        for (const std::string &b : names) {
            SCOPED_TRACE(a + " <> " + b);
            std::string keyA, keyB;
            appendNameKey(a, keyA);
            appendNameKey(b, keyB);
            const int byKey = sign(keyA.compare(keyB));
            const int byName = sign(compareNames(a, b));
            if (byKey == 0)
                EXPECT_EQ(byName, sign(a.compare(b))) << "equal keys, so the bytes decide";
            else
                EXPECT_EQ(byKey, byName);
        }
}

} // namespace
