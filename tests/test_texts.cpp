#include "search/texts.h"

#include <gtest/gtest.h>

using namespace kuaisou;

TEST(SizeText, GroupsDigits) {
    EXPECT_EQ(sizeText(std::int64_t{0}, ","), "");
    EXPECT_EQ(sizeText(std::int64_t{999}, ","), "999");
    EXPECT_EQ(sizeText(std::int64_t{1000}, ","), "1,000");
    EXPECT_EQ(sizeText(std::int64_t{1234567}, ","), "1,234,567");
}
