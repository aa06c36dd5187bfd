// The leaf-adding generators' reference scorers, for the tests and
// benchmarks that check the one-pass scorers against them.  The program
// itself never takes them.
#pragma once

#include "buildtree/LEAFADD/HeuristicSecond.h"

namespace buildtree {

struct TestSeam {
    // The scorers of a reference run: the starting triples scored by one
    // engine evaluation each, the insertion steps by one engine evaluation
    // per missing species.
    static LeafAddingOptions byEngine(bool triplets, bool insertions) { return {triplets, insertions}; }
    // The scorers of a generator already made, from its next step on.
    static void setScorers(LeafAddingGenerator& g, const LeafAddingOptions& o) { g.scorers = o; }
};

}  // namespace buildtree
