// Node, tree and tree-set types of the report phase: unweighted unsigned
// counts, every species present, unrooted gene trees at their cheapest rooting.
#pragma once

#include <cstdint>

#include "core/GeneTrees.h"
#include "core/SpeciesTreeBase.h"
#include "core/Records.h"
#include "core/TreeSetBase.h"

namespace genedupreport {

// A species node of the report: links and in-order numbering only.  What
// the report counts lives in arrays of its own (GeneSpecies, by in-order
// number), so it carries no evaluation records.
struct SpeciesNode : TreeNodeRooted<SpeciesNode>, Order {};
using NamedSpeciesNode = Named<SpeciesNode>;
struct GeneNodeRooted : GeneNodeRootedBase<GeneNodeRooted, SpeciesNode> {};
using NamedGeneNodeRooted = Named<GeneNodeRooted>;
struct GeneNodeUnrooted : GeneNodeUnrootedBase<GeneNodeUnrooted, SpeciesNode> {};
using NamedGeneNodeUnrooted = Named<GeneNodeUnrooted>;

class SpeciesTree : public SpeciesTreeBase<SpeciesNode, NamedSpeciesNode> {};

// Result counters of one gene tree.
class GeneTree {
public:
    std::uint32_t duplications = 0;
    std::uint32_t losses = 0;
    std::uint32_t cheapestRootings = 1;  // unrooted trees: rootings of the least cost
    virtual ~GeneTree() = default;
};

class GeneTreeRooted : public GeneTree, public GeneTreeRootedBase<GeneNodeRooted, NamedGeneNodeRooted> {};
class GeneTreeUnrooted : public GeneTree, public GeneTreeUnrootedBase<GeneNodeUnrooted, NamedGeneNodeUnrooted> {};

struct Phase {
    using SpeciesNode = genedupreport::SpeciesNode;
    using NamedSpeciesNode = genedupreport::NamedSpeciesNode;
    using SpeciesTree = genedupreport::SpeciesTree;
    using GeneNodeRooted = genedupreport::GeneNodeRooted;
    using GeneTreeRooted = genedupreport::GeneTreeRooted;
    using GeneNodeUnrooted = genedupreport::GeneNodeUnrooted;
    using GeneTreeUnrooted = genedupreport::GeneTreeUnrooted;
    using Cost = unsigned;
    static constexpr Reader reader = Reader::report;
    static constexpr bool nullNeutral = false;
    static constexpr bool colors = false;
};

class TreeSet : public TreeSetBase<Phase> {};

}  // namespace genedupreport
