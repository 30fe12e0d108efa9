// The upper-casing that orders and matches names, held to the C library's
// answers in the C.UTF-8 locale, the ones it was made to give.

#include "names/upper_case.h"
#include "names/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <locale.h>
#include <string>

using namespace kuaisou;

namespace {

std::string hex(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

TEST(UpperCase, AgreesWithTheCLibraryOnEveryCodePoint) {
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(utf8, static_cast<locale_t>(nullptr)) << "no C.UTF-8 locale";
    int differences = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const auto expected = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
        if (upperCase(c) != expected && ++differences <= 20)
            ADD_FAILURE() << hex(c) << " upper-cases to " << hex(upperCase(c)) << ", the C library says "
                          << hex(expected);
    }
    EXPECT_EQ(differences, 0);
    freelocale(utf8);
    // The bytes that are no UTF-8 stand for themselves.
    for (char32_t c = kRawByteBase; c < kRawByteBase + 0x100; ++c)
        EXPECT_EQ(upperCase(c), c) << hex(c);
}

} // namespace
