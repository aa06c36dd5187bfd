// The relevant tree of one gene tree (the species tree restricted to the
// gene tree's species) held apart from the species tree, so that several
// gene trees can be placed at once: its nodes are the gene tree's species
// and the LCAs of neighbours among them in in-order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "genedupreport/Types.h"

namespace genedupreport {

// One step of a lost lineage: at relevant node `at`, the gene is lost in
// `lost` (the child of `at` off the lineage's path).
struct LossStep {
    SpeciesNode* at;
    SpeciesNode* lost;
};

class GeneSpecies {
public:
    // The species tree must be numbered (in-order) with its LCA tables
    // built, and stay so while this is used.
    explicit GeneSpecies(const SpeciesTree& st)
        : tree(st), parents(st.nodes.size(), nullptr), child0(st.nodes.size(), nullptr),
          child1(st.nodes.size(), nullptr), depths(st.nodes.size(), 0) {}

    // The relevant tree of g's leaf species.
    template <class GeneTreeT>
    void assign(GeneTreeT& g) {
        sorted.clear();
        for (auto* leaf : g.leaves) sorted.push_back(leaf->currentMapping());
        build();
    }

    // The gene tree's species, by in-order number, distinct.
    const std::vector<SpeciesNode*>& species() const { return sorted; }
    // Depth of relevant node x in the relevant tree (its root 0).
    unsigned depth(const SpeciesNode* x) const { return depths[x->idx]; }

    // The loss steps on the lineage from a gene node mapped to t down to a
    // child mapped to u (both relevant), parent first: at every relevant
    // node strictly between them, and at t itself below a duplication, the
    // lineage is lost in the relevant child off its path.
    void lossSteps(SpeciesNode* t, SpeciesNode* u, bool duplication, std::vector<LossStep>& steps) const {
        steps.clear();
        for (SpeciesNode* y = u; y != t;) {
            SpeciesNode* w = parents[y->idx];
            if (w == t && !duplication) break;
            steps.push_back({w, child0[w->idx] == y ? child1[w->idx] : child0[w->idx]});
            y = w;
        }
        std::reverse(steps.begin(), steps.end());
    }

    std::vector<LossStep> steps;  // scratch for the callers of lossSteps

private:
    const SpeciesTree& tree;
    std::vector<SpeciesNode*> sorted;    // the species
    std::vector<SpeciesNode*> relevant;  // the relevant nodes, in preorder
    std::vector<SpeciesNode*> path;      // scratch
    // By idx, for the relevant nodes only.
    std::vector<SpeciesNode*> parents, child0, child1;
    std::vector<unsigned> depths;

    void build() {
        auto byNumber = [](const SpeciesNode* a, const SpeciesNode* b) { return a->number < b->number; };
        std::sort(sorted.begin(), sorted.end(), byNumber);
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        relevant.assign(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i + 1 < sorted.size(); ++i) relevant.push_back(tree.lca(sorted[i], sorted[i + 1]));
        // Preorder: an ancestor's number range holds its descendants' and
        // starts no later.
        std::sort(relevant.begin(), relevant.end(), [](const SpeciesNode* a, const SpeciesNode* b) {
            return a->first != b->first ? a->first < b->first : a->last > b->last;
        });
        relevant.erase(std::unique(relevant.begin(), relevant.end()), relevant.end());
        path.clear();
        for (SpeciesNode* x : relevant) {
            while (!path.empty() && !(path.back()->first <= x->number && x->number <= path.back()->last)) path.pop_back();
            SpeciesNode* p = path.empty() ? nullptr : path.back();
            parents[x->idx] = p;
            child0[x->idx] = child1[x->idx] = nullptr;
            depths[x->idx] = static_cast<unsigned>(path.size());
            if (p != nullptr) (child0[p->idx] == nullptr ? child0[p->idx] : child1[p->idx]) = x;
            path.push_back(x);
        }
    }
};

}  // namespace genedupreport
