// Duplication + loss costs of inserting each missing species at every
// position of the growing leaf-adding tree, for one insertion step, without
// reconciling every gene tree once per missing species.
//
// cost(c, t) is what the engine gives for a leaf of species candidates[c]
// hung above the node of index t: the sum over the gene trees of the number
// of duplications plus losses of the gene tree restricted to the placed
// species and the candidate, as an unsigned 32-bit sum (a x duplications + b x
// losses in the cost model's whole units).  See FastInsertions.cpp for the
// method.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "buildtree/LEAFADD/Types.h"
#include "core/CostModel.h"

class WorkerPool;

namespace buildtree {

class FastInsertionScorer {
public:
    static constexpr std::uint32_t none = 0xffffffffu;

    // Preprocesses the gene trees (binary rooted trees, as the leaf-adding
    // reader leaves them); species i is species[i] (distinct names, every
    // gene leaf name among them).  Linear in the size of the gene trees,
    // spread over the pool's workers when one is given (useWorkers).
    FastInsertionScorer(const std::vector<LEAFADD::GeneTreeRooted*>& geneTrees, const std::vector<std::string>& species,
                        const core::CostModel& model = {}, WorkerPool* pool = nullptr);

    // The index of a species name, or none.
    std::uint32_t speciesId(const std::string& name) const;

    // Scores the insertion of every species of `candidates` (indices, none
    // placed) above every node of `tree`, whose leaves are the placed species.
    // Renumbers the nodes' idx to their list positions (as the engine does).
    void scoreStep(LEAFADD::SpeciesTree& tree, const std::vector<std::uint32_t>& candidates);

    // Spreads the gene trees of every step over the pool's workers (null:
    // the calling thread alone).  The sums are exact integers, so the split
    // leaves every cost as it is.
    void useWorkers(WorkerPool* pool) { pool_ = pool; }

    // After scoreStep: the cost of candidates[c] above the node of index idx.
    std::uint32_t cost(std::size_t c, std::uint32_t idx) const { return result_[c * treeSize_ + idx]; }

    ~FastInsertionScorer();  // out of line: Pass is complete only there

private:
    struct GeneTree {
        std::uint32_t nodeOffset, nodeCount;    // nodes in post-order, the root last
        std::uint32_t entryOffset, entryCount;  // species entries, ascending species
    };
    struct Entry {
        std::uint32_t species, leafOffset, leafCount;  // leaves at leaves_[leafOffset ..]
    };
    // The working data and sums of one worker over its share of a step's
    // gene trees.
    class Pass;

    void prepareSpeciesTree(LEAFADD::SpeciesTree& tree);
    bool inside(std::uint32_t u, std::uint32_t v) const {
        return first_[v] <= number_[u] && number_[u] <= last_[v];
    }
    std::uint32_t childToward(std::uint32_t v, std::uint32_t u) const {
        return inside(u, child0_[v]) ? child0_[v] : child1_[v];
    }

    std::int64_t dupUnits_, lossUnits_;  // a and b of the cost model

    // Gene trees, flattened; node indices are local to their tree.
    std::vector<GeneTree> trees_;
    std::vector<std::uint32_t> geneChild0_, geneChild1_, geneParent_, geneDepth_, geneSpecies_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> leaves_;
    std::unordered_map<std::string, std::uint32_t> idOf_;
    std::size_t speciesCount_ = 0;
    std::uint32_t maxNodes_ = 0;

    // The species tree of the step, by node idx.
    LEAFADD::SpeciesTree* tree_ = nullptr;
    std::size_t treeSize_ = 0;
    std::uint32_t treeRoot_ = none;
    std::vector<std::uint32_t> child0_, child1_, parent_, number_, first_, last_, preorder_;
    std::vector<std::uint32_t> leafOf_;       // per species: its leaf's idx, or none
    std::vector<std::uint32_t> candidateOf_;  // per species: its index in the candidates, or none
    std::uint32_t candidateCount_ = 0;

    WorkerPool* pool_ = nullptr;
    std::vector<std::unique_ptr<Pass>> passes_;  // one per worker
    std::vector<std::int64_t> everyRow_;  // of a step: the workers' additions for every candidate, summed
    std::vector<std::uint32_t> result_;
};

}  // namespace buildtree
