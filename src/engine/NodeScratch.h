// The relevant tree of one gene tree on the species nodes' own fields: the
// node form of the overlay (see RelevantTree.h), which the leaf-adding
// phase's insertion scorer builds on its own copies of the species nodes and
// the tests count losses on.  An evaluation of the engine writes none of
// it: all it writes is in its workspace.  Also the species node base of the
// phases that carry it.
#pragma once

#include <cstdint>

#include "core/Records.h"

// Relevant-tree fields: gene leaves below, relevant depth, whether relevant.
template <class Depth>
struct RelevantFields {
    std::uint32_t leafCount = 0;
    Depth depth = 0;
    bool relevant = false;
};

// Species node of a reconciling phase: tree links, order and the
// relevant-tree overlay.
template <class Self, class Cost, class Depth>
struct SpeciesNodeBase : TreeNodeRooted<Self>, Order, RelevantFields<Depth> {
    using CostType = Cost;
    Self* relevantParent = nullptr;
    Self* relevantChild0 = nullptr;
    Self* relevantChild1 = nullptr;
};
