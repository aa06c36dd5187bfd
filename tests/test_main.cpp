// Test entry point: runs the suite on a thread with a large stack, as the
// program does, so deep-tree cases exercise the real recursion depth.
#include <gtest/gtest.h>

#include "tree/LargeStack.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the test binary instead of forking a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return runWithLargeStack([] { return RUN_ALL_TESTS(); });
}
