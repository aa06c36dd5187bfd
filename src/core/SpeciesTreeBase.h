// Species tree of a reconciling phase: in-order numbering and constant-time
// LCA queries through a range-minimum structure over the in-order depths.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/RangeMinimum.h"
#include "tree/TreeIO.h"

template <class Node, class NamedNodeT>
class SpeciesTreeBase : public TreeIO<Tree<Node, NamedNodeT>> {
public:
    std::vector<unsigned> inorderNodes;     // idx of each node, in in-order
    std::vector<unsigned> inorderDepths;    // depth of each node (root 0), aligned with inorderNodes
    std::vector<unsigned> inorderPosition;  // position in the two arrays above, by idx
    std::unique_ptr<rmqinfo> rmq;

    // In-order numbering of node's subtree starting at counter; returns `last`.
    int establishOrderDFS(Node* node, int& counter) {
        node->first = counter;
        if (node->child(0) != nullptr) {
            establishOrderDFS(node->child(0), counter);
            ++counter;
        }
        node->number = counter;
        if (node->child(1) != nullptr) {
            ++counter;
            establishOrderDFS(node->child(1), counter);
        }
        node->last = counter;
        return counter;
    }

    void numberTree() {
        int counter = 0;
        if (this->root != nullptr) establishOrderDFS(this->root, counter);
    }

    // Appends node's subtree in in-order to the two cursors.
    void createInorderSequence(Node*& node, unsigned*& nodesOut, unsigned*& depthsOut, int depth) {
        if (node == nullptr) return;
        createInorderSequence(node->child(0), nodesOut, depthsOut, depth + 1);
        *nodesOut++ = node->idx;
        *depthsOut++ = static_cast<unsigned>(depth);
        createInorderSequence(node->child(1), nodesOut, depthsOut, depth + 1);
    }

    // Builds the LCA tables for the current shape, by the nodes' idx (their
    // places in the node list, which the tree keeps).  O(n).  The structure
    // is kept until the next call or releaseLCA.
    const rmqinfo* preprocessLCA() {
        const std::size_t n = this->nodes.size();
        if (inorderNodes.size() != n) {
            inorderNodes.assign(n, 0);
            inorderDepths.assign(n, 0);
            inorderPosition.assign(n, 0);
        }
        if (this->root != nullptr) {
            unsigned* nodesOut = inorderNodes.data();
            unsigned* depthsOut = inorderDepths.data();
            createInorderSequence(this->root, nodesOut, depthsOut, 0);
        }
        for (std::size_t i = n; i-- > 0;) inorderPosition[inorderNodes[i]] = static_cast<unsigned>(i);
        releaseLCA();
        rmq = rm_query_preprocess(inorderDepths.data(), static_cast<unsigned>(n));
        return rmq.get();
    }

    void releaseLCA() { rmq.reset(); }

    // LCA of two species nodes; both non-null, tables built.  O(1).
    Node* lca(Node* a, Node* b) const { return a == b ? a : this->nodes[lcaIndex(a->idx, b->idx)]; }

    // The same by node indices.
    unsigned lcaIndex(unsigned a, unsigned b) const {
        if (a == b) return a;
        return inorderNodes[rm_query(rmq.get(), inorderPosition[a], inorderPosition[b])];
    }

    // u lies in v's subtree (numbering current).
    static bool inside(const Node* u, const Node* v) { return v->first <= u->number && u->number <= v->last; }
};
