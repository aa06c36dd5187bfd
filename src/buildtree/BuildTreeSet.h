// The random starting tree: gene trees read as they are, and a random rooted
// binary species tree over all their species.
#pragma once

#include <string>
#include <vector>

#include "tree/Input.h"
#include "tree/OwningList.h"
#include "tree/TreeIO.h"

namespace buildtree {

struct SpeciesNode : TreeNodeRooted<SpeciesNode> {};
struct NamedSpeciesNode : SpeciesNode, NodeID {
    explicit NamedSpeciesNode(const std::string& name) : NodeID(name) {}
};
struct GeneNode : TreeNodeRooted<GeneNode> {};
struct NamedGeneNode : GeneNode, NodeID {
    explicit NamedGeneNode(const std::string& name) : NodeID(name) {}
};

class SpeciesTree : public TreeIO<Tree<SpeciesNode, NamedSpeciesNode>> {};

class GeneTree : public TreeIO<Tree<GeneNode, NamedGeneNode>> {
public:
    GeneTree() { geneTree = true; }
    bool rooted = true;
};

class BuildTreeSet {
public:
    OwningList<GeneTree> geneTrees;  // in input order
    SpeciesTree speciesTree;         // empty until createRandomTree

    // Reads the gene trees with their [&U]/[&R] markers (weights are not
    // read); ends the process with "no input for the gene trees" when there
    // is none.  Returns the number read.
    int readTrees(Input& input);

    // Joins two uniformly drawn subtrees until one is left: a random rooted
    // binary tree over the sorted distinct species of the gene trees.  Two
    // draws of rand() per internal node.  With outgroup species (each in some
    // gene tree, else the program ends), the outgroup and the others are
    // joined each on their own and the two sides last, so that they are the
    // root's two sides.
    void createRandomTree(const std::vector<std::string>& outgroup = {});
};

}  // namespace buildtree
