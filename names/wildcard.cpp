#include "names/wildcard.h"

#include "names/upper_case.h"
#include "names/utf8.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

namespace kuaisou {

// What the test of one name keeps, made once for each thread and reused for
// every name it tests, so that a test allocates nothing once the buffers have
// grown to the longest name.
struct NameScratch {
    std::vector<char32_t> folded;     // the name's code points, upper-cased
    std::vector<std::uint32_t> stop;  // for each position, the first one from there on that holds "." or ends the name
    std::size_t lastDot = 0;          // the position of the name's last ".", or its length when it holds none
    std::vector<std::uint64_t> rows;  // for each ASCII character, the positions that hold it: 128 rows of `words`
    std::uint32_t rowName[128] = {};  // the name a row was made for; a row of another name is empty
    std::uint32_t name = 0;           // counts the names tested
    std::size_t capacity = 0;         // the words each set below holds
    std::vector<std::uint64_t> set;   // positions where the pattern so far can end
    std::vector<std::uint64_t> next;  // the same after the next token
    std::vector<std::uint64_t> inRun; // positions of characters other than "."
    std::vector<std::uint64_t> ends;  // positions of "." and the end of the name
    std::vector<std::uint64_t> fit;   // for a run of "?": the positions it moves on by its count
    std::vector<std::uint64_t> spare;
    // Level k: the positions followed by 2^k characters other than ".", made
    // as far as a run of "?" of this name has needed.
    std::vector<std::uint64_t> spans;
    std::size_t spanLevels = 0;

