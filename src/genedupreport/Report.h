// Reconciliation report of one species tree: the duplications and losses of
// every gene tree (unrooted ones at their cheapest rooting) and the text.
#pragma once

#include <ostream>
#include <vector>

#include "engine/RootingWalk.h"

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

    // Cost (duplications + losses) of one gene tree against the species tree
    // as it is now, unrooted trees at their cheapest rooting; nothing is
    // rerooted and the per-tree results are not touched.  Requires the leaf
    // mapping, current LCA tables and in-order numbering; builds the gene
    // tree's relevant tree only over its own species.
    unsigned cheapestCost(GeneTreeRooted& g);
    unsigned cheapestCost(GeneTreeUnrooted& g);
    // The same with the mappings as they are (unrooted trees: every directed
    // mapping current).
    unsigned cheapestCostMapped(GeneTreeRooted& g);
    unsigned cheapestCostMapped(GeneTreeUnrooted& g);


    // Sum over the gene trees of weight x (duplications + losses), as counted.
    double weightedCost() const;

    // The per-gene-tree table, one line per gene tree in input order, as
    // counted (after createReportInComment): with treeIndex > 0 a first
    // column holds it.  Empty family when the input names none.
    static void writeTableHeader(std::ostream& out, bool withTree);
    void writeTable(std::ostream& out, int treeIndex);

    // Leaf mapping, counting and the report text (Newick or NEXUS).  With
    // weights other than 1 (set on the trees after reading), the weighted
    // total follows the unweighted one.
    void createReportInComment(std::ostream& out, bool reroot, int index, bool showGeneTrees, bool showCosts,
                               Format format);

private:
    friend struct TestSeam;  // the rerooting walk, counted by countRooting

    std::vector<SpeciesNode*> sparseLeaves, sparseNodes, sparseStack;

    // Runs count() with the relevant tree of g built only over g's species
    // (cleared again afterwards).
    template <class GeneTree, class Count>
    unsigned withSparseRelevantTree(GeneTree& g, Count&& count);
    // The cheapest rooting's cost of unrooted g (all directed mappings known,
    // relevant depths set) given the cost of its current rooting.
    static unsigned cheapestOf(GeneTreeUnrooted& g, const engine::RootingCount& current);
    template <class GeneTree>
    static engine::RootingCount countCurrentRooting(GeneTree& g);

    // Duplications and losses of the unrooted tree in its current rooting
    // (relevant tree of the tree already built).
    void countRooting(GeneTreeUnrooted& tree, unsigned& duplications, unsigned& losses);
};

}  // namespace genedupreport
