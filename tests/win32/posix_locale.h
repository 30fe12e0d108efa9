#pragma once
// What platform/wildcard.cpp takes from the POSIX C library and the Windows
// one lacks: a locale handle and towupper_l. The one locale it asks for
// (C.UTF-8, for upper-casing) is answered by the system's own upper-casing,
// LCMapStringEx under the invariant locale. Windows' wint_t holds 16 bits, so
// only the Basic Multilingual Plane reaches it.

#include <windows.h>

#include <cwctype>
#include <locale.h>

using locale_t = void *;

#ifndef LC_CTYPE_MASK
#define LC_CTYPE_MASK 1
#endif

inline locale_t newlocale(int, const char *, locale_t) {
    static int invariant;
    return &invariant;
}

inline wint_t towupper_l(wint_t c, locale_t) {
    const wchar_t in = static_cast<wchar_t>(c);
    wchar_t out = in;
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1)
        return c;
    return static_cast<wint_t>(out);
}