    std::size_t words() const { return folded.size() / 64 + 1; }
    /// The positions that hold the ASCII character `c`, or null when none does.
    const std::uint64_t *row(char32_t c) const { return c < 0x80 && rowName[c] == name ? &rows[c * words()] : nullptr; }
};

namespace {

thread_local NameScratch scratch;
thread_local std::uint64_t stepsTaken = 0;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The lowest position in the set, or kNone.
std::size_t lowest(const std::uint64_t *set, std::size_t words) {
    for (std::size_t w = 0; w < words; ++w)
        if (set[w] != 0)
            return w * 64 + static_cast<std::size_t>(std::countr_zero(set[w]));
    return kNone;
}

// The lowest position in the set above `after`, or kNone.
std::size_t lowestAbove(const std::uint64_t *set, std::size_t words, std::size_t after) {
    std::size_t w = (after + 1) / 64;
    if (w >= words)
        return kNone;
    std::uint64_t bits = set[w] & (~std::uint64_t{0} << ((after + 1) % 64));
    while (bits == 0) {
        if (++w == words)
            return kNone;
        bits = set[w];
    }
    return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}

bool has(const std::uint64_t *set, std::size_t position) {
    return (set[position / 64] >> (position % 64)) & 1;
}

void add(std::uint64_t *set, std::size_t position) {
    set[position / 64] |= std::uint64_t{1} << (position % 64);
}

// Adds the positions from `first` to `last`, both included.
void addRange(std::uint64_t *set, std::size_t first, std::size_t last) {
    const std::size_t a = first / 64, b = last / 64;
    const std::uint64_t fromFirst = ~std::uint64_t{0} << (first % 64);
    const std::uint64_t toLast = ~std::uint64_t{0} >> (63 - last % 64);
    if (a == b) {
        set[a] |= fromFirst & toLast;
        return;
    }
    set[a] |= fromFirst;
    for (std::size_t w = a + 1; w < b; ++w)
        set[w] = ~std::uint64_t{0};
    set[b] |= toLast;
}

// `to` = `from` with every position moved up by `by`.
void shiftUp(std::uint64_t *to, const std::uint64_t *from, std::size_t by, std::size_t words) {
    const std::size_t whole = by / 64, bits = by % 64;
    for (std::size_t w = words; w-- > 0;) {
        std::uint64_t value = 0;
        if (w >= whole) {
            value = from[w - whole] << bits;
            if (bits != 0 && w > whole)
                value |= from[w - whole - 1] >> (64 - bits);
        }
        to[w] = value;
    }
}

// `to` = `from` with every position moved down by `by`; those below 0 drop.
void shiftDown(std::uint64_t *to, const std::uint64_t *from, std::size_t by, std::size_t words) {
    const std::size_t whole = by / 64, bits = by % 64;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t value = 0;
        if (w + whole < words) {
            value = from[w + whole] >> bits;
            if (bits != 0 && w + whole + 1 < words)
                value |= from[w + whole + 1] << (64 - bits);
        }
        to[w] = value;
    }
}

// Calls `f` with every position in the set, lowest first.
template <typename F> void forEach(const std::uint64_t *set, std::size_t words, F f) {
    for (std::size_t w = 0; w < words; ++w)
        for (std::uint64_t bits = set[w]; bits != 0; bits &= bits - 1)
            f(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
}

// The positions a run of `count` "?" reaches from those in `set`: each "?"
// takes a character other than a dot, or nothing before a dot or at the end,
// so from position i the run ends at i + count, or at the first dot or the
// end if that comes sooner. Done on whole words: a few passes over the set
// for each bit of the count.
void moveOverRun(NameScratch &s, const std::uint64_t *set, std::uint64_t *next, std::size_t count, std::size_t n,
                 std::size_t words) {
    std::uint64_t *fit = s.fit.data(), *spare = s.spare.data();
    // The positions followed by `count` characters other than ".": those
    // followed by 2^k such, for each bit k of the count, shifted into place.
    std::fill(fit, fit + words, count > n ? 0 : ~std::uint64_t{0});
    for (std::size_t k = 0, done = 0; count <= n && (count >> k) != 0; ++k) {
        for (; s.spanLevels <= k; ++s.spanLevels) {
            if (s.spans.size() < (s.spanLevels + 1) * words)
                s.spans.resize((s.spanLevels + 1) * words);
            std::uint64_t *level = &s.spans[s.spanLevels * words];
            if (s.spanLevels == 0) {
                std::copy(s.inRun.begin(), s.inRun.begin() + static_cast<std::ptrdiff_t>(words), level);
            } else {
                const std::uint64_t *below = level - words;
                shiftDown(level, below, std::size_t{1} << (s.spanLevels - 1), words);
                for (std::size_t w = 0; w < words; ++w)
                    level[w] &= below[w];
            }
        }
        if (((count >> k) & 1) == 0)
            continue;
        shiftDown(spare, &s.spans[k * words], done, words);
        for (std::size_t w = 0; w < words; ++w)
            fit[w] &= spare[w];
        done += std::size_t{1} << k;
    }
    // Those move on by the count...
    for (std::size_t w = 0; w < words; ++w)
        spare[w] = set[w] & fit[w];
    shiftUp(next, spare, count > n ? 0 : count, words);
    // ...the others stop at the first dot or end from where they are: added
    // to the run of characters they stand in, each carries into that run's end.
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t stopping = set[w] & ~fit[w];
        const std::uint64_t inside = stopping & s.inRun[w];
        const std::uint64_t partial = s.inRun[w] + inside;
        const std::uint64_t sum = partial + carry;
        const std::uint64_t carries = sum ^ s.inRun[w] ^ inside;
        carry = (partial < s.inRun[w] || sum < partial) ? 1 : 0;
        next[w] |= (carries | stopping) & s.ends[w];
    }
}

// The name's code points, upper-cased, into `s.folded`.
void foldName(NameScratch &s, std::string_view name) {
    s.folded.clear();
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x80) {
            s.folded.push_back((byte >= 'a' && byte <= 'z') ? byte - 32 : byte);
            ++i;
        } else {
            s.folded.push_back(upperCase(decodeUtf8(name, i)));
        }
    }
}

