#include "platform/wildcard.h"

#include "platform/utf8.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>

namespace kuaisou {

namespace {

locale_t utf8Locale() {
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

char32_t upper(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    if (c >= kRawByteBase)
        return c;
    if (const locale_t l = utf8Locale())
        return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
    return c;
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
            tokens_.push_back({Kind::DosQm, 0});
            ++i;
        } else if (c == '*') {
            // "**" matches what "*" does; one star of a run is enough.
            const Kind kind = next == '.' ? Kind::DosStar : Kind::Star;
            if (kind != Kind::Star || tokens_.empty() || tokens_.back().kind != Kind::Star)
                tokens_.push_back({kind, 0});
            ++i;
        } else if (c == '.' && (next == '?' || next == '*' || next == '\0')) {
            tokens_.push_back({Kind::DosDot, 0});
            ++i;
        } else {
            tokens_.push_back({Kind::Literal, upper(decodeUtf8(pattern, i))});
        }
    }
    literals_ = static_cast<std::size_t>(
        std::count_if(tokens_.begin(), tokens_.end(), [](const Token &t) { return t.kind == Kind::Literal; }));
    const bool suffixForm = tokens_.size() >= 2 && tokens_[0].kind == Kind::DosStar && tokens_[1].ch == '.' &&
                            std::all_of(tokens_.begin() + 1, tokens_.end(),
                                        [](const Token &t) { return t.kind == Kind::Literal && t.ch < 0x80; });
    if (suffixForm)
        for (auto t = tokens_.begin() + 1; t != tokens_.end(); ++t)
            asciiSuffix_ += static_cast<char>(t->ch);
}

bool WildcardPattern::matches(std::string_view name) const {
    if (everything_)
        return true;
    if (nothing_ || name.empty() || name.size() < literals_)
        return false;
    if (!asciiSuffix_.empty() && asciiSuffix_.size() <= name.size()) {
        // "*" up to the last dot, then a literal tail that begins with the
        // dot: the name matches exactly when it ends with that tail. Names
        // with other than ASCII bytes in the tail take the general way.
        const std::string_view tail = name.substr(name.size() - asciiSuffix_.size());
        bool ascii = true, equal = true;
        for (std::size_t k = 0; k < tail.size(); ++k) {
            const auto c = static_cast<unsigned char>(tail[k]);
            ascii = ascii && c < 0x80;
            equal = equal && static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c) == asciiSuffix_[k];
        }
        if (ascii)
            return equal;
    } else if (!asciiSuffix_.empty()) {
        return false;
    }

    // Simulates the pattern as a set of positions, one name character at a
    // time. A position is in the set once: `seen` holds the step that added it.
    const std::size_t count = tokens_.size();
    std::vector<std::uint32_t> seen(count + 1, 0);
    std::vector<std::uint32_t> current, next;
    std::uint32_t step = 1;
    const std::size_t lastDot = name.rfind('.');

    // Adds position `p` and every position reachable from it without
    // consuming a character, given the character `c` at the name position
    // (0 at the end of the name).
    auto close = [&](std::vector<std::uint32_t> &set, std::size_t p, char32_t c, bool atEnd) {
        while (p <= count && seen[p] != step) {
            seen[p] = step;
            set.push_back(static_cast<std::uint32_t>(p));
            if (p == count)
                return;
            const Kind kind = tokens_[p].kind;
            const bool skips = kind == Kind::Star || kind == Kind::DosStar ||
                               (kind == Kind::DosQm && (atEnd || c == '.')) || (kind == Kind::DosDot && atEnd);
            if (!skips)
                return;
            ++p;
        }
    };

    std::size_t i = 0;
    char32_t c = decodeUtf8(name, i);
    std::size_t position = 0;
    close(current, 0, c, false);
    while (true) {
        const bool atEnd = position >= name.size();
        if (atEnd)
            return std::find(current.begin(), current.end(), count) != current.end();
        std::size_t after = i;
        const char32_t following = after < name.size() ? decodeUtf8(name, after) : 0;
        const bool followingIsEnd = i >= name.size();
        ++step;
        next.clear();
        const char32_t folded = upper(c);
        for (const std::uint32_t p : current) {
            if (p == count)
                continue;
            const Token &t = tokens_[p];
            std::size_t target = count + 1;
            switch (t.kind) {
            case Kind::Literal:
                if (t.ch == folded)
                    target = p + 1;
                break;
            case Kind::Star:
                target = p;
                break;
            case Kind::DosStar:
                // May run over earlier dots, never over the last one.
                if (!(c == '.' && position == lastDot))
                    target = p;
                break;
            case Kind::DosQm:
                if (c != '.')
                    target = p + 1;
                break;
            case Kind::DosDot:
                if (c == '.')
                    target = p + 1;
                break;
            }
            if (target <= count)
                close(next, target, following, followingIsEnd);
        }
        if (next.empty())
            return false;
        // A "*" in the set stays there to the end of the name, and every way
        // to the end from a position before it passes through it: the
        // positions before the last such "*" add nothing. Dropping them keeps
        // the set small however many stars the pattern holds.
        std::uint32_t lastStar = 0;
        for (const std::uint32_t p : next)
            if (p < count && tokens_[p].kind == Kind::Star && p > lastStar)
                lastStar = p;
        if (lastStar > 0)
            std::erase_if(next, [lastStar](std::uint32_t p) { return p < lastStar; });
        current.swap(next);
        position = i;
        i = after;
        c = following;
    }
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
        const char32_t cp = upper(decodeUtf8(name, i));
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
        const char32_t x = upper(decodeUtf8(a, i));
        const char32_t y = upper(decodeUtf8(b, j));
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
