// Reconciliation report of one species tree: the duplications and losses of
// every gene tree (unrooted ones at their cheapest rooting) and the text.
#pragma once

#include <ostream>
#include <vector>

#include "core/CostModel.h"
#include "engine/RelevantTree.h"
#include "engine/RootingWalk.h"

#include "genedupreport/GeneSpecies.h"
#include "genedupreport/Types.h"
#include "tree/Globals.h"
#include "tree/WorkerPool.h"

namespace genedupreport {

// Output format of the reports (and of the search's results).
enum Format { newick = 0, nexus = 1 };

class Report : public TreeSet {
public:
    // What makes a rooting cheapest, and the model cost the report adds to
    // the counts when it is not the default.
    core::CostModel costModel;
    // The workers that count the gene trees, each tree on one worker (the
    // results those of one thread), or none: the calling thread alone.
    WorkerPool* workers = nullptr;

    // Fills duplications and losses of every gene tree; with reroot, moves
    // every unrooted gene tree's root to its cheapest edge under the cost
    // model (first in the exploration order among equals, the edge's upper
    // end as child 0).  Requires createLeafMapping.  The species tree is
    // numbered and given its LCA tables, then only read: each gene tree's
    // relevant tree is held apart from it (GeneSpecies), so the gene trees
    // are counted on the workers.
    void computeGeneDuplications(bool reroot);

    // Cost of one gene tree against the species tree as it is now, in the
    // cost model's whole units (duplications + losses for the default),
    // unrooted trees at their cheapest rooting; nothing is rerooted and the
    // per-tree results are not touched.  Requires the leaf mapping, current
    // LCA tables and in-order numbering; builds the gene tree's relevant tree
    // in `species`, only over its own species.
    std::uint64_t cheapestCost(GeneTreeRooted& g, GeneSpecies& species);
    std::uint64_t cheapestCost(GeneTreeUnrooted& g, GeneSpecies& species);
    // The same with the mappings as they are (unrooted trees: every directed
    // mapping current).
    std::uint64_t cheapestCostMapped(GeneTreeRooted& g, GeneSpecies& species);
    std::uint64_t cheapestCostMapped(GeneTreeUnrooted& g, GeneSpecies& species);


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

    // One gene tree mapped, its relevant tree built in species, counted
    // (and with reroot, an unrooted one moved to its cheapest rooting).
    void countGeneTree(GeneTreeRooted& g, GeneSpecies& species);
    void countGeneTree(GeneTreeUnrooted& g, GeneSpecies& species, bool reroot);
    // The cheapest rooting's cost of unrooted g (all directed mappings known,
    // its relevant tree in species) given the cost of its current rooting.
    std::uint64_t cheapestOf(GeneTreeUnrooted& g, const GeneSpecies& species,
                             const engine::RootingCount& current) const;

    // Duplications and losses of the tree in its current rooting (mapped,
    // its relevant tree in species).
    template <class GeneTree>
    engine::RootingCount countRooting(GeneTree& g, const GeneSpecies& species) {
        return {countDuplications(g), engine::lossCount<false>(g, species.relevantDepth())};
    }
};

}  // namespace genedupreport
