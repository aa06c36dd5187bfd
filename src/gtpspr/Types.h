// Node, tree and tree-set types of the search phase: weighted costs in double
// precision, constraint colours, rooted and unrooted gene trees.
#pragma once

#include <cstdint>

#include "core/GeneTrees.h"
#include "core/SpeciesTreeBase.h"
#include "core/TreeSetBase.h"
#include "engine/NodeScratch.h"

namespace gtpspr {

struct SpeciesNode : SpeciesNodeBase<SpeciesNode, double, std::int32_t> {
    std::uint32_t color = 0;  // constraint colour, 0 outside every marked clade
};
using NamedSpeciesNode = Named<SpeciesNode>;
struct GeneNodeRooted : GeneNodeRootedBase<GeneNodeRooted, SpeciesNode> {};
using NamedGeneNodeRooted = Named<GeneNodeRooted>;
struct GeneNodeUnrooted : GeneNodeUnrootedBase<GeneNodeUnrooted, SpeciesNode> {};
using NamedGeneNodeUnrooted = Named<GeneNodeUnrooted>;

class SpeciesTree : public SpeciesTreeBase<SpeciesNode, NamedSpeciesNode> {
public:
    unsigned constraintCount = 0;

    // A node followed (or preceded) by "[&CONSTRAINT]" gets the next colour.
    void createNode(TempNode& record) override {
        SpeciesTreeBase::createNode(record);
        for (const std::string& comment : record.comments)
            if (comment == "[&CONSTRAINT]") {
                record.node->color = ++constraintCount;
                break;
            }
    }

    // Every node takes the colour of its nearest marked ancestor-or-self.
    void colorSpeciesTreeByConstraintsDFS(SpeciesNode* node, unsigned& color) {
        if (node == nullptr) return;
        if (node->color == 0) node->color = color;
        for (int i = 0; i < 2; ++i) colorSpeciesTreeByConstraintsDFS(node->child(i), node->color);
    }
};

class GeneTreeRooted : public GeneTreeRootedBase<GeneNodeRooted, NamedGeneNodeRooted> {};
class GeneTreeUnrooted : public GeneTreeUnrootedBase<GeneNodeUnrooted, NamedGeneNodeUnrooted> {};

struct Phase {
    using SpeciesNode = gtpspr::SpeciesNode;
    using NamedSpeciesNode = gtpspr::NamedSpeciesNode;
    using SpeciesTree = gtpspr::SpeciesTree;
    using GeneNodeRooted = gtpspr::GeneNodeRooted;
    using GeneTreeRooted = gtpspr::GeneTreeRooted;
    using GeneNodeUnrooted = gtpspr::GeneNodeUnrooted;
    using GeneTreeUnrooted = gtpspr::GeneTreeUnrooted;
    using Cost = double;
    static constexpr Reader reader = Reader::search;
    static constexpr bool nullNeutral = false;
    static constexpr bool colors = true;
    static constexpr bool weighted = true;
};

class TreeSet : public TreeSetBase<Phase> {};

}  // namespace gtpspr
