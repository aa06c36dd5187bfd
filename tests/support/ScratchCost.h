// The weighted reconciliation cost of a species tree computed from scratch,
// without the SPR engine: the report phase reconciles every gene tree with the
// species tree (unrooted ones at their cheapest rooting), and the per-tree
// duplications + losses are weighted here.
#pragma once

#include <string>
#include <vector>

#include "genedupreport/Report.h"
#include "support/TestUtil.h"

// One gene tree of a test input: Newick without ";", its kind and weight.
struct WeightedGeneTree {
    std::string newick;
    bool rooted = true;
    double weight = 1.0;
};

// The gene trees as a search input expects them after the species tree line:
// markers and weights in front of every tree, one tree per line.
inline std::string geneTreeText(const std::vector<WeightedGeneTree>& genes, bool withWeights = true) {
    std::string text;
    for (const WeightedGeneTree& g : genes) {
        if (!g.rooted) text += "[&U]";
        if (withWeights && g.weight != 1.0) text += "[&WEIGHT=" + formatDouble(g.weight) + "]";
        text += g.newick + ";\n";
    }
    return text;
}

// Sum over the gene trees of weight x (duplications + losses) for the species
// tree given as Newick (";" optional); unrooted gene trees take their cheapest
// rooting.  Under a cost model: weight x (a x duplications + b x losses) in
// the model's whole units, the cheapest rooting under the model.  Requires
// quiet for silence.
inline double scratchCost(std::string species, const std::vector<WeightedGeneTree>& genes,
                          const core::CostModel& model = {}) {
    if (!species.empty() && species.back() == ';') species.pop_back();
    // The report keeps rooted trees before unrooted ones; weights follow suit.
    std::string text = species + ";\n";
    std::vector<double> rootedWeights, unrootedWeights;
    for (const WeightedGeneTree& g : genes) {
        if (g.rooted) {
            text += g.newick + ";\n";
            rootedWeights.push_back(g.weight);
        }
    }
    for (const WeightedGeneTree& g : genes) {
        if (!g.rooted) {
            text += "[&U]" + g.newick + ";\n";
            unrootedWeights.push_back(g.weight);
        }
    }
    genedupreport::Report report;
    report.costModel = model;
    readSet(report, text);
    report.createLeafMapping();
    report.computeGeneDuplications(true);
    double cost = 0;
    for (std::size_t i = 0; i < report.rootedGeneTrees.size(); ++i) {
        const auto* g = report.rootedGeneTrees[i];
        cost += rootedWeights[i] * static_cast<double>(model.units(g->duplications, g->losses));
    }
    for (std::size_t i = 0; i < report.unrootedGeneTrees.size(); ++i) {
        const auto* g = report.unrootedGeneTrees[i];
        cost += unrootedWeights[i] * static_cast<double>(model.units(g->duplications, g->losses));
    }
    return cost;
}
