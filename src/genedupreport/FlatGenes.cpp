#include "genedupreport/FlatGenes.h"

#include <algorithm>

#include "tree/Globals.h"

namespace genedupreport {

namespace {

constexpr std::uint32_t none = 0xffffffffu;

// A worker's scratch: the relevant tree of the gene tree copied, and the
// walk's stack of (node, its parent's position).
struct Copier {
    explicit Copier(const SpeciesTree& st) : species(st), lost(st.nodes.size(), 0) {}
    GeneSpecies species;
    std::vector<std::pair<void*, std::uint32_t>> stack;

    // Copies gene tree g's nodes into chunk c from position `first` on (its
    // arrays sized for g's node list), its loss counts appended (t's fields
    // for them set).
    template <class GeneTreeT>
    void copy(GeneTreeT& g, FlatGenes::Chunk& c, std::uint32_t first, FlatGenes::Tree& t) {
        const auto last = first + static_cast<std::uint32_t>(g.nodes.size());
        using Node = typename GeneTreeT::GeneNode;
        using Named = typename GeneTreeT::NamedNodeType;
        species.assign(g);
        mappings.clear();  // by position in the tree
        stack.clear();
        stack.emplace_back(g.root, none);
        std::uint32_t i = first;
        // Preorder, child 0's subtree first (child 1 pushed first).
        while (!stack.empty()) {
            Node* x = static_cast<Node*>(stack.back().first);
            const std::uint32_t p = stack.back().second;
            stack.pop_back();
            if (i == last) fatalError("a gene tree holds more nodes than its node list");
            SpeciesNode* m = x->currentMapping();
            mappings.push_back(m);
            c.species[i] = m->idx;
            c.depth[i] = species.depth(m);
            c.end[i] = i + 1;
            const bool leaf = x->isLeaf();
            c.duplication[i] = !leaf && Report::isDuplication(x);
            c.label[i] = leaf ? &static_cast<Named*>(x)->getLabel() : nullptr;
            if constexpr (Node::unrooted) {
                if (!leaf && x != g.root)
                    for (int j = 0; j < 2; ++j) {
                        SpeciesNode* a = x->mappings[x->slotOf(x->child(j))];
                        c.awaySpecies[2 * i + static_cast<std::uint32_t>(j)] = a->idx;
                        c.awayDepth[2 * i + static_cast<std::uint32_t>(j)] = species.depth(a);
                    }
            }
            if (p != none) {
                species.lossSteps(mappings[p - first], m, c.duplication[p] != 0, species.steps);
                for (const LossStep& s : species.steps)
                    if (lost[s.lost->idx]++ == 0) lostOn.push_back(s.lost->idx);
            }
            if (!leaf) {
                stack.emplace_back(x->child(1), i);
                stack.emplace_back(x->child(0), i);
            }
            ++i;
        }
        if (i != last) fatalError("a gene tree holds fewer nodes than its node list");
        // Subtree ends, children after their parents: child 1 starts where
        // child 0's subtree ends.
        while (i-- > first)
            if (c.label[i] == nullptr) c.end[i] = c.end[c.end[i + 1]];
        t.firstCount = c.lossCounts.size();
        t.counts = lostOn.size();
        t.losses = 0;
        for (const std::uint32_t x : lostOn) {
            c.lossCounts.push_back({x, lost[x]});
            t.losses += lost[x];
            lost[x] = 0;
        }
        lostOn.clear();
    }

private:
    std::vector<SpeciesNode*> mappings;
    std::vector<std::uint64_t> lost;   // by species idx: the tree's losses on it so far
    std::vector<std::uint32_t> lostOn;  // the species with losses, in the order first met
};

// Asks for every node of g from memory, the node's first two cache lines
// (the links and mappings the copy reads), without waiting for them.
template <class GeneTreeT>
void prefetchNodes(const GeneTreeT& g) {
    for (const auto* x : g.nodes) {
        __builtin_prefetch(x);
        __builtin_prefetch(reinterpret_cast<const char*>(x) + 64);
    }
}

}  // namespace

FlatGenes::FlatGenes(Report& report, WorkerPool& pool) {
    SpeciesTree& st = *report.speciesTree;
    const std::size_t nr = report.rootedGeneTrees.size();
    const std::size_t total = report.geneTreeCount();
    auto nodesOf = [&](std::size_t k) { return report.withGeneTree(k, [](auto* g) { return g->nodes.size(); }); };
    // Chunks of about the same number of nodes, several per worker so that
    // they spread evenly.
    std::size_t nodes = 0;
    for (std::size_t k = 0; k < total; ++k) nodes += nodesOf(k);
    const std::size_t target =
        std::clamp<std::size_t>(nodes / (8 * static_cast<std::size_t>(pool.size())), 512, 65536);
    std::vector<std::size_t> starts{0};
    std::size_t sum = 0;
    for (std::size_t k = 0; k < total; ++k) {
        sum += nodesOf(k);
        if (sum >= target && k + 1 < total) {
            starts.push_back(k + 1);
            sum = 0;
        }
    }
    starts.push_back(total);
    const std::size_t count = starts.size() - 1;
    chunks.resize(count);
    trees.resize(total);
    std::vector<std::unique_ptr<Copier>> copiers(static_cast<std::size_t>(pool.size()));
    pool.forEach(count, [&](std::size_t ci, int worker) {
        std::unique_ptr<Copier>& copier = copiers[static_cast<std::size_t>(worker)];
        if (copier == nullptr) copier = std::make_unique<Copier>(st);
        chunks[ci] = std::make_unique<Chunk>();
        Chunk& c = *chunks[ci];
        std::size_t n = 0;
        for (std::size_t k = starts[ci]; k < starts[ci + 1]; ++k) n += nodesOf(k);
        for (auto* v : {&c.species, &c.depth, &c.end}) v->resize(n);
        c.duplication.resize(n);
        c.label.resize(n);
        c.awaySpecies.assign(2 * n, 0);
        c.awayDepth.assign(2 * n, 0);
        std::uint32_t first = 0;
        for (std::size_t k = starts[ci]; k < starts[ci + 1]; ++k) {
            const auto size = static_cast<std::uint32_t>(nodesOf(k));
            // The walk of a tree goes from node to node through pointers:
            // the next tree's nodes are asked for from memory, all at once,
            // while this one is copied.
            if (k + 1 < starts[ci + 1]) report.withGeneTree(k + 1, [](auto* g) { prefetchNodes(*g); });
            trees[k] = {&c, first, size, k >= nr};
            report.withGeneTree(k, [&](auto* g) { copier->copy(*g, c, first, trees[k]); });
            first += size;
        }
    });
}

}  // namespace genedupreport