// What the simulation reads of the folded name: for each ASCII character the
// positions that hold it, where each run of characters other than "." lies
// (for the runs of "?"), the next stop and the last dot.
void indexName(NameScratch &s) {
    const std::size_t n = s.folded.size(), words = s.words();
    if (++s.name == 0) {
        std::fill(std::begin(s.rowName), std::end(s.rowName), 0);
        s.name = 1;
    }
    if (s.capacity < words) {
        s.capacity = words;
        s.rows.resize(128 * words);
        for (auto *buffer : {&s.set, &s.next, &s.inRun, &s.ends, &s.fit, &s.spare})
            buffer->resize(words);
    }
    s.stop.resize(n + 1);
    s.stop[n] = static_cast<std::uint32_t>(n);
    s.lastDot = n;
    for (std::size_t i = n; i-- > 0;) {
        const char32_t c = s.folded[i];
        s.stop[i] = c == '.' ? static_cast<std::uint32_t>(i) : s.stop[i + 1];
        if (c == '.' && s.lastDot == n)
            s.lastDot = i;
        if (c < 0x80) {
            std::uint64_t *row = &s.rows[c * words];
            if (s.rowName[c] != s.name) {
                std::fill(row, row + words, 0);
                s.rowName[c] = s.name;
            }
            add(row, i);
        }
    }
    const std::uint64_t *dots = s.row('.');
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t inName = w < n / 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (n % 64)) - 1;
        s.inRun[w] = w > n / 64 ? 0 : inName & ~(dots ? dots[w] : 0);
        s.ends[w] = dots ? dots[w] : 0;
    }
    add(s.ends.data(), n);
    s.spanLevels = 0;
}

// `next` = the positions of `set` that hold the character of `holds`, each
// moved on by one.
void moveOverCharacter(const std::uint64_t *set, const std::uint64_t *holds, std::uint64_t *next, std::size_t words) {
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint64_t bits = set[w] & holds[w];
        next[w] = bits << 1 | carry;
        carry = bits >> 63;
    }
}

} // namespace

WildcardPattern::WildcardPattern(std::string_view pattern) {
    // Trailing spaces and dots carry no meaning, except that a "*." ending asks
    // for names without an extension.
    while (!pattern.empty() && pattern.back() == ' ')
        pattern.remove_suffix(1);
    const bool noExtension = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == "*.";
    if (!noExtension)
        while (!pattern.empty() && (pattern.back() == ' ' || pattern.back() == '.'))
            pattern.remove_suffix(1);
    if (pattern.empty()) {
        nothing_ = true;
        return;
    }
    if (pattern == "*" || pattern == "*.*") {
        everything_ = true;
        return;
    }
    // The same translation the Windows API makes before matching: "?" only
    // stretches to the next dot, "*." means up to the last dot, and a dot
    // before a wildcard may also match the end of the name.
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '?') {
            // A run of "?" is one token that counts them: a name is tested in
            // steps of the name's length, however long the run.
            if (!tokens_.empty() && tokens_.back().kind == Kind::DosQm) {
                if (tokens_.back().value != UINT32_MAX)
                    ++tokens_.back().value;
            } else {
                tokens_.push_back({Kind::DosQm, false, 1, 0, 0});
            }
            ++i;
        } else if (c == '*') {
            // "**" matches what "*" does; one star of a run is enough.
            const Kind kind = next == '.' ? Kind::DosStar : Kind::Star;
            if (kind != Kind::Star || tokens_.empty() || tokens_.back().kind != Kind::Star)
                tokens_.push_back({kind, false, 0, 0, 0});
            ++i;
        } else if (c == '.' && (next == '?' || next == '*' || next == '\0')) {
            tokens_.push_back({Kind::DosDot, false, 0, 0, 0});
            ++i;
        } else {
            tokens_.push_back(
                {Kind::Literal, false, static_cast<std::uint32_t>(upperCase(decodeUtf8(pattern, i))), 0, 0});
        }
    }
    // From the end: what each tail of the pattern needs of a name.
    bool emptyAtEnd = true;
    std::uint32_t need = 0;
    for (std::size_t t = tokens_.size(); t-- > 0;) {
        Token &token = tokens_[t];
        // At the end of the name every token but a literal can match nothing;
        // anywhere else a dot before a wildcard needs its dot.
        emptyAtEnd = emptyAtEnd && token.kind != Kind::Literal;
        const bool consumes = token.kind == Kind::Literal || token.kind == Kind::DosDot;
        need = emptyAtEnd ? 0 : need + (consumes && need != UINT32_MAX ? 1 : 0);
        token.emptyAtEnd = emptyAtEnd;
        token.need = need;
        const bool chained = token.kind == Kind::Star && t + 2 < tokens_.size() && tokens_[t + 1].kind == Kind::DosQm &&
                             tokens_[t + 2].kind == Kind::Star;
        token.chainEnd = chained ? tokens_[t + 2].chainEnd : static_cast<std::uint32_t>(t);
    }
    const bool suffixForm = tokens_.size() >= 2 && tokens_[0].kind == Kind::DosStar &&
                            tokens_[1].kind == Kind::Literal && tokens_[1].value == '.' &&
                            std::all_of(tokens_.begin() + 1, tokens_.end(),
                                        [](const Token &t) { return t.kind == Kind::Literal && t.value < 0x80; });
    if (suffixForm)
        for (auto t = tokens_.begin() + 1; t != tokens_.end(); ++t)
            asciiSuffix_ += static_cast<char>(t->value);
}

