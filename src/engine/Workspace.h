// What one evaluation of a pruned species subtree writes, in flat arrays
// owned by its caller: the species tree with the subtree moved below its
// root (the workspace's own copy of the links, by the species nodes' dense
// ids), the copy's in-order numbering and LCA table, the relevant tree and
// the gene scratch of the evaluation, and the per-call sums and costs by
// in-order number.  Two evaluations in two workspaces share only what they
// read (the species tree as it is and the gene trees' flat layouts), so they
// can run at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/RangeMinimum.h"
#include "engine/RelevantTree.h"
#include "engine/RootingScratch.h"

namespace engine {

template <class Cost>
struct Workspace {
    // ---- the species tree of the evaluation, by dense id -------------------
    std::vector<std::int32_t> parent, child0, child1;  // -1 for none
    std::int32_t root = -1;
    std::vector<std::int32_t> number;            // by id: in-order number
    std::vector<std::int32_t> firstAt, lastAt;   // by in-order number: the subtree's range
    std::vector<std::uint32_t> depthAt;          // by in-order number: depth, the root's 0
    std::unique_ptr<rmqinfo> rmq;

    // ---- the relevant tree and the gene scratch ----------------------------
    std::vector<FlatRelevantNode<Cost>> relevant;      // by in-order number
    std::int32_t relevantSet = -1;                     // the species set it was built for, -1 none
    std::int32_t pruned = -1;                          // v, the dense id
    BoundedList<std::int32_t> leaves, nodes, stack, popped;  // relevant tree being built
    std::vector<std::int32_t> carried;                 // nodes given counter 4 or 5 on it
    std::vector<std::uint32_t> stamp;                  // by in-order number
    std::uint32_t stampValue = 0;
    std::vector<std::int32_t> geneMap, geneSecondary;  // by flat gene node
    // Of an unrooted gene tree's rootings: the mapping of every flat node's
    // parent side, and every directed mapping (3 * node + slot).
    std::vector<std::int32_t> geneUp, geneDirected;
    // On the base of a scan (see SparseEvaluation::beginScan): the
    // evaluation's in-order number of each base in-order number, made on
    // first use in an evaluation.
    std::vector<std::int32_t> numberFromBase;
    bool numberFromBaseReady = false;
    RootingScratch rooting;  // the per-position rooting's

    // ---- the passes in gene-tree order (see ReferencePasses) ---------------
    // One gene tree's terms at every position by in-order number: the
    // duplication cost and the loss change, unweighted; the cheapest
    // rooting so far per position; the rootings of the walk (upper, lower
    // in pairs) and the internal nodes of the one laid out.
    std::vector<Cost> positionDup, positionLoss, bestDup, bestLoss;
    std::vector<std::int32_t> rootingEdges, rootingStack;
    std::vector<std::uint32_t> rootingChildren, rootingDone;

    // ---- the sums of one call, then the costs -------------------------------
    std::vector<Cost> accCount, accCount0, accCount1;  // sums of w * border counter, by in-order number
    std::vector<Cost> lossDiff, dupDiff;               // range additions, by in-order number
    bool dupDiffUsed = false;
    Cost dupBase{}, lossBase{};                        // sums of w * d and w * L0
    // Duplication and loss cost of regrafting onto the edge above each
    // position of the rest tree, by in-order number.
    std::vector<Cost> score, lossScore;

    std::size_t size() const { return parent.size(); }

    // The links of tree as they are.
    template <class SpeciesTree>
    void copyTopology(const SpeciesTree& tree) {
        const std::size_t n = tree.nodes.size();
        parent.assign(n, -1);
        child0.assign(n, -1);
        child1.assign(n, -1);
        auto id = [](const auto* x) { return x == nullptr ? -1 : static_cast<std::int32_t>(x->idx); };
        for (auto* x : tree.nodes) {
            const auto k = static_cast<std::size_t>(x->idx);
            parent[k] = id(x->parent());
            child0[k] = id(x->child(0));
            child1[k] = id(x->child(1));
        }
        root = id(tree.root);
    }

