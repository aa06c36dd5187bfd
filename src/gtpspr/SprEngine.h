// The all-positions SPR scoring engine.
//
// For one species subtree v pruned to hang from the species root rho, the
// engine computes the total reconciliation cost of every regraft position in
// the rest tree (the other root subtree, rooted at s) at once: each gene tree
// is reconciled once with the current species tree, and a constant number of
// linear passes over the species tree turn that reconciliation into the
// duplication count and the loss count of every position.  Each admissible
// position x (the edge above x) is then offered, in pre-order of the rest
// tree, to the search through the virtual scoreComputed(x), with the cost in
// x.score (duplications) + x.lossScore (losses).
//
// Duplications: with the secondary mappings (the mappings when v's species are
// ignored) the border-node counters count, count0, count1 give, per rest-tree
// node x, the change of the duplication count when the position moves from
// the edge above x to the edge above child_i(x); a top-down pass sums them.
// Losses: six counters on the relevant tree, filled from the mappings and
// pushed through fixed post- and pre-order passes, give lossDelta, the change
// of the loss count at every relevant node; a transfer pass carries it to the
// species nodes outside the relevant tree.
//
// Written once for every phase that scores regraft positions.  The phase's
// traits decide the cost type (double with gene-tree weights in the search,
// 32-bit unsigned without weights when adding leaves), whether gene leaves of
// species not yet placed map to null (neutral), whether constraint colours
// restrict the positions offered, and whether the node numbering is rebuilt
// on every call (a growing tree).
//
// Cost of one call: O(|S| + |G|) per gene tree with fixed rootings.  The
// per-position rooting of an unrooted tree costs O(|G| K) on the sparse path
// (K the size of its relevant tree: one pass over the regions per rooting,
// the counters kept up to date node by node), O(|G| (|G| + |S|)) on the
// reference passes.  The passes allocate nothing once their scratch has grown.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/RootingCosts.h"

#include "core/RelevantTree.h"
#include "tree/Globals.h"

template <class Phase, class TreeSetT>
class SprEngine : public TreeSetT {
public:
    using SpeciesNode = typename Phase::SpeciesNode;
    using GeneNodeRooted = typename Phase::GeneNodeRooted;
    using GeneTreeRooted = typename Phase::GeneTreeRooted;
    using GeneNodeUnrooted = typename Phase::GeneNodeUnrooted;
    using GeneTreeUnrooted = typename Phase::GeneTreeUnrooted;
    using Cost = typename Phase::Cost;

    Cost bestRootingCost{};
    GeneNodeUnrooted* bestRootingEdge[2] = {nullptr, nullptr};

    ~SprEngine() override = default;

    // Called once for every admissible regraft position.
    virtual void scoreComputed(SpeciesNode& target) = 0;

    // Scores with the full-tree passes in gene-tree order even where every
    // sum is exact (the reference the sparse evaluation is checked against).
    void useReferencePath() { exactState = 0; }

    // Scores every regraft position of v, a child of the species root, and
    // offers the admissible ones.  With perPosition every unrooted gene tree
    // contributes its cheapest rooting for each position separately.  Leaves
    // the species tree's shape and every rooting as they were.
    void computeGeneDuplications(SpeciesNode* v, bool perPosition) {
        auto* tree = this->speciesTree;
        SpeciesNode* rho = tree->root;
        SpeciesNode* s = v->getSibling();
        tree->numberTree();
        tree->preprocessLCA(Phase::renumberEachCall);
        if (s != nullptr) {
            s->score = Cost{};
            resetGeneDuplications(s->child(0));
            resetGeneDuplications(s->child(1));
        }
        rho->lossScore = Cost{};
        rho->tempLossScore = Cost{};
        resetLossStuff(rho->child(0));
        resetLossStuff(rho->child(1));

        if (sumsAreExact()) {
            // Every sum is exact, so the order of additions cannot matter: the
            // gene trees are reduced to their relevant parts and the per-node
            // sums are carried to every position once, at the end.
            beginSparseCall();
            for (GeneTreeRooted* g : this->rootedGeneTrees) scoreSparse(*g, v, s);
            for (GeneTreeUnrooted* g : this->unrootedGeneTrees) {
                if (!perPosition || g->root->isLeaf()) {
                    this->mapGeneTree(*g, false);
                    scoreSparse(*g, v, s);
                } else {
                    scoreEveryRootingSparse(*g, v, s);
                }
            }
            finishSparseCall(s);
        } else {
            for (GeneTreeRooted* g : this->rootedGeneTrees) {
                this->mapGeneTree(*g);
                scoreFixedRooting(*g, v, s);
            }
            for (GeneTreeUnrooted* g : this->unrootedGeneTrees) {
                if (!perPosition || g->root->isLeaf()) {
                    this->mapGeneTree(*g, false);
                    scoreFixedRooting(*g, v, s);
                } else {
                    scoreEveryRooting(*g, v, s);
                }
            }
            cleanAfterFullPasses();
        }
        tree->releaseLCA();
        if (s != nullptr) {
            offer(v, s);
            forEachCallScoreComputed(v, s->child(0));
            forEachCallScoreComputed(v, s->child(1));
        }
    }

    // Re-roots every unrooted gene tree at its cheapest rooting (weighted
    // duplications + losses) for the current species tree; the first rooting
    // in evaluation order wins among equals, so the current one survives ties.
    void computeBestRooting() {
        auto* tree = this->speciesTree;
        tree->numberTree();
        tree->preprocessLCA(Phase::renumberEachCall);
        forEachCheapestRooting([&](GeneTreeUnrooted& g, const Cheapest& best) {
            bestRootingCost = best.duplications + best.losses;
            bestRootingEdge[0] = best.upper;
            bestRootingEdge[1] = best.lower;
            g.reroot(bestRootingEdge[0], bestRootingEdge[1]);
        });
        tree->releaseLCA();
    }

    // Weighted duplications and losses of the species tree as it is, every
    // unrooted gene tree at its cheapest rooting for it (no gene tree is
    // re-rooted).  The cost of one species rooting in the root pass.
    struct Totals {
        Cost duplications{};
        Cost losses{};
        Cost total() const { return duplications + losses; }
    };
    Totals cheapestRootingCost() {
        Totals totals;
        auto* tree = this->speciesTree;
        tree->numberTree();
        tree->preprocessLCA(Phase::renumberEachCall);
        for (GeneTreeRooted* g : this->rootedGeneTrees) {
            this->mapGeneTree(*g);
            const Cost w = weightOf(*g);
            buildSparseRelevantTree(*g);
            totals.duplications += times(this->countDuplications(*g), w);
            totals.losses += times(lossOf(*g), w);
            clearSparseRelevantTree();
        }
        forEachCheapestRooting([&](GeneTreeUnrooted&, const Cheapest& best) {
            totals.duplications += best.duplications;
            totals.losses += best.losses;
        });
        tree->releaseLCA();
        return totals;
    }

    // Weighted duplications + losses of the species tree as it is, with every
    // unrooted gene tree in its current rooting.
    Cost currentCost() {
        auto* tree = this->speciesTree;
        tree->numberTree();
        tree->preprocessLCA(Phase::renumberEachCall);
        Cost total{};
        auto add = [&](auto& g) {
            const Cost w = weightOf(g);
            buildSparseRelevantTree(g);
            total += times(this->countDuplications(g), w) + times(lossOf(g), w);
            clearSparseRelevantTree();
        };
        for (GeneTreeRooted* g : this->rootedGeneTrees) {
            this->mapGeneTree(*g);
            add(*g);
        }
        for (GeneTreeUnrooted* g : this->unrootedGeneTrees) {
            this->mapGeneTree(*g, false);
            add(*g);
        }
        tree->releaseLCA();
        return total;
    }

