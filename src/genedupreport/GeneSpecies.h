// The relevant tree of one gene tree (the species tree restricted to the
// gene tree's species) held apart from the species tree, so that several
// gene trees can be placed at once: its nodes are the gene tree's species
// and the LCAs of neighbours among them in in-order, kept in records of
// this object's own by in-order number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/RelevantTree.h"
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
        : tree(st), records(st.nodes.size()), listed(st.nodes.size(), 0) {}

    // The relevant tree of g's leaf species.
    template <class GeneTreeT>
    void assign(GeneTreeT& g) {
        assignSpecies(g.leaves, [](auto* leaf) { return leaf->currentMapping(); });
    }

    // The relevant tree of the species speciesOf(item) of every item (each
    // species once, in the order first met).
    template <class Items, class SpeciesOf>
    void assignSpecies(const Items& items, SpeciesOf&& speciesOf) {
        for (X x : nodes) records[static_cast<std::size_t>(x)] = {};
        leaves.clear();
        for (const auto& item : items) {
            const X x = speciesOf(item)->number;
            if (listed[static_cast<std::size_t>(x)] != 0) continue;
            listed[static_cast<std::size_t>(x)] = 1;
            leaves.push_back(x);
        }
        engine::buildRelevantTreeOn(
            links(), tree.nodes.size(), tree.inorderDepths.data(), leaves,
            [&](X x) { return listed[static_cast<std::size_t>(x)] != 0; }, [](std::size_t p) { return static_cast<X>(p); },
            [&](X a, X b) { return static_cast<X>(tree.lca(at(a), at(b))->number); }, nodes, stack);
        for (X x : leaves) listed[static_cast<std::size_t>(x)] = 0;
    }

    // Depth of relevant node x in the relevant tree (its root 0).
    unsigned depth(const SpeciesNode* x) const { return static_cast<unsigned>(records[index(x)].depth - 1); }

    // The relevant depth of x as the counts take it (the root 1), a functor.
    struct RelevantDepth {
        const GeneSpecies* species;
        std::int64_t operator()(const SpeciesNode* x) const { return species->records[index(x)].depth; }
    };
    RelevantDepth relevantDepth() const { return RelevantDepth{this}; }

    // The loss steps on the lineage from a gene node mapped to t down to a
    // child mapped to u (both relevant), parent first: at every relevant
    // node strictly between them, and at t itself below a duplication, the
    // lineage is lost in the relevant child off its path.
    void lossSteps(SpeciesNode* t, SpeciesNode* u, bool duplication, std::vector<LossStep>& steps) const {
        steps.clear();
        const X top = t->number;
        for (X y = u->number; y != top;) {
            const X w = records[static_cast<std::size_t>(y)].relevantParent;
            if (w == top && !duplication) break;
            const Record& r = records[static_cast<std::size_t>(w)];
            steps.push_back({at(w), at(r.relevantChild0 == y ? r.relevantChild1 : r.relevantChild0)});
            y = w;
        }
        std::reverse(steps.begin(), steps.end());
    }

    std::vector<LossStep> steps;         // scratch for the callers of lossSteps
    std::vector<SpeciesNode*> scratch;  // for the callers of assignSpecies

private:
    // The relevant tree's records; their counters are not used here.
    using Record = engine::FlatRelevantNode<std::int32_t>;
    using Links = engine::FlatLinks<std::int32_t>;
    using X = Links::X;
    const SpeciesTree& tree;
    std::vector<Record> records;  // by in-order number; at rest but for the relevant nodes
    std::vector<char> listed;                       // by in-order number: a species of the gene tree (while building)
    std::vector<X> leaves, nodes, stack;            // the species; the relevant nodes; scratch

    Links links() { return Links{records.data()}; }
    static std::size_t index(const SpeciesNode* x) { return static_cast<std::size_t>(x->number); }
    SpeciesNode* at(X x) const { return tree.nodes[tree.inorderNodes[static_cast<std::size_t>(x)]]; }
};

}  // namespace genedupreport
