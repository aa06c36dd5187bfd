// Bounds that let the per-position rooting skip regions a rooting cannot
// improve.
//
// The regions of one gene tree and pruned subtree form a binary tree (the
// relevant rest tree), stored in pre-order, so every region's subtree is a
// contiguous range of indices.  A rooting's cost at region x splits, for any
// ancestor y of x, into y's context and a part from below y:
//     T(x) = A(y) + B(y) * (depth(x) - depth(y)) + inner_y(x),
// where A(y) is the cost at y without its own point term and B(y) the loss
// slope that counter 3 on the path down to y gives every level below it.
// The pass keeps, per region y, a lower bound of
//     min over x strictly below y of  T(x) - best(x) - A(y) - B(y) * levels
// as it was when y's subtree was last looked at.  Changes of A(y) and B(y)
// are read exactly from the current context, so only the changes of the
// counters strictly below y have to be bounded: each region's counter
// changes since the last pass give at most some decrease of the costs in its
// subtree, and these decreases are summed on every region above it.  When the bound
// says no region below y drops under its best, the pass skips y's subtree:
// a region keeps its best unless a rooting is strictly cheaper there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace engine {

// Far below any reachable bound and safe to add a few costs to: a region
// whose subtree has not been looked at yet.
inline constexpr std::int64_t unknownBound = std::numeric_limits<std::int64_t>::min() / 4;
inline constexpr std::int64_t noBound = std::numeric_limits<std::int64_t>::max() / 4;

// The smallest of slope * level over the levels 1..height (height >= 1).
inline std::int64_t lowestSlopeTerm(std::int64_t slope, std::int32_t height) {
    return slope >= 0 ? slope : slope * height;
}

// The largest decrease of the costs in a region's subtree that changes of
// its own counters give, in model units: a and b the units of one
// duplication and one loss; dupStep, first, counter3, counter1 the changes.
// dupStep and first move the whole subtree, counter 3 moves level l below
// the region (l = 0 at the region) by (l + 1), counter 1 the region only.
inline std::int64_t largestDecrease(std::int64_t a, std::int64_t b, std::int32_t height, std::int64_t dupStep,
                                    std::int64_t first, std::int64_t counter3, std::int64_t counter1) {
    const std::int64_t flat = a * dupStep + b * first;
    std::int64_t low = flat + b * (counter3 + counter1);
    if (height >= 1) low = std::min({low, flat + 2 * b * counter3, flat + b * counter3 * (height + 1)});
    return low < 0 ? -low : 0;
}

}  // namespace engine
