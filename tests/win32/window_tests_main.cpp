// The Windows window suite's main: GoogleTest's own, but for how it ends
// (tests/support/test_program_end.h).

#include "tests/support/test_program_end.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return kuaisou::testing::endTestProgram(RUN_ALL_TESTS());
}