    // ---- duplication passes ------------------------------------------------

    void resetGeneDuplications(SpeciesNode* x) {
        if (x == nullptr) return;
        x->score = Cost{};
        resetGeneDuplications(x->child(0));
        resetGeneDuplications(x->child(1));
    }

    // Top-down: x.score += value; child_i gets value + (count - count_i) * w.
    void computeGeneDuplicationsAdd(SpeciesNode* x, Cost value, Cost w) {
        if (x == nullptr) return;
        x->score += value;
        computeGeneDuplicationsAdd(x->child(0), value + diff(x->count, x->count0, w), w);
        computeGeneDuplicationsAdd(x->child(1), value + diff(x->count, x->count1, w), w);
    }

    void computeGeneDuplicationsTempReplace(SpeciesNode* x, Cost value, Cost w) {
        if (x == nullptr) return;
        x->tempScore = value;
        computeGeneDuplicationsTempReplace(x->child(0), value + diff(x->count, x->count0, w), w);
        computeGeneDuplicationsTempReplace(x->child(1), value + diff(x->count, x->count1, w), w);
    }

    void addTempGeneDuplications(SpeciesNode* x) {
        if (x == nullptr) return;
        x->score += x->tempScore;
        x->lossScore += x->tempLossScore;
        addTempGeneDuplications(x->child(0));
        addTempGeneDuplications(x->child(1));
    }

    // Offers the positions of x's subtree in pre-order.
    void forEachCallScoreComputed(SpeciesNode* v, SpeciesNode* x) {
        if (x == nullptr) return;
        offer(v, x);
        forEachCallScoreComputed(v, x->child(0));
        forEachCallScoreComputed(v, x->child(1));
    }

    // ---- loss passes -------------------------------------------------------

    void resetLossStuff(SpeciesNode* x) {
        if (x == nullptr) return;
        x->lossScore = Cost{};
        x->tempLossScore = Cost{};
        resetLossStuff(x->child(0));
        resetLossStuff(x->child(1));
    }

    void copyInitialLossScoreToAllNodes(SpeciesNode* x, Cost l) {
        if (x == nullptr) return;
        x->lossScore += l;
        copyInitialLossScoreToAllNodes(x->child(0), l);
        copyInitialLossScoreToAllNodes(x->child(1), l);
    }

    void copyInitialLossScoreToAllNodes_Temp(SpeciesNode* x, Cost l) {
        if (x == nullptr) return;
        x->tempLossScore = l;
        copyInitialLossScoreToAllNodes_Temp(x->child(0), l);
        copyInitialLossScoreToAllNodes_Temp(x->child(1), l);
    }

    // Fills the six loss counters from one gene tree in its current rooting;
    // the secondary mappings and the relevant tree must be built.
    template <class GeneTree>
    void computeGeneLossCounters(GeneTree& g, SpeciesNode* v) {
        auto add = [](int counter, SpeciesNode* x) { ++counterOf(x, counter); };
        for (auto* n : g.nodes) {
            if (n->isLeaf()) continue;
            auto* c0 = n->child(0);
            auto* c1 = n->child(1);
            lossCountersOf(n->currentMapping(), c0->currentMapping(), c1->currentMapping(), n->secondaryMapping,
                           c0->secondaryMapping, c1->secondaryMapping, v, add);
        }
    }

    static std::int32_t& counterOf(SpeciesNode* x, int counter) {
        switch (counter) {
            case 1: return x->counter1;
            case 2: return x->counter2;
            case 3: return x->counter3;
            case 4: return x->counter4;
            case 5: return x->counter5;
            default: return x->counter6;
        }
    }

    // The loss counters of one internal gene node, from its mapping m, its
    // children's m0 and m1 and the secondary mappings S, S0, S1 of the three:
    // add(counter, x) for each unit of counter 1..6 at species node x.
    template <class Add>
    void lossCountersOf(SpeciesNode* m, SpeciesNode* m0, SpeciesNode* m1, SpeciesNode* S, SpeciesNode* S0,
                        SpeciesNode* S1, SpeciesNode* v, Add&& add) {
        SpeciesNode* rho = this->speciesTree->root;
        if constexpr (Phase::nullNeutral) {
            if (m == nullptr || m0 == nullptr || m1 == nullptr) return;
        }
        auto onPath = [&](int counter, SpeciesNode* a, SpeciesNode* b) {
            for (SpeciesNode* x = a; x != b; x = x->relevantParent) add(counter, x);
        };
        if (m != rho) {  // case A
            onPath(1, m0, m);
            onPath(1, m1, m);
        } else if (m0 == rho && m1 == rho) {  // case B1
            onPath(2, S0, S);
            onPath(2, S1, S);
        } else if (m0 == rho || m1 == rho) {  // case B2
            SpeciesNode* mj = m1 == rho ? m0 : m1;
            SpeciesNode* sk = m1 == rho ? S1 : S0;
            if (isInside(mj, v)) {
                if (S != sk) internalCheckFailed("Problem in case 4!!");
                if (S->relevantParent != rho) add(4, S);
                if (S->relevantChild0 != nullptr) {
                    add(3, S->relevantChild0);
                    add(3, S->relevantChild1);
                }
            } else {
                for (SpeciesNode* x = S; x->relevantParent != rho; x = x->relevantParent) {
                    add(6, x);
                    add(6, relevantSibling(x));
                }
                if (S == sk && S == mj) {
                    if (S->relevantChild0 != nullptr) {
                        add(6, S->relevantChild0);
                        add(6, S->relevantChild1);
                    }
                } else if (S == mj) {
                    SpeciesNode* y = sk;
                    while (y->relevantParent != S) {
                        add(2, y);
                        y = y->relevantParent;
                    }
                    add(6, S->relevantChild0 == y ? S->relevantChild1 : S->relevantChild0);
                } else if (S == sk) {
                    add(6, S->relevantChild0);
                    add(6, S->relevantChild1);
                    onPath(1, mj, S);
                } else {
                    add(6, S->relevantChild0);
                    add(6, S->relevantChild1);
                    SpeciesNode* y = sk;
                    while (y->relevantParent != S) {
                        add(2, y);
                        y = y->relevantParent;
                    }
                    add(6, y);
                    onPath(1, mj, S);
                }
            }
        } else {  // case B3
            const bool in0 = isInside(m0, v);
            const bool in1 = isInside(m1, v);
            if (in0 == in1) internalCheckFailed("Shouldn't be here at all!!");
            SpeciesNode* mr = in0 ? m1 : m0;
            if (mr != S) internalCheckFailed("Problem in case 5!!");
            if (mr->relevantParent != rho) add(5, mr);
            if (S->relevantChild0 != nullptr) {
                add(3, S->relevantChild0);
                add(3, S->relevantChild1);
                add(2, S->relevantChild0);
                add(2, S->relevantChild1);
            }
        }
    }

    void convertCounterFive(SpeciesNode* x) {
        if (x->relevantChild0 != nullptr) convertCounterFive(x->relevantChild0);
        if (x->relevantChild1 != nullptr) convertCounterFive(x->relevantChild1);
        if (x->relevantParent == this->speciesTree->root) return;
        if (x->relevantChild0 != nullptr) x->counter5 += x->relevantChild0->counter5 + x->relevantChild1->counter5;
        SpeciesNode* t = relevantSibling(x);
        t->counter3 += x->counter5;
        t->counter6 += x->counter5;
        x->counter6 += x->counter5;
    }