bool WildcardPattern::matches(std::string_view name) const {
    std::uint64_t steps = 0;
    return matches(name, steps);
}

std::uint64_t WildcardPattern::stepsOnThisThread() {
    return stepsTaken;
}

bool WildcardPattern::matches(std::string_view name, std::uint64_t &steps) const {
    const std::uint64_t before = steps;
    const bool matched = test(name, steps);
    stepsTaken += steps - before;
    return matched;
}

bool WildcardPattern::test(std::string_view name, std::uint64_t &steps) const {
    ++steps;
    if (everything_)
        return true;
    // Every character takes at least one byte: a name of fewer bytes than the
    // characters the pattern needs cannot match.
    if (nothing_ || name.empty() || name.size() < tokens_.front().need)
        return false;
    if (const std::optional<bool> decided = testSuffix(name))
        return *decided;
    NameScratch &s = scratch;
    foldName(s, name);
    if (s.folded.size() < tokens_.front().need)
        return false;
    indexName(s);
    return simulate(s, steps);
}

std::optional<bool> WildcardPattern::testSuffix(std::string_view name) const {
    if (asciiSuffix_.empty())
        return std::nullopt;
    if (asciiSuffix_.size() > name.size())
        return false;
    // "*" up to the last dot, then a literal tail that begins with the dot:
    // the name matches exactly when it ends with that tail. Names with other
    // than ASCII bytes in the tail take the general way.
    const std::string_view tail = name.substr(name.size() - asciiSuffix_.size());
    bool ascii = true, equal = true;
    for (std::size_t k = 0; k < tail.size(); ++k) {
        const auto c = static_cast<unsigned char>(tail[k]);
        ascii = ascii && c < 0x80;
        equal = equal && static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c) == asciiSuffix_[k];
    }
    if (ascii)
        return equal;
    return std::nullopt;
}

bool WildcardPattern::simulate(NameScratch &s, std::uint64_t &steps) const {
    // The pattern is run one token at a time over the set of positions where
    // the tokens before it can end. The set is bounded by the name; each token
    // that needs a character moves the set's lowest position on, and the
    // tokens between two of those are few, so the steps are bounded by the
    // name's length, not the pattern's.
    const std::size_t n = s.folded.size(), words = n / 64 + 1;
    std::uint64_t *set = s.set.data(), *next = s.next.data();
    std::fill(set, set + words, 0);
    add(set, 0);
    std::size_t low = 0;
    for (std::size_t t = 0;; ++t) {
        ++steps;
        if (t == tokens_.size())
            return has(set, n);
        const Token &token = tokens_[t];
        // What is left of the pattern can match nothing here, or needs more
        // characters than are left after the lowest position.
        if (token.emptyAtEnd && has(set, n))
            return true;
        if (low + token.need > n)
            return false;
        std::fill(next, next + words, 0);
        advance(s, t, set, next, low, steps);
        std::swap(set, next);
        low = lowest(set, words);
        if (low == kNone)
            return false;
    }
}

