// What the full-tree passes (the reference the sparse evaluation is checked
// against, and the evaluation where sums are inexact) keep in the species
// nodes: the duplication counters and costs, the relevant-tree fields, the
// loss counters and costs, the species node base of the phases that carry
// them, and the gene nodes' secondary mappings.  The sparse evaluation
// keeps all it writes in its workspace.
#pragma once

#include <cstdint>

#include "core/Records.h"

// Duplication counters of one gene tree and the accumulated duplication cost
// of regrafting onto the edge above the node.
template <class Cost>
struct GeneDuplication {
    std::uint32_t count = 0;
    std::uint32_t count0 = 0;
    std::uint32_t count1 = 0;
    Cost score{};
    Cost tempScore{};
};

// Relevant-tree fields of one gene tree and the loss counters and costs.
template <class Cost, class Depth>
struct GeneLoss {
    std::uint32_t leafCount = 0;
    std::int32_t counter1 = 0, counter2 = 0, counter3 = 0, counter4 = 0, counter5 = 0, counter6 = 0;
    std::int32_t lossDelta = 0;
    Depth depth = 0;
    Cost lossScore{};
    Cost tempLossScore{};
    bool relevant = false;
};

// The secondary mapping of a gene node: its mapping when the species of the
// pruned subtree are ignored.
template <class SpeciesNode>
struct SecondaryMapping {
    SpeciesNode* secondaryMapping = nullptr;
};

// Species node of a reconciling phase: tree links, order, duplication and loss
// records and the relevant-tree overlay.
template <class Self, class Cost, class Depth>
struct SpeciesNodeBase : TreeNodeRooted<Self>, Order, GeneDuplication<Cost>, GeneLoss<Cost, Depth> {
    using CostType = Cost;
    Self* relevantParent = nullptr;
    Self* relevantChild0 = nullptr;
    Self* relevantChild1 = nullptr;
};