    void PreOrderCounterFirst(SpeciesNode* x, int acc) {
        if (x->relevantParent == this->speciesTree->root && (x->counter2 != 0 || x->counter1 != 0 || x->counter6 != 0))
            internalCheckFailed("root-child counters not 0!!");
        if (!x->relevant) internalCheckFailed("isRelevant is false!");
        acc += x->counter2 - x->counter6;
        x->lossDelta += acc + x->counter1;
        if (x->relevantChild0 != nullptr) PreOrderCounterFirst(x->relevantChild0, acc);
        if (x->relevantChild1 != nullptr) PreOrderCounterFirst(x->relevantChild1, acc);
    }

    void convertCounterFour(SpeciesNode* x) {
        if (x->relevantChild0 != nullptr) convertCounterFour(x->relevantChild0);
        if (x->relevantChild1 != nullptr) convertCounterFour(x->relevantChild1);
        if (x->relevantParent == this->speciesTree->root) return;
        if (x->relevantChild0 != nullptr) x->counter4 += x->relevantChild0->counter4 + x->relevantChild1->counter4;
        relevantSibling(x)->counter3 += x->counter4;
    }

    void PreOrderCounterThreeStep1(SpeciesNode* x, int acc) {
        checkCounterThree(x);
        acc += x->counter3;
        x->counter3 = acc;
        if (x->relevantChild0 != nullptr) PreOrderCounterThreeStep1(x->relevantChild0, acc);
        if (x->relevantChild1 != nullptr) PreOrderCounterThreeStep1(x->relevantChild1, acc);
    }

    void PreOrderCounterThreeStep2(SpeciesNode* x, int acc) {
        checkCounterThree(x);
        acc += x->counter3;
        x->lossDelta += acc;
        if (x->relevantChild0 != nullptr) PreOrderCounterThreeStep2(x->relevantChild0, acc);
        if (x->relevantChild1 != nullptr) PreOrderCounterThreeStep2(x->relevantChild1, acc);
    }

    // Carries lossDelta * w from the relevant nodes to every species node
    // below x: a node outside the relevant tree takes the delta of the
    // relevant node that the edge above it leads to.
    void TransferLossScoretoFullTree(SpeciesNode* x, Cost w) { transfer<&SprEngine::addLoss>(x, w); }
    void TransferLossScoretoFullTree_Temp(SpeciesNode* x, Cost w) { transfer<&SprEngine::addTempLoss>(x, w); }
    void TransferLossScoretoFullTree_Temp2(SpeciesNode* x) { transfer<&SprEngine::copyDelta>(x, Cost{}); }

    // ---- rooting walks -----------------------------------------------------

    // Per-position minimum over the rootings of one unrooted gene tree, with
    // the loss change of each position in its lossDelta.
    void computeGeneDuplicationsTempMin2(SpeciesNode* x, Cost dupValue, Cost lossBase, Cost w) {
        minOverRootings(x, dupValue, lossBase, w, [](SpeciesNode* y) { return y->lossDelta; });
    }

    // The per-position rooting walk below c (all deeper edges first).
    void moveRoot(GeneTreeUnrooted& g, GeneNodeUnrooted* c, SpeciesNode* v, SpeciesNode* s) {
        g.walkRootings(c, [&](GeneNodeUnrooted*, GeneNodeUnrooted*) { evaluateRootingPerPosition(g, v, s); });
    }

    // The walk of computeBestRooting below c.
    void moveRoot2(GeneTreeUnrooted& g, GeneNodeUnrooted* c, Cost& best) {
        g.walkRootings(c, [&](GeneNodeUnrooted* upper, GeneNodeUnrooted* lower) {
            const Cost w = weightOf(g);
            const Cost cost = times(lossOf(g), w) + times(this->countDuplications(g), w);
            if (cost < best) {
                best = cost;
                bestRootingEdge[0] = upper;
                bestRootingEdge[1] = lower;
            }
        });
    }

private:
    // visit(g, cheapest) for every unrooted gene tree of more than one leaf,
    // with its first cheapest rooting for the current species tree; visit may
    // re-root g.  The species tree's numbering and LCA tables built.
    template <class Visit>
    void forEachCheapestRooting(Visit&& visit) {
        for (GeneTreeUnrooted* g : this->unrootedGeneTrees) {
            if (g->root->isLeaf()) continue;
            this->mapGeneTree(*g, true);
            buildSparseRelevantTree(*g);
            const Cheapest best = cheapestRooting(*g, {this->countDuplications(*g), lossOf(*g)}, weightOf(*g));
            clearSparseRelevantTree();
            visit(*g, best);
        }
    }

    template <class GeneTree>
    static Cost weightOf(GeneTree& g) {
        if constexpr (Phase::weighted)
            return static_cast<Cost>(g.weight);
        else
            return Cost(1);
    }

    // count * w for a whole count (wrapping for unsigned costs).
    template <class N>
    static Cost times(N count, Cost w) {
        return static_cast<Cost>(count) * w;
    }

    // (a - b) * w, the difference taken in the cost type.
    static Cost diff(std::uint32_t a, std::uint32_t b, Cost w) {
        if constexpr (std::is_floating_point_v<Cost>)
            return (static_cast<Cost>(a) - static_cast<Cost>(b)) * w;
        else
            return static_cast<Cost>(a - b) * w;
    }

    template <class GeneTree>
    int lossOf(GeneTree& g) {
        return core::lossCount<Phase::nullNeutral>(g);
    }

    bool isInside(SpeciesNode* m, SpeciesNode* v) const { return v->first <= m->number && m->number <= v->last; }

    SpeciesNode* relevantSibling(SpeciesNode* x) const {
        SpeciesNode* p = x->relevantParent;
        return p->relevantChild0 == x ? p->relevantChild1 : p->relevantChild0;
    }

    // counter += 1 on a, rp(a), ... up to but not including b.
    void addOnPath(std::int32_t SpeciesNode::*field, SpeciesNode* a, SpeciesNode* b) {
        for (SpeciesNode* x = a; x != b; x = x->relevantParent) ++(x->*field);
    }

    void checkCounterThree(SpeciesNode* x) {
        if (x->relevantParent == this->speciesTree->root && x->counter3 != 0)
            internalCheckFailed("root-child counter 3 not 0!!");
    }

    void offer(SpeciesNode* v, SpeciesNode* x) {
        if constexpr (Phase::colors) {
            SpeciesNode* p = v->parent();
            const auto c = p->color;
            if (!(x->color == c || (x->parent() != p && x->parent()->color == c))) return;
        }
        scoreComputed(*x);
    }

    // The top node T: the relevant child of rho on the rest side.
    SpeciesNode* topNode(SpeciesNode* v) const {
        SpeciesNode* rho = this->speciesTree->root;
        return rho->child(0) == v ? rho->relevantChild1 : rho->relevantChild0;
    }

    // Counter passes from T; leaves lossDelta on every relevant rest node.
    void runCounterPasses(SpeciesNode* T) {
        convertCounterFive(T);
        PreOrderCounterFirst(T, 0);
        if (T->relevantChild0 != nullptr) convertCounterFour(T->relevantChild0);
        if (T->relevantChild1 != nullptr) convertCounterFour(T->relevantChild1);
        PreOrderCounterThreeStep1(T, 0);
        PreOrderCounterThreeStep2(T, 0);
    }

