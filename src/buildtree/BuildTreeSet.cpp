#include "buildtree/BuildTreeSet.h"

#include <cstdlib>
#include <memory>
#include <set>

#include "core/TreeSetBase.h"

namespace buildtree {

BuildTreeSet::~BuildTreeSet() {
    for (GeneTree* g : geneTrees) delete g;
}

int BuildTreeSet::readTrees(Input& input) {
    bool weighted = false;
    for (;;) {
        const GeneTreeMarkers markers = readGeneTreeMarkers(input);
        weighted = weighted || markers.weight != 1.0;
        auto tree = std::make_unique<GeneTree>();
        tree->rooted = markers.rooted;
        if (!tree->readTree(input)) break;
        geneTrees.push_back(tree.get());
        tree.release();
    }
    if (geneTrees.empty()) fatalError("no input for the gene trees");
    if (weighted)
        warning("the random starting tree keeps no gene tree weights: the search counts every gene tree once");
    return static_cast<int>(geneTrees.size());
}

void BuildTreeSet::createRandomTree() {
    std::set<std::string> names;
    for (GeneTree* g : geneTrees)
        for (NamedGeneNode* leaf : g->leaves) names.insert(leaf->getName());
    std::vector<SpeciesNode*> pool;
    for (const std::string& name : names) {
        auto* leaf = new NamedSpeciesNode(name);
        pool.push_back(leaf);
        speciesTree.nodes.push_back(leaf);
        speciesTree.leaves.push_back(leaf);
    }
    while (pool.size() >= 2) {
        auto* q = new SpeciesNode();
        for (int i = 0; i < 2; ++i) {
            const auto k = static_cast<std::size_t>(scaledDraw(static_cast<int>(pool.size())));
            q->child(i) = pool[k];
            pool[k]->parent() = q;
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(k));
        }
        pool.push_back(q);
        speciesTree.nodes.push_back(q);
    }
    speciesTree.root = pool.empty() ? nullptr : pool.front();
}

}  // namespace buildtree
