// Reconciliation report of one species tree: the duplications and losses of
// every gene tree (unrooted ones at their cheapest rooting) and the text.
#pragma once

#include <ostream>
#include <vector>

#include "core/CostModel.h"
#include "engine/RootingWalk.h"

#include "genedupreport/Types.h"
#include "tree/Globals.h"

namespace genedupreport {

// Output format of the reports (and of the search's results).
enum Format { newick = 0, nexus = 1 };

class Report : public TreeSet {
public:
    GeneNodeUnrooted* bestChild0 = nullptr;
    GeneNodeUnrooted* bestChild1 = nullptr;
    // What makes a rooting cheapest, and the model cost the report adds to
    // the counts when it is not the default.
    core::CostModel costModel;

    // Fills duplications and losses of every gene tree; with reroot, moves
    // every unrooted gene tree's root to its cheapest edge under the cost
    // model (first in the exploration order among equals).  Requires
    // createLeafMapping.
    void computeGeneDuplications(bool reroot);

    // Cost of one gene tree against the species tree as it is now, in the
    // cost model's whole units (duplications + losses for the default),
    // unrooted trees at their cheapest rooting; nothing is rerooted and the
    // per-tree results are not touched.  Requires the leaf mapping, current
    // LCA tables and in-order numbering; builds the gene tree's relevant tree
    // only over its own species.
    std::uint64_t cheapestCost(GeneTreeRooted& g);
    std::uint64_t cheapestCost(GeneTreeUnrooted& g);
    // The same with the mappings as they are (unrooted trees: every directed
    // mapping current).
    std::uint64_t cheapestCostMapped(GeneTreeRooted& g);
    std::uint64_t cheapestCostMapped(GeneTreeUnrooted& g);


    // Sum over the gene trees of weight x (duplications + losses), as counted.
    double weightedCost() const;
    // Sum over the gene trees of weight x (A x duplications + B x losses).
    double weightedModelCost() const;

    // The per-gene-tree table, one line per gene tree in input order, as
    // counted (after createReportInComment): with treeIndex > 0 a first
    // column holds it.  Empty family when the input names none.
    // A model other than the default adds the columns model_cost and
    // weighted_model_cost.
    static void writeTableHeader(std::ostream& out, bool withTree, const core::CostModel& model);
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
    std::uint64_t withSparseRelevantTree(GeneTree& g, Count&& count);
    // The cheapest rooting's cost of unrooted g (all directed mappings known,
    // relevant depths set) given the cost of its current rooting.
    std::uint64_t cheapestOf(GeneTreeUnrooted& g, const engine::RootingCount& current) const;
    template <class GeneTree>
    static engine::RootingCount countCurrentRooting(GeneTree& g);

    // Duplications and losses of the unrooted tree in its current rooting
    // (relevant tree of the tree already built).
    void countRooting(GeneTreeUnrooted& tree, unsigned& duplications, unsigned& losses);
};

}  // namespace genedupreport
