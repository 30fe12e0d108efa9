#pragma once
// Upper-casing of single code points, the same on every platform: the
// backends that order and match names the Windows way need one answer for a
// character wherever they run, whatever locale the process has.

namespace kuaisou {

/// The upper-case form of a code point under Unicode's simple (one to one)
/// mappings, the answers of the C library's towupper in the C.UTF-8 locale
/// (glibc 2.36, Unicode 14). Anything that has none, or is no code point,
/// comes back as it is.
char32_t upperCaseBeyondAscii(char32_t c);

/// As above; ASCII, the most common case by far, without a call.
inline char32_t upperCase(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    return upperCaseBeyondAscii(c);
}

} // namespace kuaisou