    // The tree's moveSubtree(v, target) on the links: v's parent p is taken
    // out (v's sibling takes its place) and put on the edge above target, v
    // keeping its slot in p.  Then begin() numbers the tree anew.
    void moveSubtree(std::int32_t v, std::int32_t target) {
        const std::int32_t p = parent[at(v)];
        if (target == p) return;
        const std::int32_t g = parent[at(p)];
        const bool vFirst = child0[at(p)] == v;
        std::int32_t& slot = vFirst ? child1[at(p)] : child0[at(p)];  // the sibling's slot, k
        const std::int32_t s = slot;
        parent[at(s)] = g;
        if (g < 0) {
            root = s;
            slot = -1;
        } else {
            (child0[at(g)] == p ? child0[at(g)] : child1[at(g)]) = s;
        }
        const std::int32_t q = parent[at(target)];
        if (q < 0)
            root = p;
        else
            (child0[at(q)] == target ? child0[at(q)] : child1[at(q)]) = p;
        parent[at(p)] = q;
        parent[at(target)] = p;
        slot = target;
    }

    // v (not the root) moved below the root: moveSubtree(v, root).
    void moveBelowRoot(std::int32_t v) {
        const std::int32_t p = parent[at(v)];
        if (p < 0) return;
        moveSubtree(v, root);
    }

    // Numbering, depths and LCA table of the links, every sum cleared.
    void begin() {
        const std::size_t n = size();
        number.assign(n, 0);
        firstAt.assign(n, 0);
        lastAt.assign(n, 0);
        depthAt.assign(n, 0);
        int counter = 0;
        if (root >= 0) numberFrom(root, counter, 0);
        rmq.reset();
        if (n != 0) rmq = rm_query_preprocess(depthAt.data(), static_cast<std::uint32_t>(n));
        if (relevant.size() != n) relevant.assign(n, FlatRelevantNode<Cost>{});
        relevantSet = -1;
        numberFromBaseReady = false;
        leaves.reserveFor(n);
        nodes.reserveFor(n);
        stack.reserveFor(n);
        popped.reserveFor(n);
        if (stamp.size() != n) {
            stamp.assign(n, 0);
            stampValue = 0;
        }
        accCount.assign(n, Cost{});
        accCount0.assign(n, Cost{});
        accCount1.assign(n, Cost{});
        lossDiff.assign(n + 1, Cost{});
        if (dupDiffUsed || dupDiff.size() != n + 1) dupDiff.assign(n + 1, Cost{});
        dupDiffUsed = false;
        dupBase = Cost{};
        lossBase = Cost{};
        score.resize(n);
        lossScore.resize(n);
    }

    // LCA by in-order numbers.
    std::int32_t lca(std::int32_t a, std::int32_t b) const {
        return a == b ? a
                      : static_cast<std::int32_t>(
                            rm_query(rmq.get(), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)));
    }

    std::int32_t sibling(std::int32_t x) const {
        const std::int32_t p = parent[at(x)];
        if (p < 0) return -1;
        return child0[at(p)] == x ? child1[at(p)] : child0[at(p)];
    }

    // Carries the sums to every position of s's subtree (s a child of the
    // root): the duplication sums top-down, the range additions in in-order.
    void finish(std::int32_t s) {
        if (s < 0) return;
        addDuplicationSums(s, dupBase);
        const std::size_t first = static_cast<std::size_t>(firstAt[at(number[at(s)])]);
        const std::size_t last = static_cast<std::size_t>(lastAt[at(number[at(s)])]);
        Cost running{}, runningDup{};
        for (std::size_t p = 0; p <= last; ++p) {
            running += lossDiff[p];
            if (dupDiffUsed) runningDup += dupDiff[p];
            if (p < first) continue;
            lossScore[p] = Cost{};
            lossScore[p] += lossBase + running;
            if (dupDiffUsed) score[p] += runningDup;
        }
    }

private:
    static std::size_t at(std::int32_t x) { return static_cast<std::size_t>(x); }

    // The in-order numbering from counter (as the tree's own numbering).
    void numberFrom(std::int32_t x, int& counter, unsigned depth) {
        const int first = counter;
        if (child0[at(x)] >= 0) {
            numberFrom(child0[at(x)], counter, depth + 1);
            ++counter;
        }
        const int own = counter;
        number[at(x)] = own;
        depthAt[at(own)] = depth;
        if (child1[at(x)] >= 0) {
            ++counter;
            numberFrom(child1[at(x)], counter, depth + 1);
        }
        firstAt[at(own)] = first;
        lastAt[at(own)] = counter;
    }

    void addDuplicationSums(std::int32_t x, Cost value) {
        if (x < 0) return;
        const std::size_t i = at(number[at(x)]);
        score[i] = Cost{};
        score[i] += value;
        addDuplicationSums(child0[at(x)], value + (accCount[i] - accCount0[i]));
        addDuplicationSums(child1[at(x)], value + (accCount[i] - accCount1[i]));
    }
};

}  // namespace engine