    // Secondary mappings, border nodes and the border counters of one rooting.
    template <class GeneTree>
    void prepareDuplicationCounters(GeneTree& g, SpeciesNode* v) {
        if (g.root->currentMapping() == this->speciesTree->root) this->get2ndLCA(g.root, *v);
        this->computeGeneDuplicationsTriple();
    }

    template <class GeneTree>
    void clearSecondary(GeneTree& g) {
        if (g.root->secondaryMapping != nullptr) {
            g.root->secondaryMapping = nullptr;
            this->resetSecondaryMappingDFS(g.root->child(0));
            this->resetSecondaryMappingDFS(g.root->child(1));
        }
        this->template borderNodes<typename GeneTree::GeneNode>().clear();
    }

    // One gene tree in its current (mapped) rooting by the full-tree passes:
    // added to score/lossScore, or (intoTemp) written to tempScore and
    // tempLossScore as the starting rooting of the per-position walk.
    template <bool intoTemp, class GeneTree>
    void scoreCurrentRooting(GeneTree& g, SpeciesNode* v, SpeciesNode* s) {
        const Cost w = weightOf(g);
        const Cost D = times(this->countDuplications(g), w);
        prepareDuplicationCounters(g, v);
        if (s != nullptr) {
            if constexpr (intoTemp) {
                s->tempScore = D;
                computeGeneDuplicationsTempReplace(s->child(0), D + diff(s->count, s->count0, w), w);
                computeGeneDuplicationsTempReplace(s->child(1), D + diff(s->count, s->count1, w), w);
            } else {
                s->score += D;
                computeGeneDuplicationsAdd(s->child(0), D + diff(s->count, s->count0, w), w);
                computeGeneDuplicationsAdd(s->child(1), D + diff(s->count, s->count1, w), w);
            }
        }
        SpeciesNode* rho = this->speciesTree->root;
        core::buildRelevantTree(rho, g, true);
        const Cost l = times(lossOf(g), w);
        if (s != nullptr) {
            if constexpr (intoTemp) {
                s->tempLossScore = l;
                copyInitialLossScoreToAllNodes_Temp(s->child(0), l);
                copyInitialLossScoreToAllNodes_Temp(s->child(1), l);
            } else {
                s->lossScore += l;
                copyInitialLossScoreToAllNodes(s->child(0), l);
                copyInitialLossScoreToAllNodes(s->child(1), l);
            }
        }
        if (rho->relevant) {
            computeGeneLossCounters(g, v);
            SpeciesNode* T = topNode(v);
            runCounterPasses(T);
            if constexpr (intoTemp)
                TransferLossScoretoFullTree_Temp(T, w);
            else
                TransferLossScoretoFullTree(T, w);
        }
        clearSecondary(g);
    }

    template <class GeneTree>
    void scoreFixedRooting(GeneTree& g, SpeciesNode* v, SpeciesNode* s) {
        scoreCurrentRooting<false>(g, v, s);
    }

    // One unrooted gene tree, each position taking its cheapest rooting.
    void scoreEveryRooting(GeneTreeUnrooted& g, SpeciesNode* v, SpeciesNode* s) {
        this->mapGeneTree(g, true);
        scoreCurrentRooting<true>(g, v, s);

        GeneNodeUnrooted* c0 = g.root->child(0);
        GeneNodeUnrooted* c1 = g.root->child(1);
        moveRoot(g, c0, v, s);
        moveRoot(g, c1, v, s);
        g.reroot(c0, c1);
        if (s != nullptr) {
            s->score += s->tempScore;
            s->lossScore += s->tempLossScore;
            addTempGeneDuplications(s->child(0));
            addTempGeneDuplications(s->child(1));
        }
    }

    // Evaluation of one rooting inside the per-position walk.
    void evaluateRootingPerPosition(GeneTreeUnrooted& g, SpeciesNode* v, SpeciesNode* s) {
        prepareDuplicationCounters(g, v);
        SpeciesNode* rho = this->speciesTree->root;
        core::buildRelevantTree(rho, g, true);
        const Cost w = weightOf(g);
        const Cost D = times(this->countDuplications(g), w);
        const Cost lw = times(lossOf(g), w);
        if (rho->relevant) {
            computeGeneLossCounters(g, v);
            SpeciesNode* T = topNode(v);
            runCounterPasses(T);
            TransferLossScoretoFullTree_Temp2(T);
        }
        clearSecondary(g);
        if (s != nullptr) {
            const Cost lossHere = times(s->lossDelta, w) + lw;
            if (D + lw + times(s->lossDelta, w) < s->tempScore + s->tempLossScore) {
                s->tempScore = D;
                s->tempLossScore = lossHere;
            }
            computeGeneDuplicationsTempMin2(s->child(0), D + diff(s->count, s->count0, w), lw, w);
            computeGeneDuplicationsTempMin2(s->child(1), D + diff(s->count, s->count1, w), lw, w);
        }
    }

    // ---- sparse evaluation ---------------------------------------------------
    //
    // Per gene tree only its relevant part is touched: the relevant tree is
    // built from the species of its leaves (the LCAs of leaves adjacent in
    // in-order: a Cartesian tree on their depths), the border counters go
    // straight into per-node sums, and the loss delta of every relevant rest
    // node becomes one range addition on the in-order numbers (the positions
    // whose edge leads to that node form its subtree-range minus its relevant
    // children's).  One pass per call then gives every position its total.

    std::vector<Cost> accCount, accCount0, accCount1;  // sums of w * counter, by idx
    std::vector<Cost> lossDiff;                         // range additions, by in-order number
    Cost dupBase{}, lossBase{};                         // sums of w * d and w * L0
    std::vector<SpeciesNode*> relevantNodes;            // the relevant tree being built
    std::vector<SpeciesNode*> sequence, stack;          // scratch of the build
    std::vector<std::uint32_t> stamp;                   // by idx: last build that saw the node
    std::uint32_t stampValue = 0;
    int exactState = -1;                                // -1 not decided, 0 no, 1 yes

    // True when every cost sum of a call is exact in the cost type, so that
    // any order of additions gives the same result: always for whole-number
    // costs (unsigned arithmetic wraps exactly), and for weights that are
    // multiples of a power of two small enough that no sum needs more than
    // the mantissa.  Decided once (weights and tree sizes do not change).
    bool sumsAreExact() {
        if constexpr (!std::is_floating_point_v<Cost>) {
            return true;
        } else {
            if (exactState >= 0) return exactState == 1;
            int maxShift = 0;
            long double bound = 0;
            const double speciesNodes = static_cast<double>(this->speciesTree->nodes.size());
            bool ok = true;
            auto consider = [&](auto& trees) {
                for (auto* g : trees) {
                    const double w = g->weight;
                    int shift = 0;
                    while (shift <= 40 && std::ldexp(w, shift) != std::floor(std::ldexp(w, shift))) ++shift;
                    if (shift > 40 || !std::isfinite(w)) ok = false;
                    if (shift > maxShift) maxShift = shift;
                    bound += static_cast<long double>(w) * static_cast<long double>(g->nodes.size()) *
                             (4.0L * speciesNodes + 8.0L);
                }
            };
            consider(this->rootedGeneTrees);
            consider(this->unrootedGeneTrees);
            ok = ok && std::ldexp(bound, maxShift) < std::ldexp(1.0L, 50);
            exactState = ok ? 1 : 0;
            return ok;
        }
    }

    void beginSparseCall() {
        const std::size_t n = this->speciesTree->nodes.size();
        accCount.assign(n, Cost{});
        accCount0.assign(n, Cost{});
        accCount1.assign(n, Cost{});
        lossDiff.assign(n + 1, Cost{});
        if (dupDiffUsed || dupDiff.size() != n + 1) dupDiff.assign(n + 1, Cost{});
        dupDiffUsed = false;
        if (stamp.size() < n) stamp.assign(n, 0);
        dupBase = Cost{};
        lossBase = Cost{};
    }

