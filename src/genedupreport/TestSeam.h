// The report's reference path, for the tests that check its one-pass choice
// of rootings against it.  The program itself never takes it.
#pragma once

#include "genedupreport/Report.h"

namespace genedupreport {

struct TestSeam {
    // Every rooting on an edge below node, by rerooting tree onto it and
    // recounting (every directed mapping current, the tree's relevant tree
    // in species); a strictly cheaper one under the report's cost model
    // lowers duplications and losses and becomes best0/best1 (the edge's
    // upper and lower end).
    // The one-pass walk of computeGeneDuplications explores in this order.
    static void rerootingWalk(Report& r, GeneTreeUnrooted& tree, const GeneSpecies& species, GeneNodeUnrooted* node,
                              unsigned& duplications, unsigned& losses, GeneNodeUnrooted*& best0,
                              GeneNodeUnrooted*& best1) {
        tree.walkRootings(node, [&](GeneNodeUnrooted* upper, GeneNodeUnrooted* lower) {
            const engine::RootingCount c = r.countRooting(tree, species);
            const auto d = static_cast<unsigned>(c.duplications);
            const auto l = static_cast<unsigned>(c.losses);
            if (r.costModel.units(d, l) < r.costModel.units(duplications, losses)) {
                duplications = d;
                losses = l;
                best0 = upper;
                best1 = lower;
            }
        });
    }
};

}  // namespace genedupreport
