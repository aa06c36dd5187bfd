// Duplications and losses of every rooting of an unrooted gene tree in one
// linear pass.
//
// With every directed mapping known, the duplication and loss contribution of
// a node depends only on which neighbour is its parent: the node maps to its
// mapping away from that neighbour and its children are the other two sides.
// A rooting on edge (a, b) therefore costs
//     rootTerm(a, b) + sum over the other nodes u of f(u, direction of u),
// and moving the root from an edge to an adjacent edge below node c changes
// the direction of c only.  Walking the edges in the order of the rooting
// walk (for each node c from the root's children down: for each child x in
// slot order, first everything below x, then the edge x-c) thus yields every
// rooting's counts in O(1) each, instead of a full recount per rooting.
//
// The counts equal those of counting each rooting from scratch; the tree is
// not touched (no rerooting), so callers reroot once, onto the edge chosen.
#pragma once

#include <cstdint>

#include "core/Events.h"
#include "engine/RelevantTree.h"

namespace engine {

struct RootingCount {
    std::int64_t duplications = 0;
    std::int64_t losses = 0;
};

// The virtual root r of an unrooted gene tree on the edge c0-c1, read away:
// neighbours across r are the other end of its edge.
template <class Node>
struct RootEdge {
    Node* r = nullptr;
    Node* c0 = nullptr;
    Node* c1 = nullptr;

    // Neighbour in slot k of u.
    Node* neighbour(Node* u, int k) const {
        Node* n = u->neighbours[k];
        if (n != r) return n;
        return u == c0 ? c1 : c0;
    }

    int slotTowards(Node* u, Node* w) const {
        for (int k = 0; k < 3; ++k)
            if (u->neighbours[k] != nullptr && neighbour(u, k) == w) return k;
        return -1;
    }

    // The neighbours of u other than the one in slot upSlot, in slot order;
    // returns how many (fewer than 2 at a leaf).
    int childrenAway(Node* u, int upSlot, Node* (&children)[2]) const {
        int n = 0;
        for (int k = 0; k < 3; ++k)
            if (k != upSlot && u->neighbours[k] != nullptr && n < 2) children[n++] = neighbour(u, k);
        return n;
    }
};

// The walk over the rootings, on any layout of the tree.  A View gives:
//   Node                      a node (a pointer, an index)
//   c0(), c1()                the ends of the root edge
//   neighbour(u, k)           the neighbour in slot k of u (0..2), the root
//                             edge read across, View::none for an empty slot
//   mapping(u, k)             u's mapping when its neighbour in slot k is its parent
//   rootMapping()             the mapping of the whole tree
//   cost(m, m0, m1)           a node's RootingCount from its and its children's mappings
template <class View>
class RootingWalkOn {
public:
    using Node = typename View::Node;

    explicit RootingWalkOn(const View& view_) : view(view_) {}

    // Calls visit(upper, lower, count) for every edge except the root edge,
    // in the order of the rooting walk; `start` is the count of the current
    // rooting (as counted from scratch).
    template <class Visit>
    void run(const RootingCount& start, Visit&& visit) const {
        const RootingCount rest = restOfStart(start);
        walk(view.c0(), view.c1(), rest, visit);
        walk(view.c1(), view.c0(), rest, visit);
    }

    // The steps of the walk, for a walk of its own that takes the same
    // edges in the same order (or leaves some out): the counts without the
    // root term ("rest") of the rooting on the root edge, from its counts;
    // from the rest on the edge between c and its parent-side neighbour up,
    // the rest without c's term; from that, the rest on the edge c-x; and
    // from the rest on an edge x-c its counts.
    RootingCount restOfStart(const RootingCount& start) const { return minus(start, rootTerm(view.c0(), view.c1())); }
    RootingCount withoutNode(Node c, Node up, const RootingCount& restAbove) const {
        return minus(restAbove, directed(c, up));
    }
    RootingCount restOn(const RootingCount& without, Node c, Node x) const { return plus(without, directed(c, x)); }
    RootingCount countsOn(const RootingCount& rest, Node x, Node c) const { return plus(rest, rootTerm(x, c)); }

private:
    const View& view;

    int slotTowards(Node u, Node w) const {
        for (int k = 0; k < 3; ++k)
            if (view.neighbour(u, k) == w) return k;
        return -1;
    }

