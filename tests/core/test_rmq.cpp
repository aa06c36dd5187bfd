// Range-minimum queries: the block/sparse-table answer against a linear scan
// on every range of a variety of arrays, plus hand-checked cases at the block
// boundaries.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/RangeMinimum.h"

namespace {

constexpr uint32_t kSeed = 20240611u;

// Compares rm_query with rm_query_naive on every pair (i, j), both orders.
// Reports the first few mismatches.
void expectAllRangesAgree(const std::vector<uint32_t>& values) {
    const uint32_t n = static_cast<uint32_t>(values.size());
    const auto info = rm_query_preprocess(values.data(), n);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->n, n);
    int reported = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t expected = rm_query_naive(values.data(), i, j);
            const uint32_t got = rm_query(info.get(), i, j);
            if (got != expected && reported < 5) {
                ADD_FAILURE() << "n=" << n << " range " << i << ".." << j << ": rm_query " << got
                              << " (value " << values[got] << "), naive " << expected << " (value "
                              << values[expected] << ")";
                ++reported;
            }
        }
    }
}

enum class Pattern { RandomSmall, RandomLarge, Constant, Increasing, Decreasing };

const char* patternName(Pattern p) {
    switch (p) {
        case Pattern::RandomSmall: return "random values 0..2";
        case Pattern::RandomLarge: return "random 32-bit values";
        case Pattern::Constant: return "all equal";
        case Pattern::Increasing: return "increasing";
        case Pattern::Decreasing: return "decreasing";
    }
    return "?";
}

std::vector<uint32_t> makeValues(Pattern p, uint32_t n, std::mt19937& rng) {
    std::vector<uint32_t> v(n);
    for (uint32_t k = 0; k < n; ++k) {
        switch (p) {
            case Pattern::RandomSmall: v[k] = static_cast<uint32_t>(rng() % 3u); break;
            case Pattern::RandomLarge: v[k] = static_cast<uint32_t>(rng()); break;
            case Pattern::Constant: v[k] = 7; break;
            case Pattern::Increasing: v[k] = k; break;
            case Pattern::Decreasing: v[k] = n - k; break;
        }
    }
    return v;
}

TEST(RangeMinimum, AgreesWithLinearScanOnEveryRange) {
    std::cout << "[ seed     ] " << kSeed << std::endl;
    std::mt19937 rng(kSeed);
    const uint32_t sizes[] = {1, 2, 31, 32, 33, 63, 64, 65, 100, 500};
    const Pattern patterns[] = {Pattern::RandomSmall, Pattern::RandomLarge, Pattern::Constant,
                                Pattern::Increasing, Pattern::Decreasing};
    for (Pattern p : patterns) {
        for (uint32_t n : sizes) {
            // Random patterns get several arrays per size; the fixed ones one.
            const int repeats = (p == Pattern::RandomSmall || p == Pattern::RandomLarge) ? 3 : 1;
            for (int r = 0; r < repeats; ++r) {
                SCOPED_TRACE(std::string(patternName(p)) + ", n=" + std::to_string(n) + ", seed " +
                             std::to_string(kSeed));
                expectAllRangesAgree(makeValues(p, n, rng));
            }
        }
    }
}

// In-order depth sequences of random binary trees: the input the LCA queries
// actually see (a unique minimum in every range, neighbours differ by one).
TEST(RangeMinimum, AgreesOnInorderDepthsOfRandomTrees) {
    std::mt19937 rng(kSeed + 1);
    for (uint32_t leaves : {2u, 17u, 40u, 200u}) {
        // Grow a tree by splitting random leaves; record children per node.
        std::vector<int> left{-1}, right{-1};
        std::vector<int> leafNodes{0};
        while (leafNodes.size() < leaves) {
            const size_t pick = rng() % leafNodes.size();
            const int node = leafNodes[pick];
            left[node] = static_cast<int>(left.size());
            left.push_back(-1), right.push_back(-1);
            right[node] = static_cast<int>(left.size());
            left.push_back(-1), right.push_back(-1);
            leafNodes[pick] = left[node];
            leafNodes.push_back(right[node]);
        }
        std::vector<uint32_t> depths;
        std::vector<std::pair<int, uint32_t>> stack;  // iterative in-order walk
        int cur = 0;
        uint32_t depth = 0;
        while (cur != -1 || !stack.empty()) {
            while (cur != -1) {
                stack.push_back({cur, depth});
                cur = left[cur];
                ++depth;
            }
            auto [node, d] = stack.back();
            stack.pop_back();
            depths.push_back(d);
            cur = right[node];
            depth = d + 1;
        }
        SCOPED_TRACE("tree with " + std::to_string(leaves) + " leaves, seed " + std::to_string(kSeed + 1));
        ASSERT_EQ(depths.size(), 2 * leaves - 1);
        expectAllRangesAgree(depths);
    }
}

// Hand-checked answers, for both implementations, at the block boundaries.
TEST(RangeMinimum, HandCheckedRanges) {
    struct Case {
        const char* what;
        std::vector<uint32_t> values;
        uint32_t i, j, expected;
    };
    // n = 33: positions 5..31 hold 1, position 32 holds the given value.
    auto twoBlocks = [](uint32_t last) {
        std::vector<uint32_t> v(33, 1);
        for (uint32_t k = 0; k < 5; ++k) v[k] = 0;
        v[32] = last;
        return v;
    };
    // Three blocks whose minimum sits in the middle one, with a tie to its right.
    std::vector<uint32_t> threeBlocks(96, 9);
    threeBlocks[40] = 2;
    threeBlocks[50] = 2;
    threeBlocks[95] = 2;
    const std::vector<Case> cases = {
        {"single position", {4}, 0, 0, 0},
        {"n=33, 5..32, last value smaller", twoBlocks(0), 5, 32, 32},
        {"n=33, 5..32, tie keeps the left block", twoBlocks(1), 5, 32, 5},
        {"n=33, 32..5, reversed arguments", twoBlocks(0), 32, 5, 32},
        {"n=33, 6..32, tie keeps the leftmost", twoBlocks(1), 6, 32, 6},
        {"middle block minimum, tie at 50 and 95", threeBlocks, 3, 95, 40},
        {"tie at the end of the range", threeBlocks, 41, 95, 50},
        {"right block only", threeBlocks, 51, 95, 95},
        {"equal pair", {3, 3}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t n = static_cast<uint32_t>(c.values.size());
        EXPECT_EQ(rm_query_naive(c.values.data(), c.i, c.j), c.expected);
        const auto info = rm_query_preprocess(c.values.data(), n);
        EXPECT_EQ(rm_query(info.get(), c.i, c.j), c.expected);
    }
}

// The sparse table exists only from two blocks on, with floor(log2 nb) levels.
TEST(RangeMinimum, SparseTableLevels) {
    struct Case {
        uint32_t n;
        bool hasTable;
    };
    for (const Case& c : std::vector<Case>{{1, false}, {32, false}, {33, true}, {500, true}}) {
        SCOPED_TRACE("n=" + std::to_string(c.n));
        std::vector<uint32_t> v(c.n, 0);
        const auto info = rm_query_preprocess(v.data(), c.n);
        EXPECT_EQ(!info->sparse.empty(), c.hasTable);
        EXPECT_EQ(info->values, v.data());
    }
}

}  // namespace
