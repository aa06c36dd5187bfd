/*
 * Reconciles gene trees with one species tree and prints the resulting duplications and losses, as
 * text with bracketed comments or as a tab-separated table. The counts are stored in the gene
 * trees themselves: computeGeneDuplications fills them, and the weighted sums, the table and the
 * report text only read them back, so counting has to come first. createReportInComment runs that
 * whole order, from leaf mapping through counting to output. The cheapestCost functions stand
 * apart: they price a single gene tree the same way but return the cost and leave the stored
 * counts and the root alone.
 */
#include "genedupreport/Report.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/RelevantTree.h"
#include "engine/RootingWalk.h"
#include "tree/OrderedPieces.h"

namespace genedupreport {

// The order matters: the relevant tree is built from the leaves' mappings, and the loss count
// reads its depths out of species, which holds one gene tree at a time.
void Report::countGeneTree(GeneTreeRooted& g, GeneSpecies& species) {
    mapGeneTree(g);
    species.assign(g);
    const engine::RootingCount c = countRooting(g, species);
    g.duplications = static_cast<unsigned>(c.duplications);
    g.losses = static_cast<unsigned>(c.losses);
}

// The counts of the current rooting are stored first and then serve as the running best while the
// walk offers other rootings. Without reroot they are final.
void Report::countGeneTree(GeneTreeUnrooted& g, GeneSpecies& species, bool reroot) {
    mapGeneTree(g, true);
    // The relevant tree depends only on the leaf species: one per tree.
    species.assign(g);
    const engine::RootingCount start = countRooting(g, species);
    g.duplications = static_cast<unsigned>(start.duplications);
    g.losses = static_cast<unsigned>(start.losses);
    // A tree that is a single leaf has no edge to choose, and its root has no children to read
    // below. This exit leaves cheapestRootings as it was.
    if (!reroot || g.root->isLeaf()) return;
    GeneNodeUnrooted* bestChild0 = g.root->child(0);
    GeneNodeUnrooted* bestChild1 = g.root->child(1);
    // Every rooting in the order of the rerooting walk, counted in one pass
    // (no rerooting); a strictly cheaper one replaces the best, with the
    // edge's upper end as child 0.
    engine::RootingWalk walk(g, species.relevantDepth());
    // The current rooting is the first candidate, so it counts as one.
    g.cheapestRootings = 1;
    walk.run(start, [&](GeneNodeUnrooted* upper, GeneNodeUnrooted* lower, const engine::RootingCount& c) {
        const auto d = static_cast<unsigned>(c.duplications);
        const auto l = static_cast<unsigned>(c.losses);
        // Costs are compared in whole units, so the test for a tie below is exact, with no
        // rounding.
        const std::uint64_t cost = costModel.units(d, l);
        const std::uint64_t best = costModel.units(g.duplications, g.losses);
        // With a starting cost of 7 and a walk giving 7, 5, 5, 6, the number of cheapest rootings
        // goes 2, 1, 2, 2, and the root ends on the edge of the first 5.
        if (cost < best) {
            g.duplications = d;
            g.losses = l;
            g.cheapestRootings = 1;
            bestChild0 = upper;
            bestChild1 = lower;
        } else if (cost == best) {
            ++g.cheapestRootings;
        }
    });
    // Rerooting waits until the walk over g has ended. If nothing was strictly cheaper, these are
    // still the children of the root g came with.
    g.reroot(bestChild0, bestChild1);
}

// Numbering and LCA tables must be in place before any GeneSpecies is used, and must not change
// while the tasks run. The tables are released at the end, so a later cheapestCost needs them
// built again.
void Report::computeGeneDuplications(bool reroot) {
    speciesTree->numberTree();
    speciesTree->preprocessLCA();
    const std::size_t rooted = rootedGeneTrees.size();
    const std::size_t count = rooted + unrootedGeneTrees.size();
    // Each worker's relevant trees in records of its own.
    std::vector<std::unique_ptr<GeneSpecies>> species(static_cast<std::size_t>(workers == nullptr ? 1 : workers->size()));
    for (auto& s : species) s = std::make_unique<GeneSpecies>(*speciesTree);
    // Task numbers run over the rooted trees first: with 3 rooted trees, k = 4 is unrooted tree 1.
    // A task writes only to its own gene tree and its worker's GeneSpecies, so tasks need no locks
    // between them.
    auto task = [&](std::size_t k, int worker) {
        GeneSpecies& own = *species[static_cast<std::size_t>(worker)];
        if (k < rooted)
            countGeneTree(*rootedGeneTrees[k], own);
        else
            countGeneTree(*unrootedGeneTrees[k - rooted], own, reroot);
    };
    // The serial loop passes worker 0, whose GeneSpecies exists even without a pool.
    if (workers != nullptr && count > 1)
        workers->forEach(count, task);
    else
        for (std::size_t k = 0; k < count; ++k) task(k, 0);
    speciesTree->releaseLCA();
}

// Takes the minimum over the walk, starting from the current rooting's cost; which edge gave it is
// not kept, as nothing is rerooted.
std::uint64_t Report::cheapestOf(GeneTreeUnrooted& g, const GeneSpecies& species,
                                 const engine::RootingCount& current) const {
    auto unitsOf = [&](const engine::RootingCount& c) {
        return costModel.units(static_cast<unsigned>(c.duplications), static_cast<unsigned>(c.losses));
    };
    std::uint64_t best = unitsOf(current);
    if (g.root->isLeaf()) return best;
    engine::RootingWalk walk(g, species.relevantDepth());
    walk.run(current, [&](GeneNodeUnrooted*, GeneNodeUnrooted*, const engine::RootingCount& c) {
        best = std::min(best, unitsOf(c));
    });
    return best;
}

std::uint64_t Report::cheapestCost(GeneTreeRooted& g, GeneSpecies& species) {
    mapGeneTree(g);
    return cheapestCostMapped(g, species);
}

std::uint64_t Report::cheapestCost(GeneTreeUnrooted& g, GeneSpecies& species) {
    mapGeneTree(g, true);
    return cheapestCostMapped(g, species);
}

std::uint64_t Report::cheapestCostMapped(GeneTreeRooted& g, GeneSpecies& species) {
    species.assign(g);
    const engine::RootingCount c = countRooting(g, species);
    return costModel.units(static_cast<unsigned>(c.duplications), static_cast<unsigned>(c.losses));
}

// species is overwritten with g's relevant tree, which both the count and the walk then read.
std::uint64_t Report::cheapestCostMapped(GeneTreeUnrooted& g, GeneSpecies& species) {
    species.assign(g);
    return cheapestOf(g, species, countRooting(g, species));
}

// Duplications and losses weigh the same here whatever the cost model; weightedModelCost applies
// the model.
double Report::weightedCost() const {
    double total = 0;
    for (const GeneTreeRooted* g : rootedGeneTrees) total += g->weight * (g->duplications + g->losses);
    for (const GeneTreeUnrooted* g : unrootedGeneTrees) total += g->weight * (g->duplications + g->losses);
    return total;
}

double Report::weightedModelCost() const {
    double total = 0;
    for (const GeneTreeRooted* g : rootedGeneTrees) total += g->weight * costModel.cost(g->duplications, g->losses);
    for (const GeneTreeUnrooted* g : unrootedGeneTrees) total += g->weight * costModel.cost(g->duplications, g->losses);
    return total;
}

// The columns must match those of writeTable: withTree has to agree with its treeIndex > 0, and
// model with the report's costModel.
void Report::writeTableHeader(std::ostream& out, bool withTree, const core::CostModel& model) {
    if (withTree) out << "tree\t";
    out << "position\tfamily\tinput\tweight\tleaves\tspecies\tduplications\tlosses\tcost\tweighted_cost";
    if (!model.isDefault()) out << "\tmodel_cost\tweighted_model_cost";
    out << "\tcheapest_rootings\n";
}

// Rows point into the gene trees rather than copying counts and names, so the trees must stay in
// place during the call.
void Report::writeTable(std::ostream& out, int treeIndex) {
    struct Row {
        int position;
        GeneTree* counts;
        bool unrooted;
        double weight;
        std::size_t leaves;
        std::size_t species;
        const std::string* family;
    };
    std::vector<Row> rows;
    auto add = [&](auto* g, bool unrooted) {
        // Counts distinct species: five leaves mapped to three species nodes give 3.
        std::unordered_set<const SpeciesNode*> species;
        for (auto* leaf : g->leaves) species.insert(leaf->currentMapping());
        rows.push_back({g->inputIndex, g, unrooted, g->weight, g->leaves.size(), species.size(), &g->familyName});
    };
    for (GeneTreeRooted* g : rootedGeneTrees) add(g, false);
    for (GeneTreeUnrooted* g : unrootedGeneTrees) add(g, true);
    // Input order; trees whose position was never set keep the report's order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.position < b.position; });
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& r = rows[k];
        const unsigned cost = r.counts->duplications + r.counts->losses;
        if (treeIndex > 0) out << treeIndex << '\t';
        // Positions are stored from 0 and printed from 1; a negative one means unset and takes the
        // row's number. Sorted positions -1, -1, 4 print as 1, 2, 5.
        out << (r.position >= 0 ? r.position + 1 : static_cast<int>(k) + 1) << '\t' << *r.family << '\t'
            << (r.unrooted ? "unrooted" : "rooted") << '\t' << formatDouble(r.weight) << '\t' << r.leaves << '\t'
            << r.species << '\t' << r.counts->duplications << '\t' << r.counts->losses << '\t' << cost << '\t'
            << formatDouble(r.weight * cost) << '\t';
        if (!costModel.isDefault()) {
            const double model = costModel.cost(r.counts->duplications, r.counts->losses);
            out << formatDouble(model) << '\t' << formatDouble(r.weight * model) << '\t';
        }
        // A rooted tree leaves this last field empty, but its tab is already written, so rows keep
        // the same number of columns.
        if (r.unrooted) out << r.counts->cheapestRootings;
        out << '\n';
    }
}

