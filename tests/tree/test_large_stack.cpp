// The worker stack: results and exceptions come back to the caller, and a
// recursion that runs off the end of the stack ends the process with a
// message instead of a crash.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tree/Globals.h"
#include "tree/LargeStack.h"

namespace {

// Recurses depth levels with a frame the optimiser cannot drop.
int deep(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth == 0) return frame[0];
    return deep(depth - 1) + frame[0];
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

TEST(LargeStack, ResultAndErrorsReachTheCaller) {
    EXPECT_EQ(runWithLargeStack([] { return 42; }, 8 * kMiB, 8 * kMiB), 42);
    EXPECT_EQ(reservedStackBytes() > 0, true) << "the suite itself runs on a large stack";
    try {
        runWithLargeStack([]() -> int { fatalError("inside"); }, 8 * kMiB, 8 * kMiB);
        ADD_FAILURE() << "no exception";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "inside");
    }
    EXPECT_EQ(runWithLargeStack([] { return static_cast<int>(reservedStackBytes() / kMiB); }, 8 * kMiB, 8 * kMiB), 8);
}

TEST(LargeStack, RequestBelowTheSmallestFailsAtOnce) {
    try {
        runWithLargeStack([] { return 0; }, std::size_t(1) << 62, std::size_t(1) << 61);
        ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot reserve a stack of "), std::string::npos) << e.what();
    }
}

TEST(LargeStack, RunningOffTheEndIsAnError) {
    EXPECT_EXIT(runWithLargeStack([] { return deep(1 << 20); }, 8 * kMiB, 8 * kMiB), ::testing::ExitedWithCode(1),
                "^ERROR: a tree is too deep for the stack of 8 MiB that the memory limit allows");
}

}  // namespace