    // The relevant tree of g from its leaves' mappings; relevantNodes lists it.
    template <class GeneTree>
    void buildSparseRelevantTree(GeneTree& g) {
        auto* tree = this->speciesTree;
        if (stamp.size() < tree->nodes.size()) stamp.assign(tree->nodes.size(), 0);
        if (++stampValue == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            stampValue = 1;
        }
        sequence.clear();
        for (auto* leaf : g.leaves) {
            SpeciesNode* m = leaf->currentMapping();
            if (m == nullptr || stamp[m->idx] == stampValue) continue;
            stamp[m->idx] = stampValue;
            sequence.push_back(m);
        }
        core::buildSparseRelevantTree(
            *tree, sequence, [this](SpeciesNode* x) { return stamp[x->idx] == stampValue; }, relevantNodes, stack);
    }

    void clearSparseRelevantTree() { core::clearSparseRelevantTree(relevantNodes); }

    // One gene tree in its current rooting, into the per-call sums.
    template <class GeneTree>
    void scoreSparse(GeneTree& g, SpeciesNode* v, SpeciesNode* s) {
        using GeneNode = typename GeneTree::GeneNode;
        SpeciesNode* rho = this->speciesTree->root;
        const Cost w = weightOf(g);
        std::uint32_t d = 0;
        int L = 0;
        if constexpr (GeneNode::unrooted) {
            // Mapped already, in the tree's current rooting.
            if constexpr (Phase::nullNeutral) {
                if (g.root->currentMapping() == nullptr) return;
            }
            d = this->countDuplications(g);
            buildSparseRelevantTree(g);
            L = lossOf(g);
        } else {
            // The relevant tree needs only the leaves; then one pass maps the
            // tree and counts its duplications and losses.
            buildSparseRelevantTree(g);
            if (relevantNodes.empty()) {
                if (g.root->isLeaf()) return;
                for (GeneNode* n : g.internalPostOrder()) n->mapping = nullptr;
                return;  // no leaf of a placed species
            }
            mapAndCount(g, d, L);
        }
        dupBase += times(d, w);
        if (g.root->currentMapping() == rho) {
            this->get2ndLCA(g.root, *v);
            this->forEachBorderCount(
                this->template borderNodes<GeneNode>(), [&](SpeciesNode* x) { accCount[x->idx] += w; },
                [&](SpeciesNode* x) { accCount0[x->idx] += w; }, [&](SpeciesNode* x) { accCount1[x->idx] += w; });
        }
        lossBase += times(L, w);
        if (rho->relevant && s != nullptr) {
            computeGeneLossCounters(g, v);
            SpeciesNode* T = topNode(v);
            runCounterPassesFused(T);
            forEachRegionRange(v, s, [&](std::size_t first, std::size_t last, std::int32_t own, std::int32_t above) {
                const Cost delta = times(own, w) - times(above, w);
                lossDiff[first] += delta;
                lossDiff[last + 1] -= delta;
            });
        }
        clearSparseRelevantTree();
        clearSecondary(g);
    }

    // Per-position rooting of one unrooted gene tree, with the choices of the
    // rerooting walk (scoreEveryRooting): per position the first rooting, in
    // walk order, of the smallest total.
    //
    // The relevant tree depends only on the leaf species, so it is built once;
    // it cuts the rest tree into regions, one per relevant rest node x (the
    // positions whose edge leads to x), and a rooting costs the same at every
    // position of a region.  The counters that give a rooting's duplication
    // and loss change per region are sums over the gene nodes of terms that
    // depend only on each node's orientation (which neighbour is its parent)
    // and on the directed mappings, primary and secondary, which do not depend
    // on the rooting.  The walk over the rootings turns one node at a time, so
    // it keeps the counters up to date by taking out the turned node's old
    // terms and adding its new ones, and scores each rooting with one pass
    // over the regions.  The gene tree is only read: orientations live in an
    // array by node index.  Every region's cheapest counts are spread to its
    // positions once, by range additions on the in-order numbers.
    struct Region {  // what the pass over the regions reads and writes
        std::int32_t parent;    // region of the relevant parent, -1 at the top
        std::int32_t first;     // counter 2 - counter 6 (6 with 5 carried in)
        std::int32_t counter1;  //
        std::int32_t counter3;  // with 4 and 5 carried in
        std::int32_t dupStep;   // duplication change into the region from its parent's (border counters)
        std::int32_t dup, accFirst, accThree, accStep2;  // pass scratch: sums down from the top
        std::int32_t best;      // total counts of the region's cheapest rooting so far
    };
    struct RegionLinks {
        std::int32_t sibling;      // region of the relevant sibling, -1 at the top
        std::int32_t children[2];  // regions on the child-0 and child-1 sides, -1 for none
        bool side1;                // lies on the parent's child-1 side
        std::int32_t bestDup;      // duplications of the region's cheapest rooting so far
    };
    std::vector<Region> regions;
    std::vector<RegionLinks> regionLinks;
    std::int32_t topCounter2 = 0, topCounter6 = 0;  // at the top region, for its check
    std::vector<SpeciesNode*> regionNodes;  // relevant rest nodes, parents first
    std::vector<std::int32_t> regionIndex;  // by idx: region of a relevant node, -1 off the rest side
    std::vector<core::RootingCount> walkCounts;
    std::vector<SpeciesNode*> secondaryDirected;  // by 3 * denseIndex + slot
    std::vector<std::uint8_t> secondaryKnown;
    std::vector<std::uint8_t> orientation;  // by denseIndex: slot of the parent-side neighbour
    core::RootEdge<GeneNodeUnrooted> walkEdge;  // the virtual root on its starting edge
    GeneNodeUnrooted* rootSide[2] = {nullptr, nullptr};  // ends of the scored rooting's edge
    int rootSlot[2] = {0, 0};                            // their slots towards each other
    SpeciesNode* rootSecondary = nullptr;
    std::vector<std::uint8_t> backSlot;  // by 3 * denseIndex + slot: the neighbour's slot back
    std::size_t walkNext = 0;
    std::vector<Cost> dupDiff;  // range additions of duplications, by in-order number
    bool dupDiffUsed = false;

