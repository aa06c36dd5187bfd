// Reconciliation report of one species tree: the duplications and losses of
// every gene tree (unrooted ones at their cheapest rooting) and the text.
#pragma once

#include <ostream>

#include "genedupreport/Types.h"
#include "tree/Globals.h"

namespace genedupreport {

class Report : public TreeSet {
public:
    GeneNodeUnrooted* bestChild0 = nullptr;
    GeneNodeUnrooted* bestChild1 = nullptr;

    // Fills duplications and losses of every gene tree; with reroot, moves
    // every unrooted gene tree's root to its cheapest edge (first in the
    // exploration order among equals).  Requires createLeafMapping.
    void computeGeneDuplications(bool reroot);

    // Evaluates every rooting on an edge below node by rerooting onto it and
    // recounting, lowering the best.  The reference for the one-pass walk
    // that computeGeneDuplications uses; both explore in the same order.
    void moveRoot(GeneTreeUnrooted& tree, GeneNodeUnrooted* node, unsigned& duplications, unsigned& losses);

    // Leaf mapping, counting and the report text (Newick or NEXUS).
    void createReportInComment(std::ostream& out, bool reroot, int index, bool showGeneTrees, bool showCosts,
                               Format format);

private:
    // Duplications and losses of the unrooted tree in its current rooting
    // (relevant tree of the tree already built).
    void countRooting(GeneTreeUnrooted& tree, unsigned& duplications, unsigned& losses);
};

}  // namespace genedupreport
