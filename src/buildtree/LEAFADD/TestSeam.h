// The leaf-adding generators' reference scorers, for the tests and
// benchmarks that check the one-pass scorers against them.  The program
// itself never takes them.
#pragma once

#include "buildtree/LEAFADD/HeuristicSecond.h"

namespace buildtree {

struct TestSeam {
    // Starting triples scored by one engine evaluation each.
    static void scoreTriplesByEngine(LeafAddingGenerator& g, bool on) { g.engineTriplets = on; }
    // Insertion steps scored by one engine evaluation per missing species.
    static void scoreInsertionsByEngine(LeafAddingGenerator& g, bool on) { g.engineInsertions = on; }
};

}  // namespace buildtree
