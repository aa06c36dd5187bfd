// The report's reference path, for the tests that check its one-pass choice
// of rootings against it.  The program itself never takes it.
#pragma once

#include "genedupreport/Report.h"

namespace genedupreport {

struct TestSeam {
    // Every rooting on an edge below node, by rerooting tree onto it and
    // recounting (the relevant tree built); a strictly cheaper one under the
    // report's cost model lowers duplications and losses and becomes the
    // report's bestChild0/bestChild1.
    // The one-pass walk of computeGeneDuplications explores in this order.
    static void rerootingWalk(Report& r, GeneTreeUnrooted& tree, GeneNodeUnrooted* node, unsigned& duplications,
                              unsigned& losses) {
        tree.walkRootings(node, [&](GeneNodeUnrooted* upper, GeneNodeUnrooted* lower) {
            unsigned d, l;
            r.countRooting(tree, d, l);
            if (r.costModel.units(d, l) < r.costModel.units(duplications, losses)) {
                duplications = d;
                losses = l;
                r.bestChild0 = upper;
                r.bestChild1 = lower;
            }
        });
    }
};

}  // namespace genedupreport
