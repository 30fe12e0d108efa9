// The core suite's main: GoogleTest's own, except that the suite's program
// is also the share helper of the workers' services that it tests
// (makeWorkerFileServices, docs/decisions.md, D22), as the program is, and
// that it ends as tests/support/test_program_end.h says.

#include "platform/file_services.h"
#include "tests/support/test_program_end.h"

#include <gtest/gtest.h>

#include <optional>

int main(int argc, char **argv) {
    if (const std::optional<int> status = kuaisou::runPlatformHelper(argc, argv))
        return *status;
    ::testing::InitGoogleTest(&argc, argv);
    return kuaisou::testing::endTestProgram(RUN_ALL_TESTS());
}
