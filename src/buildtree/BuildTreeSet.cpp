/*
 * Collects gene trees from an input and joins the species named on their leaves into a random
 * binary tree. readTrees has to run first, since createRandomTree takes its species only from the
 * leaves in geneTrees.
 */
#include "buildtree/BuildTreeSet.h"

#include <cstdlib>
#include <memory>
#include <set>

#include "core/TreeSetBase.h"

namespace buildtree {

int BuildTreeSet::readTrees(Input& input) {
    bool weighted = false;
    for (;;) {
        const GeneTreeMarkers markers = readGeneTreeMarkers(input);
        weighted = weighted || markers.weight != 1.0;
        auto tree = std::make_unique<GeneTree>();
        tree->rooted = markers.rooted;
        // A failed read ends the loop, and the unique_ptr frees the tree that was begun for it.
        if (!tree->readTree(input)) break;
        geneTrees.add(std::move(tree));
    }
    if (geneTrees.empty()) fatalError("no input for the gene trees");
    if (weighted)
        warning("the random starting tree keeps no gene tree weights: the search counts every gene tree once");
    return static_cast<int>(geneTrees.size());
}

void BuildTreeSet::createRandomTree(const std::vector<std::string>& outgroup) {
    // The set fixes the order of the leaves by name, so the order of the gene trees does not
    // affect which species a draw picks.
    std::set<std::string> names;
    for (GeneTree* g : geneTrees)
        for (NamedGeneNode* leaf : g->leaves) names.insert(leaf->getName());
    const std::set<std::string> out(outgroup.begin(), outgroup.end());
    for (const std::string& name : out)
        if (names.count(name) == 0) fatalError("outgroup species " + name + " is in no gene tree");
    std::vector<SpeciesNode*> pools[2];  // the outgroup, the others
    for (const std::string& name : names) {
        auto* leaf = speciesTree.addLeaf<NamedSpeciesNode>(name);
        pools[out.count(name) != 0 ? 0 : 1].push_back(leaf);
    }
    auto join = [&](std::vector<SpeciesNode*>& pool) {
        while (pool.size() >= 2) {
            auto* q = speciesTree.addNode<SpeciesNode>();
            for (int i = 0; i < 2; ++i) {
                const auto k = static_cast<std::size_t>(scaledDraw(static_cast<int>(pool.size())));
                q->child(i) = pool[k];
                pool[k]->parent() = q;
                // Erased before the second draw, so that q cannot get the same subtree twice.
                pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(k));
            }
            pool.push_back(q);
        }
    };
    // Without an outgroup every species is in one pool; with one, each side
    // is joined on its own and the two sides last.
    join(pools[1]);
    if (!pools[0].empty()) {
        join(pools[0]);
        // With outgroup A and others B, C, pools[0] becomes [A, (B,C)] and the next join makes the
        // root; if the outgroup holds every species, that join does nothing.
        if (!pools[1].empty()) pools[0].push_back(pools[1].front());
        join(pools[0]);
        pools[1] = pools[0];
    }
    speciesTree.root = pools[1].empty() ? nullptr : pools[1].front();
}

}  // namespace buildtree
