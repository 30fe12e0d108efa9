#pragma once
// Name matching and ordering as a Windows file system does them, for the
// backends that have to emulate it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kuaisou {

/// A file-name pattern under the Windows wildcard rules: case-insensitive;
/// "*" any run of characters; "?" one character, or none at the end of the
/// name or before a "."; "*.*" every name; "*." names without an extension;
/// trailing dots and spaces ignored; no short (8.3) names.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);

    bool matches(std::string_view name) const;

    /// True when every name matches, so callers can skip the test.
    bool matchesEverything() const { return everything_; }

private:
    enum class Kind : std::uint8_t { Literal, Star, DosStar, DosQm, DosDot };
    struct Token {
        Kind kind;
        char32_t ch; // folded code point, for Literal
    };
    std::vector<Token> tokens_;
    bool everything_ = false;
    bool nothing_ = false;
    // For the common "*.ext" form: the upper-cased ASCII text that a name must
    // end with (empty when the pattern has another form).
    std::string asciiSuffix_;
    // Each literal takes one character of at least one byte: a shorter name
    // cannot match, however many wildcards the pattern holds.
    std::size_t literals_ = 0;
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