    void scoreEveryRootingSparse(GeneTreeUnrooted& g, SpeciesNode* v, SpeciesNode* s) {
        this->mapGeneTree(g, true);
        buildSparseRelevantTree(g);
        const Cost w = weightOf(g);
        const core::RootingCount start{this->countDuplications(g), lossOf(g)};
        if (!this->speciesTree->root->relevant) {
            scoreCheapestRootingEverywhere(g, start, w, s);
            clearSparseRelevantTree();
            return;
        }
        if (s == nullptr) {  // no position to score
            clearSparseRelevantTree();
            return;
        }
        collectRegions(v);
        walkCounts.clear();
        core::RootingWalk<GeneTreeUnrooted> walk(g);
        walk.run(start, [&](GeneNodeUnrooted*, GeneNodeUnrooted*, const core::RootingCount& c) {
            walkCounts.push_back(c);
        });

        const std::size_t nodes = g.nodes.size();
        for (std::size_t i = 0; i < nodes; ++i) g.nodes[i]->denseIndex = static_cast<std::uint32_t>(i);
        secondaryDirected.assign(3 * nodes, nullptr);
        secondaryKnown.assign(3 * nodes, 0);
        orientation.assign(nodes, 0);
        walkEdge = {g.root, g.root->child(0), g.root->child(1)};
        GeneNodeUnrooted* c0 = walkEdge.c0;
        GeneNodeUnrooted* c1 = walkEdge.c1;
        backSlot.assign(3 * nodes, 0);
        for (GeneNodeUnrooted* n : g.nodes)
            for (int k = 0; k < 3; ++k)
                if (n != g.root && n->neighbours[k] != nullptr)
                    backSlot[3 * n->denseIndex + static_cast<std::uint32_t>(k)] =
                        static_cast<std::uint8_t>(slotTowards(neighbourOf(n, k), n));
        for (GeneNodeUnrooted* n : g.nodes) {
            if (n == g.root) continue;
            const int up = n == c0 ? slotTowards(n, c1) : n == c1 ? slotTowards(n, c0) : n->parentIndex;
            orientation[n->denseIndex] = static_cast<std::uint8_t>(up);
            nodeTerms(n, v, 1);
        }
        // The virtual root's secondary mapping, that of all leaves, is the
        // same in every rooting.
        rootSide[0] = c0;
        rootSide[1] = c1;
        rootSlot[0] = slotTowards(c0, c1);
        rootSlot[1] = slotTowards(c1, c0);
        SpeciesNode* S0 = secondaryOf(c0, rootSlot[0], v);
        SpeciesNode* S1 = secondaryOf(c1, rootSlot[1], v);
        rootSecondary = S0 == nullptr ? S1 : (S1 == nullptr ? S0 : this->speciesTree->lca(S0, S1));
        rootTerms(v, 1);
        scoreRegions(start, true);
        walkNext = 0;
        walkRegions(c0, c1, v);
        walkRegions(c1, c0, v);
        spreadRegionMinima(s, w);
        for (SpeciesNode* x : regionNodes) regionIndex[x->idx] = -1;
        clearSparseRelevantTree();
    }

    // The regions in pre-order of the relevant tree from T, with their links.
    void collectRegions(SpeciesNode* v) {
        const std::size_t n = this->speciesTree->nodes.size();
        if (regionIndex.size() != n) regionIndex.assign(n, -1);
        regionNodes.clear();
        regions.clear();
        regionLinks.clear();
        topCounter2 = topCounter6 = 0;
        stack.clear();
        stack.push_back(topNode(v));
        while (!stack.empty()) {
            SpeciesNode* x = stack.back();
            stack.pop_back();
            const auto index = static_cast<std::int32_t>(regionNodes.size());
            Region r{};
            RegionLinks links{-1, {-1, -1}, false, 0};
            r.parent = -1;
            if (index != 0) {
                SpeciesNode* up = x->relevantParent;
                r.parent = regionIndex[up->idx];
                links.side1 = x->number > up->number;  // in-order: child 1's side follows up
                regionLinks[static_cast<std::size_t>(r.parent)].children[links.side1 ? 1 : 0] = index;
                // relevantChild0 comes first in pre-order; its sibling's
                // index is filled in when the sibling is reached.
                if (up->relevantChild1 == x) {
                    const std::int32_t other = regionIndex[up->relevantChild0->idx];
                    links.sibling = other;
                    regionLinks[static_cast<std::size_t>(other)].sibling = index;
                }
            }
            regionIndex[x->idx] = index;
            regionNodes.push_back(x);
            regions.push_back(r);
            regionLinks.push_back(links);
            if (x->relevantChild0 != nullptr) {
                stack.push_back(x->relevantChild1);
                stack.push_back(x->relevantChild0);
            }
        }
    }

    GeneNodeUnrooted* neighbourOf(GeneNodeUnrooted* u, int k) const { return walkEdge.neighbour(u, k); }
    int slotTowards(GeneNodeUnrooted* u, GeneNodeUnrooted* w) const { return walkEdge.slotTowards(u, w); }

    // Secondary mapping of u's side with neighbour k as its parent (as
    // get2ndLCA would set it in that rooting): the mapping of the side with
    // the species inside v left out, null when it has no others.
    SpeciesNode* secondaryOf(GeneNodeUnrooted* u, int k, SpeciesNode* v) {
        const std::size_t key = 3 * static_cast<std::size_t>(u->denseIndex) + static_cast<std::size_t>(k);
        if (secondaryKnown[key] != 0) return secondaryDirected[key];
        SpeciesNode* m = u->mappings[k];
        SpeciesNode* sec = nullptr;
        if (m == this->speciesTree->root) {
            for (int j = 0; j < 3; ++j) {
                if (j == k || u->neighbours[j] == nullptr) continue;
                GeneNodeUnrooted* n = neighbourOf(u, j);
                SpeciesNode* side = secondaryOf(n, slotTowards(n, u), v);
                sec = sec == nullptr ? side : (side == nullptr ? sec : this->speciesTree->lca(sec, side));
            }
        } else if (m != nullptr && !isInside(m, v)) {
            sec = m;
        }
        secondaryKnown[key] = 1;
        secondaryDirected[key] = sec;
        return sec;
    }

    // Adds step times the counter terms of an internal node whose mapping is
    // m and secondary mapping S, with children sides a and b (each given by
    // its end node and that node's slot towards the parent).
    void termsOf(SpeciesNode* m, SpeciesNode* S, GeneNodeUnrooted* a, int slotA, GeneNodeUnrooted* b, int slotB,
                 SpeciesNode* v, std::int32_t step) {
        SpeciesNode* ma = a->mappings[slotA];
        SpeciesNode* mb = b->mappings[slotB];
        SpeciesNode* Sa = secondaryOf(a, slotA, v);
        SpeciesNode* Sb = secondaryOf(b, slotB, v);
        lossCountersOf(m, ma, mb, S, Sa, Sb, v, [&](int counter, SpeciesNode* x) { addCounter(counter, x, step); });
        if (m != this->speciesTree->root) return;
        // Border nodes: the children that map into the rest tree.
        auto border = [&](SpeciesNode* mg, SpeciesNode* sg, SpeciesNode* st) {
            if (mg == this->speciesTree->root || mg == nullptr || isInside(mg, v)) return;
            // count(x) raises both children's regions, count_i(x) lowers
            // the child's on side i.
            if (st == nullptr) {
                for (std::int32_t c : regionLinks[static_cast<std::size_t>(regionIndex[sg->idx])].children)
                    if (c >= 0) regions[static_cast<std::size_t>(c)].dupStep += step;
                return;
            }
            const int p = S->number, t = st->number, c = sg->number;
            const int side = t < p && p < c ? 0 : c < p && p < t ? 1 : -1;
            if (side < 0) return;
            const std::int32_t child = regionLinks[static_cast<std::size_t>(regionIndex[S->idx])].children[side];
            if (child >= 0) regions[static_cast<std::size_t>(child)].dupStep -= step;
        };
        border(ma, Sa, Sb);
        border(mb, Sb, Sa);
    }

    // Counter c at x, with counters 4 and 5 carried along the relevant path
    // above x as the post-order conversion would carry them.
    void addCounter(int counter, SpeciesNode* x, std::int32_t step) {
        std::int32_t i = regionIndex[x->idx];
        if (i < 0) return;  // not on the rest side: no position reads it
        Region& r = regions[static_cast<std::size_t>(i)];
        switch (counter) {
            case 1: r.counter1 += step; return;
            case 2:
                r.first += step;
                if (i == 0) topCounter2 += step;
                return;
            case 3: r.counter3 += step; return;
            case 6:
                r.first -= step;
                if (i == 0) topCounter6 += step;
                return;
            default: break;
        }
        const bool five = counter == 5;
        for (; i != 0; i = regions[static_cast<std::size_t>(i)].parent) {
            Region& x = regions[static_cast<std::size_t>(i)];
            Region& t = regions[static_cast<std::size_t>(regionLinks[static_cast<std::size_t>(i)].sibling)];
            t.counter3 += step;
            if (five) {
                t.first -= step;
                x.first -= step;
            }
        }
    }