void Report::createReportInComment(std::ostream& out, bool reroot, int index, bool showGeneTrees, bool showCosts,
                                   Format format) {
    if (workers != nullptr && workers->size() > 1)
        createLeafMapping([this](std::size_t count, const auto& task) { workers->forEach(count, task); });
    else
        createLeafMapping();
    computeGeneDuplications(reroot);
    const bool nex = format == nexus;
    if (nex) out << "begin trees;\n";
    out << "[Species tree " << index << "]\n";
    out << "[Size: " << speciesTree->nodes.size() << " nodes " << speciesTree->leaves.size() << " leaves]\n";
    if (showCosts) {
        // Unweighted totals over both kinds of tree; the model cost below is taken from these
        // sums, while the weighted figures are summed tree by tree.
        unsigned d = 0, l = 0;
        for (GeneTreeRooted* g : rootedGeneTrees) d += g->duplications, l += g->losses;
        for (GeneTreeUnrooted* g : unrootedGeneTrees) d += g->duplications, l += g->losses;
        out << "[Reconciliation cost (GD + L): " << d << " + " << l << " = " << d + l << "]\n";
        if (weighted()) out << "[Weighted reconciliation cost: " << formatDouble(weightedCost()) << "]\n";
        if (!costModel.isDefault()) {
            out << "[Model cost (" << costModel.formula() << "): " << formatDouble(costModel.cost(d, l)) << "]\n";
            if (weighted()) out << "[Weighted model cost: " << formatDouble(weightedModelCost()) << "]\n";
        }
    }
    if (nex) out << "tree speciestree" << index << " = ";
    speciesTree->writeWholeTree(out);
    out << ";\n";
    if (nex) out << "end;\n";
    // The species tree's NEXUS block is already closed here, so stopping early still leaves a
    // complete block.
    if (!showGeneTrees) return;
    out << "\n[Gene trees]\n";
    if (nex) out << "begin trees;\n";
    const std::size_t rooted = rootedGeneTrees.size();
    const std::size_t total = geneTreeCount();
    // Gene tree i (rooted trees first) as written, numbered i + 1.
    auto write = [&](std::size_t i, std::ostream& to) {
        const std::size_t k = i + 1;
        const bool unrooted = i >= rooted;
        withGeneTree(i, [&](auto* g) {
            to << "[Rooted gene tree " << k << (unrooted && reroot ? " (unrooted in input)" : "") << "]\n";
            to << "[Size: " << g->nodes.size() << " nodes " << g->leaves.size() << " leaves]\n";
            if (showCosts)
                to << "[Gene duplications + Losses: " << g->duplications << " + " << g->losses << " = "
                   << g->duplications + g->losses << "]\n";
            if (nex) to << "tree genetree" << k << " = ";
            g->writeWholeTree(to);
            to << ";\n";
            // The blank line separates trees and is left out after the last. It depends on the
            // tree's number in the whole report, not in its piece, so the joined pieces read the
            // same as the serial output.
            if (k != total) to << '\n';
        });
    };
    if (workers == nullptr || workers->size() < 2 || total < 2) {
        for (std::size_t i = 0; i < total; ++i) write(i, out);
    } else {
        // The texts made on the workers in pieces of consecutive trees (the
        // trees only read), each written, in order, as soon as the pieces
        // before it are.
        constexpr std::size_t kTreesPerPiece = 64;
        // Rounds up: 130 trees make 193 / 64 = 3 pieces, holding trees 0 to 63, 64 to 127 and 128
        // to 129.
        const std::size_t pieces = (total + kTreesPerPiece - 1) / kTreesPerPiece;
        OrderedPieces texts(out, pieces, 2 * static_cast<std::size_t>(workers->size()) + 2);
        texts.write(*workers, [&](std::size_t piece, int, std::string* text) {
            std::ostringstream to;
            // The last piece may be short: for 130 trees the third would run to 192 and is cut at
            // 130.
            const std::size_t end = std::min(total, (piece + 1) * kTreesPerPiece);
            for (std::size_t i = piece * kTreesPerPiece; i < end; ++i) write(i, to);
            *text = std::move(to).str();
        });
    }
    if (nex) out << "end;\n";
}

}  // namespace genedupreport
