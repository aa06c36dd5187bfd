// Node, tree and tree-set types of the leaf-adding phase: a species tree that
// grows one leaf at a time, whole-number unweighted costs, every gene tree
// read as rooted, gene leaves of species not yet placed mapped to null, and
// the constraint groups that must end up as clades of the tree built.
#pragma once

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "core/GeneTrees.h"
#include "core/SpeciesTreeBase.h"
#include "core/TreeSetBase.h"
#include "engine/NodeScratch.h"
#include "tree/Globals.h"
#include "tree/Input.h"

namespace buildtree::LEAFADD {

struct SpeciesNode : SpeciesNodeBase<SpeciesNode, std::uint32_t, std::int32_t> {
    // Constraint group whose clade holds this node's whole subtree, or -1:
    // a leaf has its species' group, an internal node its children's group
    // when both agree.
    int group = -1;
};
using NamedSpeciesNode = Named<SpeciesNode>;
struct GeneNodeRooted : GeneNodeRootedBase<GeneNodeRooted, SpeciesNode> {};
using NamedGeneNodeRooted = Named<GeneNodeRooted>;
struct GeneNodeUnrooted : GeneNodeUnrootedBase<GeneNodeUnrooted, SpeciesNode> {};
using NamedGeneNodeUnrooted = Named<GeneNodeUnrooted>;

// Writes "[&CONSTRAINT]" after the top node of every constraint clade (a node
// whose group differs from its parent's), so that the search phase reading
// the text keeps those clades together.  The root is never marked.
class SpeciesTree : public SpeciesTreeBase<SpeciesNode, NamedSpeciesNode> {
public:
    void namednode2newick(std::ostream& os, NamedSpeciesNode* node) override {
        SpeciesTreeBase::namednode2newick(os, node);
        writeMarker(os, node);
    }
    void node2newick(std::ostream& os, SpeciesNode* node) override { writeMarker(os, node); }

private:
    static void writeMarker(std::ostream& os, SpeciesNode* node) {
        if (node->parent() != nullptr && node->group != node->parent()->group) os << "[&CONSTRAINT]";
    }
};

class GeneTreeRooted : public GeneTreeRootedBase<GeneNodeRooted, NamedGeneNodeRooted> {};
class GeneTreeUnrooted : public GeneTreeUnrootedBase<GeneNodeUnrooted, NamedGeneNodeUnrooted> {};

struct Phase {
    using SpeciesNode = LEAFADD::SpeciesNode;
    using NamedSpeciesNode = LEAFADD::NamedSpeciesNode;
    using SpeciesTree = LEAFADD::SpeciesTree;
    using GeneNodeRooted = LEAFADD::GeneNodeRooted;
    using GeneTreeRooted = LEAFADD::GeneTreeRooted;
    using GeneNodeUnrooted = LEAFADD::GeneNodeUnrooted;
    using GeneTreeUnrooted = LEAFADD::GeneTreeUnrooted;
    using Cost = std::uint32_t;
    static constexpr Reader reader = Reader::leafAdd;
    static constexpr bool nullNeutral = true;
    static constexpr bool colors = false;
    static constexpr bool weighted = false;
};

class TreeSet : public TreeSetBase<Phase> {
public:
    // Groups of species names that must form clades, in file order.
    std::vector<std::vector<std::string>> constraints;

    // Reads a constraints file: groups of species names separated by ","
    // and each ended by ";" (blanks, line breaks and bracket comments between
    // the tokens are skipped).  Names no gene tree contains are dropped with
    // a warning, groups left with fewer than two names likewise.  A missing
    // name or separator and an unfinished group end the process.
    void readConstraints(Input& input) {
        char c;
        while (input.nextAnyChar(c)) {
            input.pushBack(c);
            std::vector<std::string> group;
            for (;;) {
                const std::string name = input.getName();
                if (name.empty()) fatalError("expected species name in constraints input " + input.getPos());
                if (NodeID::namelist.find(name) == NodeID::namelist.end())
                    countedWarning("constraint species not in any gene tree, ignored",
                                   "species '" + name +
                                       "' listed in constraints input was not found in taxa set - species ignored");
                else
                    group.push_back(name);
                if (!input.nextAnyChar(c)) fatalError("unexpected end constraints input " + input.getPos());
                if (c == ';') break;
                if (c != ',') fatalError("expected ',' in constraints input " + input.getPos());
            }
            if (group.size() < 2) {
                warning("constraint has to contain at least 2 species - constraint ignored");
                continue;
            }
            constraints.push_back(std::move(group));
            if (!quiet) progress() << "Constraint of " << constraints.back().size() << " taxa" << std::endl;
        }
        writeWarningCounts();
        if (constraints.empty())
            warning("no constraints found");
        else if (!quiet)
            progress() << constraints.size() << " constraints total" << std::endl;
    }
};

}  // namespace buildtree::LEAFADD
