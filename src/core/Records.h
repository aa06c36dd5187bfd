// Per-node reconciliation records and the node bases every reconciling phase
// builds its node types from: the species nodes' in-order numbering and the
// gene nodes' mappings, what every phase (the report included) reads and
// keeps.  The relevant-tree fields of the species nodes are in
// engine/NodeScratch.h; what an evaluation writes is in its workspace.
// Records are plain: no virtual functions, so the multiple inheritance of
// the node types costs nothing.
#pragma once

#include <cstdint>
#include <string>

#include "tree/TreeNode.h"

// In-order numbering of a species node: number, and the range of numbers in
// its subtree.  u lies below v exactly when first(v) <= number(u) <= last(v).
struct Order {
    std::int32_t number = 0;
    std::int32_t first = 0;
    std::int32_t last = 0;
};

template <class SpeciesNode>
struct PrimaryMappingRooted {
    SpeciesNode* mapping = nullptr;
};

// One directed mapping per neighbour slot: mappings[i] is the mapping of this
// node when neighbour i is taken as its parent.
template <class SpeciesNode>
struct PrimaryMappingUnrooted {
    SpeciesNode* mappings[3] = {nullptr, nullptr, nullptr};
};

template <class Self, class SpeciesNode>
struct GeneNodeRootedBase : TreeNodeRooted<Self>, PrimaryMappingRooted<SpeciesNode> {
    static constexpr bool unrooted = false;
    std::int32_t speciesId = -1;  // dense id of a leaf's species name, assigned by the leaf mapping
    // The node's mapping in the tree as it is rooted.
    SpeciesNode*& currentMapping() { return this->mapping; }
    void clearMapping() { this->mapping = nullptr; }
};

template <class Self, class SpeciesNode>
struct GeneNodeUnrootedBase : TreeNodeUnrooted<Self>, PrimaryMappingUnrooted<SpeciesNode> {
    static constexpr bool unrooted = true;
    std::int32_t speciesId = -1;  // dense id of a leaf's species name, assigned by the leaf mapping
    SpeciesNode*& currentMapping() { return this->mappings[this->parentIndex]; }
    void clearMapping() { this->mappings[0] = this->mappings[1] = this->mappings[2] = nullptr; }
};

// Named variant of a node type: the node and its interned name.
template <class Base>
struct Named : Base, NodeID {
    explicit Named(const std::string& name) : NodeID(name) {}
};