    // The terms of real node u in its current orientation.
    void nodeTerms(GeneNodeUnrooted* u, SpeciesNode* v, std::int32_t step) {
        const int up = orientation[u->denseIndex];
        int k0 = -1, k1 = -1;
        for (int k = 0; k < 3; ++k) {
            if (k == up || u->neighbours[k] == nullptr) continue;
            (k0 < 0 ? k0 : k1) = k;
        }
        if (k1 < 0) return;  // a leaf
        const std::uint32_t at = 3 * u->denseIndex;
        termsOf(u->mappings[up], secondaryOf(u, up, v), neighbourOf(u, k0), backSlot[at + static_cast<std::uint32_t>(k0)],
                neighbourOf(u, k1), backSlot[at + static_cast<std::uint32_t>(k1)], v, step);
    }

    // The terms of the virtual root on the edge rootSide[0]-rootSide[1].
    void rootTerms(SpeciesNode* v, std::int32_t step) {
        termsOf(walkEdge.r->currentMapping(), rootSecondary, rootSide[0], rootSlot[0], rootSide[1], rootSlot[1], v,
                step);
    }

    void turn(GeneNodeUnrooted* u, int slot, SpeciesNode* v) {
        nodeTerms(u, v, -1);
        orientation[u->denseIndex] = static_cast<std::uint8_t>(slot);
        nodeTerms(u, v, 1);
    }

    // The rooting walk below c, c's parent side being up: for each child x
    // (slot order), first the walk below x, then the rooting on the edge x-c.
    void walkRegions(GeneNodeUnrooted* c, GeneNodeUnrooted* up, SpeciesNode* v) {
        const int upSlot = slotTowards(c, up);
        GeneNodeUnrooted* children[2] = {nullptr, nullptr};
        if (walkEdge.childrenAway(c, upSlot, children) < 2) return;  // a leaf: no edge below
        for (GeneNodeUnrooted* x : children) {
            const int toX = slotTowards(c, x);
            turn(c, toX, v);
            walkRegions(x, c, v);
            rootTerms(v, -1);
            rootSide[0] = x;
            rootSide[1] = c;
            rootSlot[0] = backSlot[3 * c->denseIndex + static_cast<std::uint32_t>(toX)];
            rootSlot[1] = toX;
            rootTerms(v, 1);
            scoreRegions(walkCounts[walkNext++], false);
        }
        turn(c, upSlot, v);
    }

    // Scores the rooting the counters describe (its whole-tree counts
    // `counts`) at every region; keeps it where it is strictly cheaper than
    // the region's best (always for the first rooting).
    void scoreRegions(const core::RootingCount& counts, bool first) {
        Region* r = regions.data();
        if (topCounter2 != 0 || r[0].counter1 != 0 || topCounter6 != 0) internalCheckFailed("root-child counters not 0!!");
        if (r[0].counter3 != 0) internalCheckFailed("root-child counter 3 not 0!!");
        const auto base = static_cast<std::int32_t>(counts.duplications + counts.losses);
        const auto k = static_cast<std::int32_t>(regions.size());
        r[0].dup = 0;
        r[0].accFirst = r[0].first;
        r[0].accThree = r[0].accStep2 = 0;
        for (std::int32_t i = 0; i < k; ++i) {
            Region& x = r[i];
            if (i != 0) {
                const Region& p = r[x.parent];
                x.dup = p.dup + x.dupStep;
                x.accFirst = p.accFirst + x.first;
                x.accThree = p.accThree + x.counter3;
                x.accStep2 = p.accStep2 + x.accThree;
            }
            const std::int32_t total = base + x.dup + x.accFirst + x.counter1 + x.accStep2;
            if (first || total < x.best) {
                x.best = total;
                regionLinks[static_cast<std::size_t>(i)].bestDup =
                    static_cast<std::int32_t>(counts.duplications) + x.dup;
            }
        }
    }

    // Every region's cheapest counts, weighted, onto its positions: the
    // positions of region x are the in-order range of top(x) minus those of
    // its relevant children, so x adds (own - parent's) on top(x)'s range.
    void spreadRegionMinima(SpeciesNode* s, Cost w) {
        dupDiffUsed = true;
        const std::size_t k = regions.size();
        auto dupOf = [&](std::size_t i) { return times(regionLinks[i].bestDup, w); };
        auto lossAt = [&](std::size_t i) { return times(regions[i].best - regionLinks[i].bestDup, w); };
        for (std::size_t i = 0; i < k; ++i) {
            const Region& r = regions[i];
            SpeciesNode* top = s;
            Cost dup = dupOf(i);
            Cost loss = lossAt(i);
            if (r.parent >= 0) {
                const auto p = static_cast<std::size_t>(r.parent);
                top = regionNodes[p]->child(regionLinks[i].side1 ? 1 : 0);
                dup -= dupOf(p);
                loss -= lossAt(p);
            }
            const auto first = static_cast<std::size_t>(top->first);
            const auto last = static_cast<std::size_t>(top->last);
            dupDiff[first] += dup;
            dupDiff[last + 1] -= dup;
            lossDiff[first] += loss;
            lossDiff[last + 1] -= loss;
        }
    }

    // The first cheapest rooting of g in the order of the rooting walk
    // (moveRoot2), the current one first (its counts `start`), every rooting
    // counted in one pass without rerooting; weighted counts.
    struct Cheapest {
        GeneNodeUnrooted* upper;
        GeneNodeUnrooted* lower;
        Cost duplications;
        Cost losses;
    };
    Cheapest cheapestRooting(GeneTreeUnrooted& g, const core::RootingCount& start, Cost w) {
        Cheapest best{g.root->child(0), g.root->child(1), times(start.duplications, w), times(start.losses, w)};
        core::RootingWalk<GeneTreeUnrooted> walk(g);
        walk.run(start, [&](GeneNodeUnrooted* upper, GeneNodeUnrooted* lower, const core::RootingCount& c) {
            const Cost D = times(c.duplications, w);
            const Cost L = times(c.losses, w);
            if (D + L < best.duplications + best.losses) best = Cheapest{upper, lower, D, L};
        });
        return best;
    }

    // A gene tree without species on one side of the root (v's or the rest's)
    // costs, in each rooting, the same at every position: moving v leaves its
    // relevant tree as it is, no duplication counter is set and no loss delta
    // arises.  Every position then keeps the rooting the walk would keep
    // there, the first cheapest one, and gets its counts.
    void scoreCheapestRootingEverywhere(GeneTreeUnrooted& g, const core::RootingCount& start, Cost w, SpeciesNode* s) {
        if (s == nullptr) return;
        const Cheapest best = cheapestRooting(g, start, w);
        dupBase += best.duplications;
        lossBase += best.losses;
    }

