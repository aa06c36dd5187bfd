// How the engine evaluates, chosen when it is made.  The defaults are the
// program's; the other settings are the reference paths and checks that the
// tests compare the program's paths against (they reach them through
// engine/TestSeam.h).
#pragma once

#include <cstddef>

namespace engine {

struct EngineOptions {
    // Every call scored by the passes in gene-tree order, even where every
    // sum is exact (the program takes them only where sums are inexact).
    bool referencePasses = false;
    // The per-position rooting of a gene tree: from this many regions on,
    // the region passes that skip what their bounds rule out; below, the
    // walk that leaves out the rootings no region can take, recounts every
    // turn and scores every region of every rooting it takes.  The second
    // took half the time of the first or less on every shared set, at every
    // number of regions (up to some 700 on rosales375), so it serves every
    // tree.
    std::size_t prunedPassRegions = static_cast<std::size_t>(-1);
    // The per-position rooting of a gene tree: first the check that no
    // rooting next to its current one is cheaper at any region, which,
    // when losses count, makes the current rooting the cheapest at every
    // position without the walk (see StartRing.h); off, every tree walks.
    bool startRing = true;
    // After every pruned region pass, count the regions the rooting would
    // have made strictly cheaper than their best (into the workspace's
    // RootingScratch::missedRegions): none if the bounds skipped only what
    // they may.
    bool checkSkippedRegions = false;
};

}  // namespace engine
