// What the per-position rooting of one unrooted gene tree keeps between its
// steps (see RegionWalk.h), held by the workspace of the evaluation so that
// evaluations in distinct workspaces share nothing they write.  Plain data,
// grown once and reused by every gene tree of every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/RelevantTree.h"
#include "engine/RootingWalk.h"

namespace engine {

struct RootingScratch {
    struct Region {  // what the pass over the regions reads and writes
        std::int32_t parent;    // region of the relevant parent, -1 at the top
        std::int32_t first;     // counter 2 - counter 6 (6 with 5 carried in)
        std::int32_t counter1;  //
        std::int32_t counter3;  // with 4 and 5 carried in
        std::int32_t dupStep;   // duplication change into the region from its parent's (border counters)
        std::int32_t dup, accFirst, accThree, accStep2;  // pass scratch: sums down from the top
        std::int64_t best;      // cost in model units of the region's cheapest rooting so far
    };
    struct RegionLinks {
        std::int32_t sibling;      // region of the relevant sibling, -1 at the top
        std::int32_t children[2];  // regions on the child-0 and child-1 sides, -1 for none
        bool side1;                // lies on the parent's child-1 side
        std::int32_t bestDup;      // duplications of the region's cheapest rooting so far
        std::int32_t bestLoss;     // and its losses
        std::uint32_t bestAt;      // and its place in walk order (0 the starting rooting)
    };
    struct RegionBound {  // what the pruned pass keeps of a region (see RegionBounds.h)
        std::int64_t context;   // A: the cost at the region without counter 1, in model units
        std::int64_t slope;     // B: loss units per level below the region, from counter 3 down to it
        std::int64_t minBelow;  // bound below the region, relative to its context, when last computed
        std::int32_t height;    // levels of regions below it
    };
    struct RegionSeen {  // a region's counters as the bounds last took them into account
        std::int32_t dupStep, first, counter3, counter1;
        bool touched;  // changed since, listed in touchedRegions
    };
    struct PendingCarry {  // counters 4 and 5 of a region not yet carried up its path
        std::int32_t four = 0, five = 0;
        bool listed = false;
    };
    // One unit of a term at a region: (region << 3) | kind, the kind a loss
    // counter 1..6 or a raise or lowering of the duplication step.
    using TermOp = std::uint32_t;

    // ---- the regions of the gene tree and pruned subtree -------------------
    std::vector<Region> regions;
    std::vector<RegionLinks> regionLinks;
    std::vector<RegionBound> regionBounds;
    // By region, for the walks up the regions: the parent's and the
    // sibling's regions (-1 at the top).
    std::vector<std::int32_t> regionParent, regionSibling;
    std::vector<std::int64_t> regionDebt;  // by region: the decreases allowed below it since its bound was computed
    std::vector<RegionSeen> regionSeen;
    BoundedList<std::int32_t> touchedRegions;  // each region listed once
    std::vector<PendingCarry> pendingCarry;
    BoundedList<std::int32_t> pendingCarries;  // each region listed once
    std::vector<std::int32_t> regionNodes;     // relevant rest nodes by in-order number, parents first
    std::vector<std::int32_t> regionIndex;     // by in-order number: region of a relevant node, -1 off the rest side
    std::vector<std::int32_t> stack;           // scratch of the region build
    std::vector<RootingCount> walkCounts;      // whole-tree counts of the rootings, in walk order (pruned passes)
    std::vector<std::uint32_t> edgesBelow;     // by flat node: the edges below it in the current rooting
    // By walk depth, then region: the regions still open there (their
    // cheapest rootings may lie further on), in pre-order, and by walk
    // depth their number.
    std::vector<std::int32_t> levelOpen;
    std::vector<std::size_t> levelOpenCount;
    std::vector<std::int32_t> regionEnd;  // by region: the first region after its subtree, in pre-order

    // ---- the gene tree's secondary mappings, by 3 * flat node + slot ------
    // (the directed mappings with the pruned species left out; in-order
    // numbers, -1 for none)
    std::vector<std::int32_t> secondaryDirected;
    std::vector<std::uint8_t> secondaryKnown;
    std::vector<std::uint8_t> orientation;  // by flat node: slot of the parent-side neighbour

    // ---- the terms of each node orientation (pruned passes) ----------------
    std::vector<TermOp> termPool;
    std::vector<std::int32_t> termNet;  // by term: its net count in the replacement under way, else 0
    std::vector<std::uint32_t> termFirst, termLast;  // by 3 * flat node + slot
    std::vector<TermOp> rootTerms, nextRootTerms;    // of the virtual root on its current edge, and its next

    // ---- the check of the start rooting's first ring (StartRing.h) --------
    struct RingChange {  // what one ring rooting changes at a relevant node, and the pass's sums
        std::int32_t dupStep = 0, first = 0, one = 0, three = 0;  // as Region's dupStep, first, counter1, counter3
        std::int32_t accDup = 0, accFirst = 0, accThree = 0, accStep2 = 0;
        bool touched = false;  // listed in ringTouched
    };
    std::vector<RingChange> ring;         // by in-order number
    std::vector<std::int32_t> ringTouched;
    struct RingTrial {  // of one unrooted gene tree: calls to pass before the next check, and the wait after a failure
        std::uint8_t wait = 0, backoff = 0;
    };
    std::vector<RingTrial> ringTrials;  // by unrooted layout

    // For the tests: regions that a pruned pass skipped though the rooting
    // made them strictly cheaper than their best (see checkSkippedRegions).
    std::size_t missedRegions = 0;
    // For the tests: the trees the check of the first ring kept at their
    // rooting.
    std::size_t startKept = 0;
};

}  // namespace engine
