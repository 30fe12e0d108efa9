// Name matching and ordering under the Windows rules the POSIX backend emulates.

#include "names/wildcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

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
        // A run of "?" takes as many characters as it has, fewer only before
        // a dot or at the end.
        {"a??b", "axyb", true},
        {"a??b", "axb", false},
        {"a??b", "axyzb", false},
        {"a??.b", "ax.b", true},
        {"a??.b", "axyz.b", false},
        {"???.txt", "abc.txt", true},
        {"???.txt", "a.txt", true},
        {"???.txt", "abcd.txt", false},
        {"*???", "a.b", true},
        {"*??x", "a.x", false},
        {"*??x", "abx", true},
        // "*.*" is every name; "*." only names without an extension.
        {"*.*", "abc", true},
        {"*.*", ".bashrc", true},
        {"*.*", "a.b.c", true},
        {"**.*", "noext", true},
        {"*.", "abc", true},
        {"*.", "abc.txt", false},
        {"*.", ".bashrc", false},
        // A name that ends in a dot has an empty extension, which is none.
        {"*.", "a.", true},
        {"*.", "a.b.", true},
        {"a*.", "ab.", true},
        {"a*.", "ab", true},
        {"a*.", "a.b", false},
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
        // A "*" before a dot runs over every dot but the name's last.
        {"a*.txt", "a.b.txt", true},
        {"a*.txt", "a.b.c.TXT", true},
        {"a*.txt", "a.txt.b", false},
        {"*.t?t", "a.txt", true},
        {"*.t?t", "a.b.txt", true},
        {"*.t?t", "x.y.z.tat", true},
        {"*.t?t", "a.txt.b", false},
        {"*.b?", "a.b.c", false},
        {"*.?", "a.b.", true},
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

// The Windows rules read one character of the pattern at a time, with no
// shortcut: slow, but plain to check by eye. ASCII only.
class RuleByRule {
public:
    RuleByRule(std::string pattern, std::string name) : pattern_(std::move(pattern)), name_(std::move(name)) {
        while (!pattern_.empty() && pattern_.back() == ' ')
            pattern_.pop_back();
        if (!pattern_.ends_with("*."))
            while (!pattern_.empty() && (pattern_.back() == ' ' || pattern_.back() == '.'))
                pattern_.pop_back();
        lastDot_ = name_.rfind('.');
        known_.assign((pattern_.size() + 1) * (name_.size() + 1), -1);
    }

    bool matches() { return !pattern_.empty() && !name_.empty() && from(0, 0); }

private:
    bool from(std::size_t p, std::size_t i) {
        signed char &known = known_[p * (name_.size() + 1) + i];
        if (known < 0)
            known = work(p, i);
        return known;
    }

    bool work(std::size_t p, std::size_t i) {
        const std::size_t n = name_.size();
        if (p == pattern_.size())
            return i == n;
        const char c = pattern_[p];
        const char after = p + 1 < pattern_.size() ? pattern_[p + 1] : '\0';
        const bool atDot = i < n && name_[i] == '.';
        if (c == '*') // before a dot, never over the name's last dot
            return from(p + 1, i) || (i < n && !(after == '.' && i == lastDot_) && from(p, i + 1));
        if (c == '?')
            return (i < n && !atDot && from(p + 1, i + 1)) || ((i == n || atDot) && from(p + 1, i));
        if (c == '.' && (after == '?' || after == '*' || after == '\0'))
            return (atDot && from(p + 1, i + 1)) || (i == n && from(p + 1, i));
        return i < n &&
               std::toupper(static_cast<unsigned char>(name_[i])) == std::toupper(static_cast<unsigned char>(c)) &&
               from(p + 1, i + 1);
    }

    std::string pattern_, name_;
    std::size_t lastDot_;
    std::vector<signed char> known_;
};

TEST(WildcardPattern, AgreesWithTheRulesReadOneCharacterAtATime) {
    // Random patterns and names over few characters, so that stars, runs of
    // "?" and dots meet in every arrangement: short ones, and names long
    // enough to span several words of positions, with long runs of "?".
    std::uint64_t state = 7;
    const auto random = [&state](std::size_t below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33) % below;
    };
    const auto pick = [&](std::string_view from, std::size_t length) {
        std::string text;
        for (std::size_t k = 0; k < length; ++k)
            text += from[random(from.size())];
        return text;
    };
    for (int round = 0; round < 23'000; ++round) {
        const bool isLong = round >= 20'000;
        std::string pattern;
        if (isLong)
            for (std::size_t pieces = 1 + random(8); pieces > 0; --pieces)
                pattern += random(3) == 0 ? std::string(1 + random(80), '?') : pick("aB.*?*.", 1);
        else
            pattern = pick("aB.*??*?.", 1 + round % 11);
        const std::string name = isLong ? pick("abAbbb.", 60 + random(150)) : pick("abA..b", 1 + round % 9);
        SCOPED_TRACE(pattern + " ~ " + name);
        ASSERT_EQ(WildcardPattern(pattern).matches(name), RuleByRule(pattern, name).matches());
    }
}

