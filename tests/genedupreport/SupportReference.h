// Branch support the direct way, for the tests of the scoring that reads
// only the gene nodes an interchange touches: each alternative tree made by
// swapping subtrees, the mappings that can change recomputed, and every gene
// tree that can tell the resolutions apart scored whole (unrooted ones on
// their cheapest rooting), with the sums in the same order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/RelevantTree.h"
#include "genedupreport/Annotation.h"

namespace genedupreport {

// Returns one entry per species node, indexed by idx; leaves and the root keep the default. The
// gene trees' duplications and losses must already be those of the present species tree, since
// they are taken as its cost and not scored again here. The species tree is changed in place for
// each alternative and then changed back, so it must not be in use elsewhere meanwhile.
inline std::vector<BranchSupport> referenceSupport(Annotation& annotation) {
    Report& report = annotation.report;
    SpeciesTree& st = *report.speciesTree;
    const std::size_t n = st.nodes.size();
    std::vector<BranchSupport> support(n);
    st.numberTree();
    st.preprocessLCA();
    for (GeneTreeRooted* g : report.rootedGeneTrees) report.mapGeneTree(*g);
    for (GeneTreeUnrooted* g : report.unrootedGeneTrees) report.mapGeneTree(*g, true);
    // Both child positions are read before either is overwritten. A second call with the same
    // arguments undoes the first, which is how the loop below gets the original tree back.
    auto swapSubtrees = [](SpeciesNode* x, SpeciesNode* y) {
        SpeciesNode* px = x->parent();
        SpeciesNode* py = y->parent();
        const int ix = px->child(0) == x ? 0 : 1;
        const int iy = py->child(0) == y ? 0 : 1;
        px->child(ix) = y;
        py->child(iy) = x;
        x->parent() = py;
        y->parent() = px;
    };
    // A copy of the original numbering: the loop renumbers the tree for each alternative, while
    // the genes' species lists keep the original numbers.
    std::vector<std::pair<int, int>> range(n);
    for (SpeciesNode* x : st.nodes) range[x->idx] = {x->first, x->last};
    // A mapping of a gene node (the slot's directed one for an unrooted node).
    struct Entry {
        // The idx of the node mapped to on the original tree; it stays when the mapping is
        // cleared, so restore knows what to put back.
        std::uint32_t species;
        GeneNodeRooted* rooted;
        GeneNodeUnrooted* unrooted;
        int slot;
        SpeciesNode*& mapping() const { return rooted != nullptr ? rooted->mapping : unrooted->mappings[slot]; }
    };
    struct Gene {
        GeneTreeRooted* rooted;
        GeneTreeUnrooted* unrooted;
        std::vector<int> species;
        std::uint64_t cost;
        double weight;
        std::vector<Entry> entries;  // every internal mapping
    };
    std::vector<Gene> genes;
    auto add = [&](auto* g, GeneTreeRooted* r, GeneTreeUnrooted* u) {
        Gene gene{r, u, {}, report.costModel.units(g->duplications, g->losses), g->weight, {}};
        for (auto* leaf : g->leaves) gene.species.push_back(leaf->currentMapping()->number);
        // Sorted and without duplicates, as the binary search in holds needs.
        std::sort(gene.species.begin(), gene.species.end());
        gene.species.erase(std::unique(gene.species.begin(), gene.species.end()), gene.species.end());
        for (auto* x : g->nodes) {
            if (x->isLeaf()) continue;
            if constexpr (std::remove_pointer_t<decltype(x)>::unrooted) {
                for (int i = 0; i < 3; ++i)
                    if (x->mappings[i] != nullptr) gene.entries.push_back({x->mappings[i]->idx, nullptr, x, i});
            } else {
                gene.entries.push_back({x->mapping->idx, x, nullptr, -1});
            }
        }
        genes.push_back(std::move(gene));
    };
    for (GeneTreeRooted* g : report.rootedGeneTrees) add(g, g, nullptr);
    for (GeneTreeUnrooted* g : report.unrootedGeneTrees) add(g, nullptr, g);
    // Whether the gene tree has a species below x: the smallest of its numbers not under first
    // must not exceed last. With species {2, 5} and the range 3 to 4 the search finds 5, so the
    // answer is no.
    auto holds = [&](const Gene& g, SpeciesNode* x) {
        const auto [first, last] = range[x->idx];
        auto it = std::lower_bound(g.species.begin(), g.species.end(), first);
        return it != g.species.end() && *it <= last;
    };
    for (SpeciesNode* v : annotation.preorder) {
        if (v->isLeaf() || v->parent() == nullptr) continue;
        SpeciesNode* a = v->child(0);
        SpeciesNode* b = v->child(1);
        SpeciesNode* c = v->getSibling();
        SpeciesNode* p = v->parent();
        std::vector<std::size_t> voters;
        for (std::size_t k = 0; k < genes.size(); ++k)
            if (holds(genes[k], a) && holds(genes[k], b) && holds(genes[k], c)) voters.push_back(k);
        // Only mappings to v or p can change: those are recomputed (the
        // memoised LCA stops at every other one) and afterwards put back.
        auto recompute = [&](Gene& g) {
            // All affected mappings are cleared before the first is recomputed; otherwise the LCA
            // of an upper gene node could stop at a lower one still holding its old mapping.
            for (Entry& e : g.entries)
                if (e.species == v->idx || e.species == p->idx) e.mapping() = nullptr;
            for (Entry& e : g.entries) {
                if (e.species != v->idx && e.species != p->idx) continue;
                if (e.rooted != nullptr)
                    report.getLCA(e.rooted);
                else
                    report.getLCA(e.unrooted, e.unrooted->neighbours[e.slot]);
            }
        };
        // The node objects survive the swaps, so the old pointers can be written back without
        // another LCA pass.
        auto restore = [&](Gene& g) {
            for (Entry& e : g.entries)
                if (e.species == v->idx || e.species == p->idx) e.mapping() = e.species == v->idx ? v : p;
        };
        std::vector<std::uint64_t> cost[2];
        for (int alt = 0; alt < 2; ++alt) {
            // For ((a,b),c), alternative 0 swaps b with c and gives ((a,c),b); alternative 1 swaps
            // a with c and gives ((c,b),a).
            SpeciesNode* moved = alt == 0 ? b : a;
            swapSubtrees(moved, c);
            // The new shape needs its own numbers and LCA data before any mapping is recomputed.
            st.numberTree();
            st.preprocessLCA();
            for (std::size_t k : voters) {
                Gene& g = genes[k];
                recompute(g);
                genedupreport::GeneSpecies species(st);
                cost[alt].push_back(g.rooted != nullptr ? report.cheapestCostMapped(*g.rooted, species)
                                                        : report.cheapestCostMapped(*g.unrooted, species));
                restore(g);
            }
            swapSubtrees(moved, c);
        }
        // The numbers and LCA data are still those of the last alternative, though the shape is
        // the original again.
        st.numberTree();
        st.preprocessLCA();
        BranchSupport& s = support[v->idx];
        s.defined = true;
        // cost[0] and cost[1] were filled in voter order, so i matches in all three. Adding in
        // that order matters because the weighted floating-point sums are compared exactly.
        for (std::size_t i = 0; i < voters.size(); ++i) {
            const Gene& g = genes[voters[i]];
            const std::uint64_t c3[3] = {g.cost, cost[0][i], cost[1][i]};
            s.addVoter(c3, g.weight, report.costModel);
        }
    }
    st.releaseLCA();
    return support;
}

}  // namespace genedupreport
