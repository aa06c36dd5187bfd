// The engine's reference paths, for the tests and benchmarks that check the
// fast paths against them.  The program itself never takes them.
#pragma once

#include <cstddef>

#include "engine/EngineOptions.h"
#include "engine/SprEngine.h"

namespace engine {

struct TestSeam {
    // ---- the engine options of the reference paths (see EngineOptions.h) ---

    // Every call scored by the passes in gene-tree order, even where every
    // sum is exact.
    static EngineOptions referencePasses(EngineOptions o = {}) {
        o.referencePasses = true;
        return o;
    }

    // The per-position rooting of every call by a walk, with no check of the
    // start rooting's first ring: the region passes that skip what their
    // bounds rule out for every gene tree (pruned), or the walk that leaves
    // out the rootings no region can take, recounts every turn and scores
    // every region of every rooting it takes (the default's walk).
    static EngineOptions regionPasses(bool pruned, EngineOptions o = {}) {
        o.startRing = false;
        o.prunedPassRegions = pruned ? 0 : static_cast<std::size_t>(-1);
        return o;
    }

    // After every pruned region pass, count the regions the rooting would
    // have made strictly cheaper than their best: none if the bounds skipped
    // only what they may.
    static EngineOptions checkingSkippedRegions(EngineOptions o = {}) {
        o.checkSkippedRegions = true;
        return o;
    }

    // The regions counted since the engine was made (checkingSkippedRegions).
    template <class Phase, class TreeSetT>
    static std::size_t missedRegions(const SprEngine<Phase, TreeSetT>& e) {
        return e.workspace.rooting.missedRegions;
    }

    // The per-position rootings since the engine was made that the check of
    // the first ring kept at the gene tree's rooting (see StartRing.h).
    template <class Phase, class TreeSetT>
    static std::size_t startRootingsKept(const SprEngine<Phase, TreeSetT>& e) {
        return e.workspace.rooting.startKept;
    }

    // The calls of computeGeneDuplications so far that found the species
    // tree to be the scan's base with the pruned subtree moved.
    template <class Phase, class TreeSetT>
    static std::size_t callsOnBase(const SprEngine<Phase, TreeSetT>& e) {
        return e.callsOnBase;
    }

    // A rooting of an unrooted gene tree and its weighted cost (in the cost
    // model's units).
    template <class Node, class Cost>
    struct Rooting {
        Cost cost{};
        Node* upper = nullptr;
        Node* lower = nullptr;
    };

    // The rerooting walk that computeBestRooting's one pass stands in for:
    // g rerooted onto every edge below c in walk order and recounted (the
    // relevant tree and every directed mapping built); best keeps the first
    // cheapest, starting from the rooting it holds.
    template <class Phase, class TreeSetT, class GeneTree, class Node, class Cost>
    static void rerootingWalk(SprEngine<Phase, TreeSetT>& e, GeneTree& g, Node* c, Rooting<Node, Cost>& best) {
        g.walkRootings(c, [&](Node* upper, Node* lower) {
            const Cost cost = e.times(e.lossOf(g), e.lossWeightOf(g)) + e.times(e.countDuplications(g), e.dupWeightOf(g));
            if (cost < best.cost) best = {cost, upper, lower};
        });
    }
};

}  // namespace engine