// No name test may hold the window: the steps a test takes are bounded by the
// name's length, whatever the pattern, and each step costs at most one pass
// over the name's positions.
TEST(WildcardPattern, ATestTakesStepsBoundedByTheNameNotThePattern) {
    const auto repeat = [](std::string_view piece, std::size_t length) {
        std::string text;
        while (text.size() < length)
            text += piece;
        return text;
    };
    std::string mixed;
    std::uint64_t state = 3;
    while (mixed.size() < 100'000) {
        state = state * 6364136223846793005ULL + 1;
        mixed += "*?.a"[(state >> 33) % 4];
    }
    const std::vector<std::string> patterns = {
        "*" + std::string(10'000, '?') + ".z",
        std::string(100'000, '?'),
        std::string(100'000, '?') + "z",
        repeat("*?", 100'000),
        repeat("?*", 100'000) + "z",
        repeat("*a", 100'000),
        repeat("*a", 500) + "*b",
        repeat(".?", 100'000),
        repeat(".?", 100'000) + "z",
        repeat("*.", 100'000) + "z",
        repeat("?.", 100'000),
        "*" + repeat("?.", 100'000) + "z",
        repeat("a", 100'000),
        repeat("*a?", 100'000),
        repeat("*\u00e9?", 100'000),
        repeat("*.a?", 100'000),
        mixed,
    };
    const std::vector<std::string> names = {
        std::string(255, '.'),
        std::string(255, 'a'),
        repeat("a.", 255),
        repeat("aa.", 255),
        repeat("a.", 240) + "z",
        std::string(254, 'a') + "b",
        repeat("\u00e9", 254),
        repeat("\u6587", 255),
        repeat("\xff.", 255),
        "a",
        ".",
    };
    for (const std::string &pattern : patterns) {
        const WildcardPattern compiled(pattern);
        for (const std::string &name : names) {
            SCOPED_TRACE(pattern.substr(0, 20) + "... ~ " + name.substr(0, 20) + "...");
            std::uint64_t steps = 0;
            compiled.matches(name, steps);
            EXPECT_LE(steps, WildcardPattern::kStepsPerCharacter * name.size() + WildcardPattern::kStepsPerName);
        }
    }
    // What the steps find is still right.
    EXPECT_TRUE(WildcardPattern("*" + std::string(10'000, '?') + ".z").matches(repeat("a.", 240) + "z"));
    EXPECT_FALSE(WildcardPattern("*" + std::string(10'000, '?') + ".z").matches(repeat("a.", 240) + "y"));
    EXPECT_TRUE(WildcardPattern(std::string(100'000, '?')).matches(std::string(255, 'a')));
    EXPECT_FALSE(WildcardPattern(std::string(100'000, '?')).matches(std::string(255, '.')));
    EXPECT_TRUE(WildcardPattern(repeat("*?", 100'000)).matches(std::string(255, 'a')));
    EXPECT_TRUE(WildcardPattern(repeat(".?", 100'000)).matches(std::string(255, '.')));
    EXPECT_FALSE(WildcardPattern(repeat(".?", 100'000) + "z").matches(std::string(254, '.') + "z"));
    // Each "a?" but the last takes two characters: 128 of them fit in 255.
    EXPECT_TRUE(WildcardPattern(repeat("*a?", 3 * 128)).matches(std::string(255, 'a')));
    EXPECT_FALSE(WildcardPattern(repeat("*a?", 3 * 129)).matches(std::string(255, 'a')));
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

// NTFS's order: the names' upper-cased code points compared one by one.
// Accented Latin, Greek and Cyrillic letters lie far apart from their
// lower-case forms' code points, and the ASCII signs between "Z" and "a" and
// after "z" do not upper-case.
TEST(CompareNames, OrdersLettersOfEveryScriptAndSignsByUpperCasedCodePoint) {
    const std::vector<std::string> ordered = {
        "!",
        "0",
        "A",
        "a1",
        "Z",
        "[",
        "\\",
        "]",
        "^",
        "_",
        "`",
        "{",
        "|",
        "}",
        "~",
        "\u00c0",             // À
        "\u00e0b",            // à
        "\u00c9",             // É
        "\u00e9\u00e9",       // éé
        "\u00d6",             // Ö
        "\u00d7",             // ×, between Ö and Ø, no letter
        "\u00f8",             // ø, upper-cased to Ø
        "\u00fe",             // þ, upper-cased to Þ
        "\u00f7",             // ÷
        "\u0101",             // ā
        "\u0391",             // Α
        "\u03b2",             // β
        "\u03a9",             // Ω
        "\u03c9\u03c9",       // ωω
        "\u0401",             // Ё
        "\u0451\u0451\u0451", // ёёё, upper-cased to ЁЁЁ, before А
        "\u0410",             // А
        "\u0431",             // б
        "\u042f",             // Я
        "\u044f\u044f",       // яя
    };
    // Both orders from a shuffled copy: the names' and their sort keys'.
    std::vector<std::string> shuffled = ordered;
    std::reverse(shuffled.begin(), shuffled.end());
    std::rotate(shuffled.begin(), shuffled.begin() + 7, shuffled.end());
    std::vector<std::string> byName = shuffled, byKey = shuffled;
    std::sort(byName.begin(), byName.end(),
              [](const std::string &a, const std::string &b) { return compareNames(a, b) < 0; });
    std::sort(byKey.begin(), byKey.end(), [](const std::string &a, const std::string &b) {
        std::string keyA, keyB;
        appendNameKey(a, keyA);
        appendNameKey(b, keyB);
        return keyA < keyB;
    });
    EXPECT_EQ(byName, ordered);
    EXPECT_EQ(byKey, ordered);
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
        // Two-byte characters against each other: a key that kept fewer of
        // their bits would put "Ä" before "©".
        "\u00c4",
        "\u00a9",
        "\u00b5", // upper-cases to a Greek capital, of two bytes too
        "\u00ff", // upper-cases to a character of three bytes
        "\u0100",
        "\u07ff",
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
