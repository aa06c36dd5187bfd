// Duplication + loss costs of the three rooted trees on every triple of
// species, for the starting triple of the leaf-adding generator, without
// reconciling every gene tree once per triple.
//
// For a triple of species (a, b, c) = (index1, index2, index3) the three
// trees are, in the order the generator offers them:
//   topology 0: ((a,b),c)   the position above the pair
//   topology 1: ((a,c),b)   the position above a
//   topology 2: ((b,c),a)   the position above b
// and the cost of a topology is the sum over the gene trees of the number of
// duplications plus losses of the gene tree restricted to the leaves of a, b
// and c (the leaf-adding reconciliation: gene leaves of other species count
// for nothing), as unsigned 32-bit sums.  See FastTriplets.cpp for the method.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "buildtree/LEAFADD/Types.h"

struct rmqinfo;

namespace buildtree {

class FastTripletScorer {
public:
    // Costs of the three topologies, indexed as above.
    using Costs = std::array<std::uint32_t, 3>;

    // Preprocesses the gene trees (binary rooted trees, as the leaf-adding
    // reader leaves them) for the species `species` (species i is the name
    // species[i]; names must be distinct).  Gene leaves of other names are
    // ignored.  Linear in the total size of the gene trees.
    FastTripletScorer(const std::vector<LEAFADD::GeneTreeRooted*>& geneTrees, const std::vector<std::string>& species);
    ~FastTripletScorer();
    FastTripletScorer(const FastTripletScorer&) = delete;
    FastTripletScorer& operator=(const FastTripletScorer&) = delete;

    int speciesCount() const { return static_cast<int>(bySpecies_.size()); }

    // The costs of one triple i1 < i2 < i3, gene tree by gene tree (each gene
    // tree holding two or more leaves of the three species is restricted and
    // costed on its own).
    Costs scoreTriple(int i1, int i2, int i3) const;

    // Calls visit(i1, i2, i3, costs) for every triple i1 < i2 < i3 of species
    // indices, in lexicographic order; the same costs as scoreTriple.
    template <class Visit>
    void forEachTriple(Visit&& visit) {
        const int n = speciesCount();
        for (int a = 0; a + 2 < n; ++a)
            for (int b = a + 1; b + 1 < n; ++b) {
                const std::vector<Costs>& costs = scorePair(a, b);
                for (int c = b + 1; c < n; ++c) visit(a, b, c, costs[static_cast<std::size_t>(c)]);
            }
    }

    // The costs of the triples (a, b, c) for every c > b, at index c of the
    // result (valid until the next call).  Calls with the same a in a row
    // share a's preprocessing.
    const std::vector<Costs>& scorePair(int a, int b);

    // Cost of one node of a restricted gene tree whose children hold the
    // species sets m0 and m1 (bit 0 = a, bit 1 = b, bit 2 = c), when the
    // species present in the gene tree are `present` (m0 | m1 a subset of it),
    // on the given topology.  0 for sets that cannot occur.
    static std::uint32_t nodeCost(unsigned present, int topology, unsigned m0, unsigned m1);

private:
    // One species in one gene tree: its leaves' in-order ranks (ascending) at
    // ranks_[offset ..], and at adjDepth_[offset + i] the depth of the LCA of
    // its leaves i and i + 1.
    struct Entry {
        std::uint32_t species;
        std::uint32_t count;
        std::uint32_t offset;
        std::uint32_t selfCost;  // cost of the gene tree restricted to this species alone
    };
    struct GeneTree {
        std::uint32_t leafCount;
        std::uint32_t gapOffset;  // gapDepth_[gapOffset + i]: depth of the LCA of leaves i and i + 1
        rmqinfo* rmq;             // over those leafCount - 1 depths; null with fewer than two leaves
        std::uint32_t firstEntry, entryCount;  // entries_, ascending species
        std::uint32_t firstMulti, multiCount;  // multiEntries_: the entries with two or more leaves
    };
    struct Occurrence {
        std::uint32_t tree;
        std::uint32_t entry;
    };
    // A restricted gene tree being costed: the leaves in rank order, the
    // species bit of each and the LCA depth of each leaf with the next one.
    struct Merged;

    std::uint32_t lcaDepth(const GeneTree& t, std::uint32_t x, std::uint32_t y) const;
    void prepareFirst(int a);
    void mergePair(const GeneTree& t, const Entry* ea, const Entry* eb, const std::uint32_t* fromA, Merged& ab) const;
    void addThird(const GeneTree& t, const Merged& ab, const Entry& ec, const std::uint32_t* fromA, Costs& sums);

    std::vector<GeneTree> trees_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> multiEntries_;
    std::vector<std::uint32_t> ranks_;
    std::vector<std::uint32_t> adjDepth_;
    std::vector<std::uint32_t> gapDepth_;
    std::vector<std::vector<Occurrence>> bySpecies_;  // ascending tree
    std::vector<std::uint32_t> selfTotal_;            // per species: sum of selfCost over the gene trees
    std::uint32_t maxLeaves_ = 0;

    // Working data of scorePair.
    int first_ = -1;                      // the a whose LCA depths are in fromA_
    std::vector<std::uint32_t> fromAOffset_;  // per gene tree: start in fromA_, or none
    std::vector<std::uint32_t> fromA_;        // depth of the LCA of a's single leaf and each leaf
    std::vector<Costs> acc_;                  // per c: the correction summed over the gene trees
    std::vector<std::array<std::uint32_t, 3>> oneEach_;  // per c: gene trees with one leaf each, by gene topology
    std::vector<Costs> result_;
    std::vector<std::uint32_t> stackMask_, stackDepth_;
    std::vector<std::uint32_t> mergedRank_, mergedBit_, mergedDepth_;
};

}  // namespace buildtree