    // Mapping of u's side when w is taken as u's parent.
    auto sideMapping(Node u, Node w) const { return view.mapping(u, slotTowards(u, w)); }

    RootingCount rootTerm(Node a, Node b) const {
        return view.cost(view.rootMapping(), sideMapping(a, b), sideMapping(b, a));
    }

    // The neighbours of u other than the one in slot upSlot, in slot order;
    // returns how many (fewer than 2 at a leaf).
    int childrenAway(Node u, int upSlot, Node (&children)[2]) const {
        int n = 0;
        for (int k = 0; k < 3; ++k) {
            if (k == upSlot || n == 2) continue;
            const Node x = view.neighbour(u, k);
            if (x != View::none) children[n++] = x;
        }
        return n;
    }

    // Contribution of an internal node u whose parent is w.
    RootingCount directed(Node u, Node w) const {
        const int up = slotTowards(u, w);
        Node children[2] = {View::none, View::none};
        if (childrenAway(u, up, children) < 2) return {};  // a leaf
        return view.cost(view.mapping(u, up), sideMapping(children[0], u), sideMapping(children[1], u));
    }

    static RootingCount plus(RootingCount a, const RootingCount& b) {
        a.duplications += b.duplications;
        a.losses += b.losses;
        return a;
    }
    static RootingCount minus(RootingCount a, const RootingCount& b) {
        a.duplications -= b.duplications;
        a.losses -= b.losses;
        return a;
    }

    // restAbove: the counts without the root term for the rooting on the edge
    // between c and its parent-side neighbour up.
    template <class Visit>
    void walk(Node c, Node up, const RootingCount& restAbove, Visit& visit) const {
        Node children[2] = {View::none, View::none};
        if (childrenAway(c, slotTowards(c, up), children) < 2) return;  // a leaf: no edge below
        const RootingCount without = withoutNode(c, up, restAbove);
        for (const Node x : children) {
            const RootingCount rest = restOn(without, c, x);
            walk(x, c, rest, visit);
            visit(c, x, countsOn(rest, x, c));
        }
    }
};

// The count of one node from its mapping m and its children's m0 and m1 at
// relevant depths d, d0 and d1.
template <class M>
RootingCount rootingNodeCost(const M& m, const M& m0, const M& m1, std::int64_t d, std::int64_t d0, std::int64_t d1) {
    RootingCount c;
    if (core::isDuplication(m, m0, m1)) c.duplications = 1;
    c.losses = core::nodeLosses(m, m0, m1, d, d0, d1);
    return c;
}

// The gene tree's own nodes as the walk's layout: the directed mappings and
// the species nodes' relevant depths by depthOf (as the nodes hold them, or
// from a relevant tree kept apart).
template <class GeneTree, class DepthOf = NodeRelevantDepth>
struct NodeRootingView {
    using Node = typename GeneTree::GeneNode*;
    static constexpr Node none = nullptr;
    RootEdge<typename GeneTree::GeneNode> edge;
    DepthOf depthOf;

    Node c0() const { return edge.c0; }
    Node c1() const { return edge.c1; }
    Node neighbour(Node u, int k) const { return u->neighbours[k] == nullptr ? none : edge.neighbour(u, k); }
    auto* mapping(Node u, int k) const { return u->mappings[k]; }
    auto* rootMapping() const { return edge.r->currentMapping(); }
    template <class M>
    RootingCount cost(M* m, M* m0, M* m1) const {
        return rootingNodeCost(m, m0, m1, depthOf(m), depthOf(m0), depthOf(m1));
    }
};

template <class GeneTree, class DepthOf = NodeRelevantDepth>
class RootingWalk {
public:
    using Node = typename GeneTree::GeneNode;

    explicit RootingWalk(GeneTree& g, DepthOf depthOf = {})
        : view{{g.root, g.root->child(0), g.root->child(1)}, depthOf} {}

    // Calls visit(upper, lower, count) for every edge except the root edge,
    // in the order of the rooting walk; `start` is the count of the current
    // rooting (as counted from scratch).
    template <class Visit>
    void run(const RootingCount& start, Visit&& visit) {
        RootingWalkOn<NodeRootingView<GeneTree, DepthOf>>(view).run(start, visit);
    }

private:
    NodeRootingView<GeneTree, DepthOf> view;
};

}  // namespace engine