    // Keeps, at every position below x, the cheaper of its stored rooting and
    // this one (duplications dupValue plus the counter steps, losses
    // lossBaseValue plus the position's delta).
    template <class DeltaOf>
    void minOverRootings(SpeciesNode* x, Cost dupValue, Cost lossBaseValue, Cost w, const DeltaOf& deltaOf) {
        if (x == nullptr) return;
        const Cost delta = times(deltaOf(x), w);
        if (dupValue + lossBaseValue + delta < x->tempScore + x->tempLossScore) {
            x->tempScore = dupValue;
            x->tempLossScore = delta + lossBaseValue;
        }
        minOverRootings(x->child(0), dupValue + diff(x->count, x->count0, w), lossBaseValue, w, deltaOf);
        minOverRootings(x->child(1), dupValue + diff(x->count, x->count1, w), lossBaseValue, w, deltaOf);
    }

    // Mapping, duplications and losses of a rooted gene tree in one pass over
    // its internal nodes, children first (the relevant tree built).
    void mapAndCount(GeneTreeRooted& g, std::uint32_t& d, int& L) {
        for (GeneNodeRooted* n : g.internalPostOrder()) {
            SpeciesNode* m0 = n->child(0)->mapping;
            SpeciesNode* m1 = n->child(1)->mapping;
            SpeciesNode* m = this->combine(m0, m1);
            n->mapping = m;
            if constexpr (Phase::nullNeutral) {
                if (m0 == nullptr || m1 == nullptr) continue;  // never a duplication, no loss
            }
            if (m == m0 || m == m1) ++d;
            const int dm = static_cast<int>(m->depth);
            if (m == m0)
                L += m == m1 ? 0 : static_cast<int>(m1->depth) - dm;
            else if (m == m1)
                L += static_cast<int>(m0->depth) - dm;
            else
                L += static_cast<int>(m0->depth) + static_cast<int>(m1->depth) - 2 * dm - 2;
        }
    }

    // The counter passes of runCounterPasses in two walks: the two post-order
    // conversions together, then the three pre-order sums together.  Each
    // conversion only adds into fields the other does not read, and each
    // pre-order sum at a node depends on its ancestors alone.
    void runCounterPassesFused(SpeciesNode* T) {
        convertFiveAndFour(T);
        preOrderFused(T, 0, 0, 0);
    }

    void convertFiveAndFour(SpeciesNode* x) {
        SpeciesNode* c0 = x->relevantChild0;
        if (c0 != nullptr) {
            convertFiveAndFour(c0);
            convertFiveAndFour(x->relevantChild1);
        }
        if (x->relevantParent == this->speciesTree->root) return;
        if (c0 != nullptr) {
            x->counter5 += c0->counter5 + x->relevantChild1->counter5;
            x->counter4 += c0->counter4 + x->relevantChild1->counter4;
        }
        SpeciesNode* t = relevantSibling(x);
        t->counter3 += x->counter5 + x->counter4;
        t->counter6 += x->counter5;
        x->counter6 += x->counter5;
    }

    void preOrderFused(SpeciesNode* x, int accFirst, int accThree, int accStep2) {
        if (x->relevantParent == this->speciesTree->root) {
            if (x->counter2 != 0 || x->counter1 != 0 || x->counter6 != 0)
                internalCheckFailed("root-child counters not 0!!");
            if (x->counter3 != 0) internalCheckFailed("root-child counter 3 not 0!!");
        }
        if (!x->relevant) internalCheckFailed("isRelevant is false!");
        accFirst += x->counter2 - x->counter6;
        accThree += x->counter3;
        accStep2 += accThree;
        x->counter3 = accThree;
        x->lossDelta += accFirst + x->counter1 + accStep2;
        if (x->relevantChild0 != nullptr) {
            preOrderFused(x->relevantChild0, accFirst, accThree, accStep2);
            preOrderFused(x->relevantChild1, accFirst, accThree, accStep2);
        }
    }

    // For every relevant rest-tree node x: the positions whose edge leads to
    // x form the in-order range of top(x) minus its relevant children's, so
    // adding (delta(x) - delta(rp(x))) on top(x)'s range gives every position
    // its delta.  add(first, last, lossDelta(x), lossDelta(rp(x)) or 0).
    template <class Add>
    void forEachRegionRange(SpeciesNode* v, SpeciesNode* s, Add&& add) {
        SpeciesNode* rho = this->speciesTree->root;
        SpeciesNode* T = topNode(v);
        for (SpeciesNode* x : relevantNodes) {
            if (x == rho || isInside(x, v)) continue;
            SpeciesNode* up = x == T ? nullptr : x->relevantParent;
            SpeciesNode* top = up == nullptr ? s : up->child(x->number < up->number ? 0 : 1);
            add(static_cast<std::size_t>(top->first), static_cast<std::size_t>(top->last), x->lossDelta,
                up == nullptr ? 0 : up->lossDelta);
        }
    }

    // Carries the per-call sums to every position of the rest tree.
    void finishSparseCall(SpeciesNode* s) {
        if (s == nullptr) return;
        addDuplicationSums(s, dupBase);
        auto* tree = this->speciesTree;
        Cost running{}, runningDup{};
        for (int p = 0; p <= s->last; ++p) {
            const auto i = static_cast<std::size_t>(p);
            running += lossDiff[i];
            if (dupDiffUsed) runningDup += dupDiff[i];
            if (p < s->first) continue;
            SpeciesNode* y = tree->nodes[tree->inorderNodes[i]];
            y->lossScore += lossBase + running;
            if (dupDiffUsed) y->score += runningDup;
        }
    }

    void addDuplicationSums(SpeciesNode* x, Cost value) {
        if (x == nullptr) return;
        x->score += value;
        const std::uint32_t i = x->idx;
        addDuplicationSums(x->child(0), value + (accCount[i] - accCount0[i]));
        addDuplicationSums(x->child(1), value + (accCount[i] - accCount1[i]));
    }

    // After the full-tree passes: every per-node scratch field back to rest,
    // as the sparse path expects it.
    void cleanAfterFullPasses() {
        for (SpeciesNode* x : this->speciesTree->nodes) {
            x->count = x->count0 = x->count1 = 0;
            x->leafCount = 0;
        }
        core::resetRelevantTree(this->speciesTree->root);
    }

    // ---- transfer of the loss deltas ----------------------------------------

    void addLoss(SpeciesNode* y, Cost delta, std::int32_t) { y->lossScore += delta; }
    void addTempLoss(SpeciesNode* y, Cost delta, std::int32_t) { y->tempLossScore += delta; }
    void copyDelta(SpeciesNode* y, Cost, std::int32_t raw) { y->lossDelta = raw; }

    template <void (SprEngine::*apply)(SpeciesNode*, Cost, std::int32_t)>
    void applyToSubtree(SpeciesNode* y, Cost delta, std::int32_t raw) {
        if (y == nullptr) return;
        (this->*apply)(y, delta, raw);
        applyToSubtree<apply>(y->child(0), delta, raw);
        applyToSubtree<apply>(y->child(1), delta, raw);
    }

    template <void (SprEngine::*apply)(SpeciesNode*, Cost, std::int32_t)>
    void transfer(SpeciesNode* x, Cost w) {
        if (x == nullptr) return;
        transfer<apply>(x->child(0), w);
        transfer<apply>(x->child(1), w);
        if (!x->relevant) return;
        const std::int32_t raw = x->lossDelta;
        const Cost delta = times(raw, w);
        if (apply != &SprEngine::copyDelta) (this->*apply)(x, delta, raw);
        SpeciesNode* rho = this->speciesTree->root;
        if (x->parent() == rho) return;
        for (SpeciesNode* p = x->parent(); !p->relevant; p = p->parent()) {
            (this->*apply)(p, delta, raw);
            SpeciesNode* e = p->child(0)->leafCount == 0 ? p->child(0) : p->child(1);
            applyToSubtree<apply>(e, delta, raw);
        }
    }
};
