#pragma once
// Reading UTF-8 that may not be valid: file names are bytes, and a name that
// is no UTF-8 must still be listed, matched and counted, never dropped.

#include <cstddef>
#include <string_view>

namespace kuaisou {

/// What decodeUtf8 gives for a byte that starts no valid sequence: the byte
/// added to this, above every code point, so that the byte stands for itself
/// and no name is confused with another.
constexpr char32_t kRawByteBase = 0x110000;

/// The code point that starts at text[i] (i < text.size()), and moves `i`
/// past it. A byte that starts no valid sequence gives kRawByteBase plus the
/// byte and moves `i` by one: a truncated sequence, a stray continuation
/// byte, and also overlong forms, surrogates and values past U+10FFFF (read
/// as characters, "\xC0\xAE" would pass for a dot and "\xC1\x81" for "A").
inline char32_t decodeUtf8(std::string_view text, std::size_t &i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const std::size_t n = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
        ++i;
        return kRawByteBase + lead;
    }
    char32_t cp = lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return kRawByteBase + lead;
        }
        cp = (cp << 6) | (cont & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kRawByteBase + lead;
    }
    i += n;
    return cp;
}

} // namespace kuaisou
