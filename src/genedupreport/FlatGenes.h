// The reconciled gene trees of a report copied once into flat arrays, for
// the outputs that read every gene tree (events, branch support, the
// reconciled trees in NHX and recPhyloXML): each gene tree is walked through
// its nodes and its relevant tree built once, on the workers, and the
// outputs then read small arrays in order instead of the node trees.
//
// A gene tree's nodes are held in preorder at its chosen rooting (an
// unrooted tree's virtual root first), child 0's subtree before child 1's:
// node i's child 0 is i + 1 and its child 1 is end(i + 1).  Each node holds
// the species node (idx) of its mapping, the relevant depth of that mapping,
// whether it is a duplication and a leaf's label; an internal node of an
// unrooted tree also holds the mapping (and its relevant depth) of its side
// away from each child: the node's mapping were the tree rooted on that
// child's edge.  Of the losses a gene tree holds only their number on each
// species node (a tree of n species may hold of the order of n x n losses):
// the recPhyloXML writer finds each loss again, tree by tree, as it writes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "genedupreport/GeneSpecies.h"
#include "genedupreport/Report.h"
#include "tree/WorkerPool.h"

namespace genedupreport {

class FlatGenes {
public:
    // Consecutive gene trees' nodes, and their losses counted per species
    // branch.
    struct Chunk {
        std::vector<std::uint32_t> species;  // by node: idx of the mapping
        std::vector<std::uint32_t> depth;    // by node: relevant depth of the mapping
        std::vector<std::uint32_t> end;      // by node: one past its subtree
        std::vector<std::uint8_t> duplication;
        std::vector<const std::string*> label;  // by node: a leaf's label, else null
        // At 2 x node + j, for an internal node of an unrooted tree but its
        // virtual root (else 0): the mapping (idx), and its relevant depth,
        // of the node's side away from child j.
        std::vector<std::uint32_t> awaySpecies, awayDepth;
        // Of each gene tree in turn, per species node (idx) with losses:
        // how many of the tree's losses sit on the branch above it.
        struct LossCount {
            std::uint32_t species;
            std::uint64_t count;
        };
        std::vector<LossCount> lossCounts;
    };

    // One gene tree: its nodes first .. first + size - 1 of its chunk, its
    // loss counts firstCount .. firstCount + counts - 1, and its losses in all.
    struct Tree {
        const Chunk* chunk;
        std::uint32_t first, size;
        bool unrooted;
        std::size_t firstCount = 0, counts = 0;
        std::uint64_t losses = 0;
    };

    // The report's gene trees (rooted ones first, then unrooted, as the
    // report holds them) at their chosen rootings, on the pool's workers.
    // The species tree must be numbered with its LCA tables built.
    FlatGenes(Report& report, WorkerPool& pool);

    std::size_t size() const { return trees.size(); }
    const Tree& operator[](std::size_t k) const { return trees[k]; }

private:
    std::vector<std::unique_ptr<Chunk>> chunks;
    std::vector<Tree> trees;
};

}  // namespace genedupreport
