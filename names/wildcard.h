#pragma once
// Name matching and ordering as a Windows file system does them, for the
// backends that have to emulate it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kuaisou {

struct NameScratch;

/// A file-name pattern under the Windows wildcard rules: case-insensitive;
/// "*" any run of characters; "?" one character, or none at the end of the
/// name or before a "."; "*.*" every name; "*." names without an extension
/// (a name that ends in "." has an empty one, so it counts as having none);
/// trailing dots and spaces ignored; no short (8.3) names.
///
/// Testing a name costs at most kStepsPerCharacter steps for each of its
/// characters and kStepsPerName more, however long the pattern: the pattern
/// is compiled once, and what a test keeps is a set of the name's positions
/// (docs/decisions.md, D10).
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);

    /// Whether the name matches. Safe to call from several threads at once.
    bool matches(std::string_view name) const;

    /// As above, and adds to `steps` the steps the test took: elements of the
    /// pattern visited, each costing at most one pass over the name's
    /// positions.
    bool matches(std::string_view name, std::uint64_t &steps) const;

    /// True when every name matches, so callers can skip the test.
    bool matchesEverything() const { return everything_; }

    static constexpr std::uint64_t kStepsPerCharacter = 6;
    static constexpr std::uint64_t kStepsPerName = 12;

    /// How many steps an enumeration may spend on names that do not match
    /// before it lets its caller handle events.
    static constexpr std::uint64_t kStepsPerPause = 4096;

    /// Every step taken by the tests of names on this thread so far.
    static std::uint64_t stepsOnThisThread();

private:
    enum class Kind : std::uint8_t { Literal, Star, DosStar, DosQm, DosDot };
    struct Token {
        Kind kind;
        // The tokens from this one to the end can all match nothing at the
        // end of the name.
        bool emptyAtEnd;
        // A Literal's folded code point; how many "?" a DosQm stands for.
        std::uint32_t value;
        // The fewest characters that the tokens from here on can match.
        std::uint32_t need;
        // For a Star followed by "?"-runs each followed by a Star: the last
        // of those Stars.
        std::uint32_t chainEnd;
    };
    bool test(std::string_view name, std::uint64_t &steps) const;
    // The answer of the "*.ext" form from the name's tail alone, when its
    // bytes there are ASCII.
    std::optional<bool> testSuffix(std::string_view name) const;
    // The test of a folded and indexed name: the pattern run over the set of
    // positions where it can end so far.
    bool simulate(NameScratch &s, std::uint64_t &steps) const;
    // The positions token `t` reaches from `set`, into `next`; a star chain
    // moves `t` on to its last star.
    void advance(NameScratch &s, std::size_t &t, const std::uint64_t *set, std::uint64_t *next, std::size_t low,
                 std::uint64_t &steps) const;
    // Where a Star at `t` starts to match everything, from `from` past the
    // "?"-runs between it and the later stars of its chain.
    std::size_t skipStarChain(const NameScratch &s, std::size_t &t, std::size_t from, std::uint64_t &steps) const;

    std::vector<Token> tokens_;
    bool everything_ = false;
    bool nothing_ = false;
    // For the common "*.ext" form: the upper-cased ASCII text that a name must
    // end with (empty when the pattern has another form).
    std::string asciiSuffix_;
};

/// Orders two names the way NTFS does: their upper-cased code points compared
/// one by one; names equal that way are ordered by their bytes, so the order
/// is total. Negative, zero or positive like strcmp.
int compareNames(std::string_view a, std::string_view b);

/// Appends to `key` the name's sort key: bytes whose byte-by-byte order is the
/// order of compareNames before its tie-break (names equal but for case get
/// equal keys). Lets a long list be sorted with plain byte compares.
void appendNameKey(std::string_view name, std::string &key);

} // namespace kuaisou
