// The relevant tree of one gene tree, an overlay on the species tree: the
// species nodes that are the LCA of some set of the gene tree's species,
// linked to each other.  Losses are measured as depth differences in it, so
// species absent from a gene tree cause no losses.  Written once for every
// reconciling phase.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Events.h"

namespace engine {

// Clears the relevant-tree fields, loss counters and loss delta of the
// subtree.  Costs (score, lossScore and their temporaries) are not touched.
template <class SpeciesNode>
void resetRelevantTree(SpeciesNode* node) {
    if (node == nullptr) return;
    resetRelevantTree(node->child(0));
    resetRelevantTree(node->child(1));
    node->leafCount = 0;
    node->lossDelta = 0;
    node->depth = 0;
    node->counter1 = node->counter2 = node->counter3 = node->counter4 = node->counter5 = node->counter6 = 0;
    node->relevant = false;
    node->relevantParent = node->relevantChild0 = node->relevantChild1 = nullptr;
}

// One leafCount per gene leaf on its species (null mappings skipped).
template <class GeneTree>
void addGeneLeafCounts(GeneTree& g) {
    for (auto* leaf : g.leaves)
        if (auto* m = leaf->currentMapping()) ++m->leafCount;
}

// Post-order: leafCount of an internal node is the sum of its children's.
template <class SpeciesNode>
void doPostOrder(SpeciesNode* node) {
    if (node == nullptr) return;
    SpeciesNode* c0 = node->child(0);
    SpeciesNode* c1 = node->child(1);
    doPostOrder(c0);
    doPostOrder(c1);
    if (c0 != nullptr && c1 != nullptr) node->leafCount = c0->leafCount + c1->leafCount;
}

// Post-order: an internal node is relevant when both sides hold gene leaves,
// a leaf when it holds one.
template <class SpeciesNode>
void doSecondPostOrder(SpeciesNode* node) {
    if (node == nullptr) return;
    SpeciesNode* c0 = node->child(0);
    SpeciesNode* c1 = node->child(1);
    doSecondPostOrder(c0);
    doSecondPostOrder(c1);
    if (c0 != nullptr && c1 != nullptr)
        node->relevant = c0->leafCount != 0 && c1->leafCount != 0;
    else
        node->relevant = node->leafCount != 0;
}

// Pre-order: depth of a relevant node = 1 + number of relevant proper ancestors.
template <class SpeciesNode>
void doPreOrder(SpeciesNode* node, int depth) {
    if (node == nullptr) return;
    if (node->relevant) {
        node->depth = depth;
        ++depth;
    }
    doPreOrder(node->child(0), depth);
    doPreOrder(node->child(1), depth);
}

// Links every relevant node to its nearest relevant proper ancestor; the
// ancestor's relevantChild0 is the top relevant node of its child-0 side.
template <class SpeciesNode>
void setPointersPostOrder(SpeciesNode* node, SpeciesNode* nearest = nullptr) {
    if (node == nullptr) return;
    if (node->relevant) {
        if (nearest != nullptr) {
            node->relevantParent = nearest;
            (nearest->relevantChild0 == nullptr ? nearest->relevantChild0 : nearest->relevantChild1) = node;
        }
        nearest = node;
    }
    setPointersPostOrder(node->child(0), nearest);
    setPointersPostOrder(node->child(1), nearest);
}

// Builds the whole relevant tree of gene tree g below the species root.
template <class SpeciesNode, class GeneTree>
void buildRelevantTree(SpeciesNode* root, GeneTree& g, bool withLinks) {
    resetRelevantTree(root);
    addGeneLeafCounts(g);
    doPostOrder(root);
    doSecondPostOrder(root);
    doPreOrder(root, 1);
    if (withLinks) setPointersPostOrder(root);
}

// Relevant depths from 1 at x, down the relevant links.
template <class SpeciesNode>
void setRelevantDepths(SpeciesNode* x, int depth) {
    x->relevant = true;
    x->depth = depth;
    if (x->relevantChild0 != nullptr) setRelevantDepths(x->relevantChild0, depth + 1);
    if (x->relevantChild1 != nullptr) setRelevantDepths(x->relevantChild1, depth + 1);
}

// The relevant tree of a set of species leaves, touching only its own nodes:
// the leaves and the LCAs of in-order neighbours, linked as the Cartesian
// tree of their depths (two distinct LCAs at equal depth have a shallower one
// between them), with relevant depths from 1 at the top.  `leaves` holds each
// leaf once and is put into in-order; `isLeaf(x)` tells the listed leaves
// apart (to read them off the tree's in-order sequence when they are many);
// `nodes` receives the tree's nodes, `stack` is scratch.  The species tree's
// numbering and LCA tables must be current.  Returns the top node, or null
// for no leaves.
template <class SpeciesTree, class SpeciesNode, class IsLeaf>
SpeciesNode* buildSparseRelevantTree(SpeciesTree& tree, std::vector<SpeciesNode*>& leaves, IsLeaf isLeaf,
                                     std::vector<SpeciesNode*>& nodes, std::vector<SpeciesNode*>& stack) {
    nodes.clear();
    if (leaves.empty()) return nullptr;
    // In in-order: sorted when few, else read off the in-order sequence.
    const std::size_t n = tree.nodes.size();
    std::size_t logK = 1;
    while ((std::size_t(1) << logK) < leaves.size()) ++logK;
    if (leaves.size() * logK * 4 < n) {
        std::sort(leaves.begin(), leaves.end(),
                  [](const SpeciesNode* a, const SpeciesNode* b) { return a->number < b->number; });
    } else {
        leaves.clear();
        for (std::size_t p = 0; p < n; ++p) {
            SpeciesNode* x = tree.nodes[tree.inorderNodes[p]];
            if (isLeaf(x)) leaves.push_back(x);
        }
    }
    const std::size_t k = leaves.size();
    for (std::size_t i = 0; i + 1 < k; ++i) nodes.push_back(tree.lca(leaves[i], leaves[i + 1]));
    // Cartesian tree on depth over leaf0, lca0, leaf1, lca1, ..., leaf(k-1).
    stack.clear();
    for (std::size_t e = 0; e < 2 * k - 1; ++e) {
        SpeciesNode* x = (e % 2 == 0) ? leaves[e / 2] : nodes[e / 2];
        const unsigned dx = tree.inorderDepths[static_cast<std::size_t>(x->number)];
        SpeciesNode* last = nullptr;
        while (!stack.empty() && tree.inorderDepths[static_cast<std::size_t>(stack.back()->number)] > dx) {
            last = stack.back();
            stack.pop_back();
        }
        if (last != nullptr) {
            x->relevantChild0 = last;
            last->relevantParent = x;
        }
        if (!stack.empty()) {
            stack.back()->relevantChild1 = x;
            x->relevantParent = stack.back();
        }
        stack.push_back(x);
    }
    nodes.insert(nodes.end(), leaves.begin(), leaves.end());
    // The Cartesian root, the least deep node, stays at the stack's bottom.
    SpeciesNode* top = stack.front();
    top->relevantParent = nullptr;
    setRelevantDepths(top, 1);
    return top;
}

// Back to rest: the relevant-tree fields, loss counters and loss delta of
// the nodes of a sparse relevant tree; empties the list.
template <class SpeciesNode>
void clearSparseRelevantTree(std::vector<SpeciesNode*>& nodes) {
    for (SpeciesNode* x : nodes) {
        x->relevant = false;
        x->depth = 0;
        x->lossDelta = 0;
        x->counter1 = x->counter2 = x->counter3 = x->counter4 = x->counter5 = x->counter6 = 0;
        x->relevantParent = x->relevantChild0 = x->relevantChild1 = nullptr;
    }
    nodes.clear();
}

// Losses at one internal gene node from the depths of its and its children's
// mappings.  With nullNeutral a node with a null mapping on either side adds
// nothing (it stands for the restriction to the species placed so far).
template <bool nullNeutral, class GeneNode>
int lossAt(GeneNode* g) {
    auto* m = g->currentMapping();
    auto* m0 = g->child(0)->currentMapping();
    auto* m1 = g->child(1)->currentMapping();
    if constexpr (nullNeutral) {
        if (m == nullptr || m0 == nullptr || m1 == nullptr) return 0;
    }
    return core::nodeLosses(m, m0, m1, static_cast<int>(m->depth), static_cast<int>(m0->depth),
                            static_cast<int>(m1->depth));
}

// Loss count of gene tree g in its current rooting (relevant tree built).
template <bool nullNeutral, class GeneTree>
int lossCount(GeneTree& g) {
    int losses = 0;
    for (auto* n : g.nodes)
        if (!n->isLeaf()) losses += lossAt<nullNeutral>(n);
    return losses;
}

}  // namespace engine
