// Twips and pixels as every window converts them: 1,440 twips to the inch,
// rounded to the nearest whole pixel.

#include "app/form_design.h"

#include <gtest/gtest.h>

using namespace kuaisou;

TEST(Twips, BecomeTheNearestWholePixelAndComeBack) {
    const struct {
        float twips;
        double dotsPerInch;
        int pixels;
    } cases[] = {
        {4680, 96, 312},  {15, 96, 1},      {7, 96, 0},       {8, 96, 1}, // 15 twips to a pixel at 96 DPI
        {7.5f, 96, 1},    {-7.5f, 96, -1},  {22.5f, 96, 2},               // halves away from zero
        {1320, 120, 110}, {2100, 144, 210}, {4575, 192, 610},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.twips << " twips at " << c.dotsPerInch);
        EXPECT_EQ(pixelsOf(c.twips, c.dotsPerInch), c.pixels);
    }
    EXPECT_EQ(twipsOf(312, 96), 4680.0f);
    EXPECT_EQ(twipsOf(1, 144), 10.0f);
    EXPECT_EQ(twipsOf(-3, 96), -45.0f);
}
