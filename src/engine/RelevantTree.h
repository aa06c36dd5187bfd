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

// Clears the relevant-tree fields of the subtree.
template <class SpeciesNode>
void resetRelevantTree(SpeciesNode* node) {
    if (node == nullptr) return;
    resetRelevantTree(node->child(0));
    resetRelevantTree(node->child(1));
    node->leafCount = 0;
    node->depth = 0;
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

// The relevant tree is read and written through a links view, so that one
// algorithm serves both layouts: the fields of the species nodes themselves
// (NodeLinks, a node is a pointer) and flat records by in-order number
// (FlatLinks, a node is its number).  at(x) gives the record with the fields
// relevantParent, relevantChild0, relevantChild1, depth and relevant (the
// flat records also the six counters and lossDelta); none is the absent
// node.
template <class SpeciesNode>
struct NodeLinks {
    using X = SpeciesNode*;
    static constexpr X none = nullptr;
    static SpeciesNode& at(X x) { return *x; }
    // The fields are cleared after each use (clearSparseRelevantTree).
    static void reset(X) {}
    static int number(X x) { return x->number; }
};

// The relevant-tree record of one species node in the flat layout, its
// counters and loss delta in Value (the gene trees' weights taken in, so
// that the counters of several gene trees on one relevant tree add up).
template <class Value>
struct FlatRelevantNode {
    std::int32_t relevantParent = -1;
    std::int32_t relevantChild0 = -1;
    std::int32_t relevantChild1 = -1;
    std::int32_t depth = 0;
    Value counter1{}, counter2{}, counter3{}, counter4{}, counter5{}, counter6{};
    Value lossDelta{};
    bool relevant = false;
};

template <class Value>
struct FlatLinks {
    using X = std::int32_t;
    static constexpr X none = -1;
    FlatRelevantNode<Value>* nodes = nullptr;  // by in-order number
    X rho = -1;
    int vFirst = 0;
    int vLast = -1;
    FlatRelevantNode<Value>& at(X x) const { return nodes[x]; }
    // Cleared as the relevant tree takes the node in.
    void reset(X x) const { nodes[x] = FlatRelevantNode<Value>{}; }
    static int number(X x) { return x; }
    bool inside(X x) const { return vFirst <= x && x <= vLast; }
};

// A list of at most a fixed number of entries, without a check on
// appending: the relevant-tree scratch of a pass that knows its bound (the
// species tree's node count).  Lists of the relevant tree's passes are this
// or a std::vector.
template <class X>
class BoundedList {
public:
    void reserveFor(std::size_t capacity) {
        if (store.size() < capacity) store.resize(capacity);
    }
    void push_back(X x) { store[count++] = x; }
    void pop_back() { --count; }
    X& back() { return store[count - 1]; }
    X& front() { return store[0]; }
    X& operator[](std::size_t i) { return store[i]; }
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    void clear() { count = 0; }
    X* data() { return store.data(); }
    X* begin() { return store.data(); }
    X* end() { return store.data() + count; }

private:
    std::vector<X> store;
    std::size_t count = 0;
};

// The relevant subtree of top in pre-order (child 0's side first) into
// order; stack is scratch.  With depths, marks every node relevant and gives
// it its relevant depth, 1 at top.
template <bool depths, class Links, class List>
void relevantPreOrder(const Links& rt, typename Links::X top, List& order, List& stack) {
    order.clear();
    stack.clear();
    stack.push_back(top);
    while (!stack.empty()) {
        const typename Links::X x = stack.back();
        stack.pop_back();
        auto& r = rt.at(x);
        if constexpr (depths) {
            r.relevant = true;
            r.depth = x == top ? 1 : rt.at(r.relevantParent).depth + 1;
        }
        order.push_back(x);
        if (r.relevantChild0 != Links::none) {
            stack.push_back(r.relevantChild1);
            stack.push_back(r.relevantChild0);
        }
    }
}

// The relevant tree of a set of species leaves, touching only its own nodes:
// the leaves and the LCAs of in-order neighbours, linked as the Cartesian
// tree of their depths (two distinct LCAs at equal depth have a shallower one
// between them), with relevant depths from 1 at the top.  `leaves` holds each
// leaf once and is put into in-order; `isLeaf(x)` tells the listed leaves
// apart (to read them off the tree's in-order sequence when they are many);
// `atPosition(p)` is the node of in-order number p and `lca(a, b)` the LCA of
// two nodes; `nodes` receives the tree's nodes in pre-order (child 0's
// side first; with `popped`, scratch, child 1's side first, as the reverse of
// the order in which the build finishes the nodes), `stack` is scratch.
// `depths` are the depths of the n species nodes by in-order number, and the
// numbering and LCA tables must be current.  Returns the top node, or none
// for no leaves.
template <class Links, class List, class IsLeaf, class AtPosition, class Lca>
typename Links::X buildRelevantTreeOn(const Links& rt, std::size_t n, const unsigned* depths, List& leaves,
                                      IsLeaf isLeaf, AtPosition atPosition, Lca lca, List& nodes, List& stack,
                                      List* popped = nullptr) {
    using X = typename Links::X;
    nodes.clear();
    if (leaves.empty()) return Links::none;
    // In in-order: sorted when few, else read off the in-order sequence.
    std::size_t logK = 1;
    while ((std::size_t(1) << logK) < leaves.size()) ++logK;
    if (leaves.size() * logK * 4 < n) {
        std::sort(leaves.begin(), leaves.end(), [](X a, X b) { return Links::number(a) < Links::number(b); });
        for (std::size_t i = 0; i + 1 < leaves.size(); ++i) nodes.push_back(lca(leaves[i], leaves[i + 1]));
    } else {
        // The LCA of two leaves adjacent in in-order is the shallowest node
        // between them (the first of equals, as the range-minimum query).
        leaves.clear();
        X best = Links::none;
        unsigned bestDepth = 0;
        for (std::size_t p = 0; p < n; ++p) {
            if (!leaves.empty() && depths[p] < bestDepth) {
                best = atPosition(p);
                bestDepth = depths[p];
            }
            X x = atPosition(p);
            if (!isLeaf(x)) continue;
            if (!leaves.empty()) nodes.push_back(best);
            leaves.push_back(x);
            best = x;
            bestDepth = depths[p];
        }
    }
    const std::size_t k = leaves.size();
    // Cartesian tree on depth over leaf0, lca0, leaf1, lca1, ..., leaf(k-1).
    stack.clear();
    if (popped != nullptr) popped->clear();
    for (std::size_t e = 0; e < 2 * k - 1; ++e) {
        X x = (e % 2 == 0) ? leaves[e / 2] : nodes[e / 2];
        rt.reset(x);
        const unsigned dx = depths[static_cast<std::size_t>(Links::number(x))];
        X last = Links::none;
        while (!stack.empty() && depths[static_cast<std::size_t>(Links::number(stack.back()))] > dx) {
            last = stack.back();
            stack.pop_back();
            if (popped != nullptr) popped->push_back(last);
        }
        if (last != Links::none) {
            rt.at(x).relevantChild0 = last;
            rt.at(last).relevantParent = x;
        }
        if (!stack.empty()) {
            rt.at(stack.back()).relevantChild1 = x;
            rt.at(x).relevantParent = stack.back();
        }
        stack.push_back(x);
    }
    // The Cartesian root, the least deep node, stays at the stack's bottom.
    X top = stack.front();
    rt.at(top).relevantParent = Links::none;
    if (popped == nullptr) {
        relevantPreOrder<true>(rt, top, nodes, stack);
        return top;
    }
    // A node is finished once its subtree is: the finishing order is a
    // post-order, and its reverse puts parents first.
    while (!stack.empty()) {
        popped->push_back(stack.back());
        stack.pop_back();
    }
    nodes.clear();
    for (std::size_t i = popped->size(); i-- > 0;) {
        const X x = (*popped)[i];
        auto& r = rt.at(x);
        r.relevant = true;
        r.depth = x == top ? 1 : rt.at(r.relevantParent).depth + 1;
        nodes.push_back(x);
    }
    return top;
}

// The same on the species nodes' own fields.
template <class SpeciesTree, class SpeciesNode, class IsLeaf>
SpeciesNode* buildSparseRelevantTree(SpeciesTree& tree, std::vector<SpeciesNode*>& leaves, IsLeaf isLeaf,
                                     std::vector<SpeciesNode*>& nodes, std::vector<SpeciesNode*>& stack) {
    return buildRelevantTreeOn(
        NodeLinks<SpeciesNode>{}, tree.nodes.size(), tree.inorderDepths.data(), leaves, isLeaf,
        [&tree](std::size_t p) { return tree.nodes[tree.inorderNodes[p]]; },
        [&tree](SpeciesNode* a, SpeciesNode* b) { return tree.lca(a, b); }, nodes, stack);
}

// Back to rest: the relevant-tree fields of the nodes of a sparse relevant
// tree; empties the list.
template <class SpeciesNode>
void clearSparseRelevantTree(std::vector<SpeciesNode*>& nodes) {
    for (SpeciesNode* x : nodes) {
        x->relevant = false;
        x->depth = 0;
        x->relevantParent = x->relevantChild0 = x->relevantChild1 = nullptr;
    }
    nodes.clear();
}

// The relevant depth of a species node as the node holds it.
struct NodeRelevantDepth {
    template <class SpeciesNode>
    std::int64_t operator()(const SpeciesNode* m) const {
        return static_cast<std::int64_t>(m->depth);
    }
};

// Losses at one internal gene node from the relevant depths (depthOf) of its
// and its children's mappings.  With nullNeutral a node with a null mapping
// on either side adds nothing (it stands for the restriction to the species
// placed so far).
template <bool nullNeutral, class GeneNode, class DepthOf = NodeRelevantDepth>
int lossAt(GeneNode* g, const DepthOf& depthOf = {}) {
    auto* m = g->currentMapping();
    auto* m0 = g->child(0)->currentMapping();
    auto* m1 = g->child(1)->currentMapping();
    if constexpr (nullNeutral) {
        if (m == nullptr || m0 == nullptr || m1 == nullptr) return 0;
    }
    return core::nodeLosses(m, m0, m1, static_cast<int>(depthOf(m)), static_cast<int>(depthOf(m0)),
                            static_cast<int>(depthOf(m1)));
}

// Loss count of gene tree g in its current rooting (relevant tree built, its
// depths read by depthOf).
template <bool nullNeutral, class GeneTree, class DepthOf = NodeRelevantDepth>
int lossCount(GeneTree& g, const DepthOf& depthOf = {}) {
    int losses = 0;
    for (auto* n : g.nodes)
        if (!n->isLeaf()) losses += lossAt<nullNeutral>(n, depthOf);
    return losses;
}

}  // namespace engine