void WildcardPattern::advance(NameScratch &s, std::size_t &t, const std::uint64_t *set, std::uint64_t *next,
                              std::size_t low, std::uint64_t &steps) const {
    const std::size_t n = s.folded.size(), words = n / 64 + 1;
    const Token &token = tokens_[t];
    switch (token.kind) {
    case Kind::Literal:
        if (token.value >= 0x80) {
            forEach(set, words, [&](std::size_t i) {
                if (i < n && s.folded[i] == token.value)
                    add(next, i + 1);
            });
        } else if (const std::uint64_t *holds = s.row(token.value)) {
            moveOverCharacter(set, holds, next, words);
        }
        break;
    case Kind::DosDot:
        // A dot. It may also match nothing at the end of the name, but then
        // so must every token after it, and the test has ended before.
        if (const std::uint64_t *dots = s.row('.'))
            moveOverCharacter(set, dots, next, words);
        break;
    case Kind::DosQm:
        moveOverRun(s, set, next, token.value, n, words);
        break;
    case Kind::DosStar:
        // May run over earlier dots, never over the last one.
        if (low <= s.lastDot) {
            addRange(next, low, s.lastDot);
            if (const std::size_t after = lowestAbove(set, words, s.lastDot); after != kNone)
                addRange(next, after, n);
        } else {
            addRange(next, low, n);
        }
        break;
    case Kind::Star:
        addRange(next, skipStarChain(s, t, low, steps), n);
        break;
    }
}

std::size_t WildcardPattern::skipStarChain(const NameScratch &s, std::size_t &t, std::size_t from,
                                           std::uint64_t &steps) const {
    // Everything from the lowest position on. A "?"-run between two stars
    // only moves that position on, up to the first dot: a position at a dot
    // or at the end stays, and so does every later run of such a chain.
    while (t + 2 < tokens_.size() && tokens_[t + 1].kind == Kind::DosQm && tokens_[t + 2].kind == Kind::Star) {
        const std::size_t moved = std::min<std::size_t>(from + tokens_[t + 1].value, s.stop[from]);
        if (moved == from) {
            t = tokens_[t].chainEnd;
            break;
        }
        from = moved;
        t += 2;
        ++steps;
    }
    return from;
}

void appendNameKey(std::string_view name, std::string &key) {
    for (std::size_t i = 0; i < name.size();) {
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            // A run of ASCII: upper-cased in place, in one go.
            std::size_t end = i;
            while (end < name.size() && static_cast<unsigned char>(name[end]) < 0x80)
                ++end;
            const std::size_t at = key.size();
            key.append(name, i, end - i);
            for (std::size_t k = at; k < key.size(); ++k)
                if (key[k] >= 'a' && key[k] <= 'z')
                    key[k] = static_cast<char>(key[k] - 32);
            i = end;
            continue;
        }
        const char32_t cp = upperCase(decodeUtf8(name, i));
        // UTF-8 keeps the order of code points, byte by byte. A byte that is
        // no UTF-8 becomes 0xF8 and itself: above every lead byte of UTF-8,
        // and ordered by its value like the raw byte it stands for.
        if (cp >= kRawByteBase) {
            key += '\xF8';
            key += static_cast<char>(cp - kRawByteBase);
        } else if (cp < 0x80) { // "\u0131" and "\u017F" upper-case to "I" and "S"
            key += static_cast<char>(cp);
        } else if (cp < 0x800) {
            key += static_cast<char>(0xC0 | (cp >> 6));
            key += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            key += static_cast<char>(0xE0 | (cp >> 12));
            key += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            key += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            key += static_cast<char>(0xF0 | (cp >> 18));
            key += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            key += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            key += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

int compareNames(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = upperCase(decodeUtf8(a, i));
        const char32_t y = upperCase(decodeUtf8(b, j));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

} // namespace kuaisou
