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
// Cost of one call: O(|S| + |G|) per gene tree with fixed rootings; the
// per-position rooting of unrooted trees is O(|G| (|G| + |S|)).  The passes
// allocate nothing.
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
        for (GeneTreeUnrooted* g : this->unrootedGeneTrees) {
            if (g->root->isLeaf()) continue;
            this->mapGeneTree(*g, true);
            buildSparseRelevantTree(*g);
            const Cheapest best = cheapestRooting(*g, {this->countDuplications(*g), lossOf(*g)}, weightOf(*g));
            bestRootingCost = best.duplications + best.losses;
            bestRootingEdge[0] = best.upper;
            bestRootingEdge[1] = best.lower;
            clearSparseRelevantTree();
            g->reroot(bestRootingEdge[0], bestRootingEdge[1]);
        }
        tree->releaseLCA();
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
        SpeciesNode* rho = this->speciesTree->root;
        for (auto* n : g.nodes) {
            if (n->isLeaf()) continue;
            auto* c0 = n->child(0);
            auto* c1 = n->child(1);
            SpeciesNode* m = n->currentMapping();
            SpeciesNode* m0 = c0->currentMapping();
            SpeciesNode* m1 = c1->currentMapping();
            if constexpr (Phase::nullNeutral) {
                if (m == nullptr || m0 == nullptr || m1 == nullptr) continue;
            }
            SpeciesNode* S = n->secondaryMapping;
            if (m != rho) {  // case A
                addOnPath(&SpeciesNode::counter1, m0, m);
                addOnPath(&SpeciesNode::counter1, m1, m);
            } else if (m0 == rho && m1 == rho) {  // case B1
                addOnPath(&SpeciesNode::counter2, c0->secondaryMapping, S);
                addOnPath(&SpeciesNode::counter2, c1->secondaryMapping, S);
            } else if (m0 == rho || m1 == rho) {  // case B2
                auto* k = m1 == rho ? c1 : c0;
                auto* j = m1 == rho ? c0 : c1;
                SpeciesNode* mj = j->currentMapping();
                SpeciesNode* sk = k->secondaryMapping;
                if (isInside(mj, v)) {
                    if (S != sk) internalCheckFailed("Problem in case 4!!");
                    if (S->relevantParent != rho) ++S->counter4;
                    if (S->relevantChild0 != nullptr) {
                        ++S->relevantChild0->counter3;
                        ++S->relevantChild1->counter3;
                    }
                } else {
                    for (SpeciesNode* x = S; x->relevantParent != rho; x = x->relevantParent) {
                        ++x->counter6;
                        ++relevantSibling(x)->counter6;
                    }
                    if (S == sk && S == mj) {
                        if (S->relevantChild0 != nullptr) {
                            ++S->relevantChild0->counter6;
                            ++S->relevantChild1->counter6;
                        }
                    } else if (S == mj) {
                        SpeciesNode* y = sk;
                        while (y->relevantParent != S) {
                            ++y->counter2;
                            y = y->relevantParent;
                        }
                        ++(S->relevantChild0 == y ? S->relevantChild1 : S->relevantChild0)->counter6;
                    } else if (S == sk) {
                        ++S->relevantChild0->counter6;
                        ++S->relevantChild1->counter6;
                        addOnPath(&SpeciesNode::counter1, mj, S);
                    } else {
                        ++S->relevantChild0->counter6;
                        ++S->relevantChild1->counter6;
                        SpeciesNode* y = sk;
                        while (y->relevantParent != S) {
                            ++y->counter2;
                            y = y->relevantParent;
                        }
                        ++y->counter6;
                        addOnPath(&SpeciesNode::counter1, mj, S);
                    }
                }
            } else {  // case B3
                const bool in0 = isInside(m0, v);
                const bool in1 = isInside(m1, v);
                if (in0 == in1) internalCheckFailed("Shouldn't be here at all!!");
                SpeciesNode* mr = in0 ? m1 : m0;
                if (mr != S) internalCheckFailed("Problem in case 5!!");
                if (mr->relevantParent != rho) ++mr->counter5;
                if (S->relevantChild0 != nullptr) {
                    ++S->relevantChild0->counter3;
                    ++S->relevantChild1->counter3;
                    ++S->relevantChild0->counter2;
                    ++S->relevantChild1->counter2;
                }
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

    // Per-position rooting of one unrooted gene tree (the same walk, order and
    // comparisons as scoreEveryRooting): the relevant tree is built once (it
    // depends only on the leaf species), the counts of every rooting come from
    // the one-pass rooting walk, and the loss change of every position from
    // range additions on the in-order numbers.
    std::vector<core::RootingCount> walkCounts;
    std::size_t walkNext = 0;
    std::vector<std::int32_t> deltaDiff, nodeDelta;  // by in-order number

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
        const Cost D0 = times(start.duplications, w);
        const Cost l = times(start.losses, w);
        prepareDuplicationCounters(g, v);
        positionDeltas(g, v, s);
        if (s != nullptr) {
            s->tempScore = D0;
            computeGeneDuplicationsTempReplace(s->child(0), D0 + diff(s->count, s->count0, w), w);
            computeGeneDuplicationsTempReplace(s->child(1), D0 + diff(s->count, s->count1, w), w);
            auto* tree = this->speciesTree;
            for (int p = s->first; p <= s->last; ++p) {
                SpeciesNode* y = tree->nodes[tree->inorderNodes[static_cast<std::size_t>(p)]];
                y->tempLossScore = l + times(nodeDelta[static_cast<std::size_t>(p)], w);
            }
        }
        clearSecondary(g);
        walkCounts.clear();
        core::RootingWalk<GeneTreeUnrooted> walk(g);
        walk.run(start, [&](GeneNodeUnrooted*, GeneNodeUnrooted*, const core::RootingCount& c) {
            walkCounts.push_back(c);
        });
        walkNext = 0;
        GeneNodeUnrooted* c0 = g.root->child(0);
        GeneNodeUnrooted* c1 = g.root->child(1);
        moveRootSparse(g, c0, v, s);
        moveRootSparse(g, c1, v, s);
        g.reroot(c0, c1);
        if (s != nullptr) {
            s->score += s->tempScore;
            s->lossScore += s->tempLossScore;
            addTempGeneDuplications(s->child(0));
            addTempGeneDuplications(s->child(1));
        }
        clearSparseRelevantTree();
        for (SpeciesNode* x : this->speciesTree->nodes) x->count = x->count0 = x->count1 = 0;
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

    void moveRootSparse(GeneTreeUnrooted& g, GeneNodeUnrooted* c, SpeciesNode* v, SpeciesNode* s) {
        auto deltaOf = [this](SpeciesNode* y) { return nodeDelta[static_cast<std::size_t>(y->number)]; };
        g.walkRootings(c, [&](GeneNodeUnrooted*, GeneNodeUnrooted*) {
            const core::RootingCount& counts = walkCounts[walkNext++];
            prepareDuplicationCounters(g, v);
            positionDeltas(g, v, s);
            clearSecondary(g);
            if (s == nullptr) return;
            const Cost w = weightOf(g);
            const Cost D = times(counts.duplications, w);
            const Cost lw = times(counts.losses, w);
            const Cost deltaS = times(deltaOf(s), w);
            if (D + lw + deltaS < s->tempScore + s->tempLossScore) {
                s->tempScore = D;
                s->tempLossScore = deltaS + lw;
            }
            minOverRootings(s->child(0), D + diff(s->count, s->count0, w), lw, w, deltaOf);
            minOverRootings(s->child(1), D + diff(s->count, s->count1, w), lw, w, deltaOf);
        });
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

    // The loss change of every rest-tree position for the current rooting,
    // into nodeDelta (the relevant tree built, secondary mappings set).
    template <class GeneTree>
    void positionDeltas(GeneTree& g, SpeciesNode* v, SpeciesNode* s) {
        if (s == nullptr) return;
        const std::size_t n = this->speciesTree->nodes.size();
        if (nodeDelta.size() < n + 1) {
            nodeDelta.assign(n + 1, 0);
            deltaDiff.assign(n + 1, 0);
        }
        for (SpeciesNode* x : relevantNodes) {
            x->lossDelta = 0;
            x->counter1 = x->counter2 = x->counter3 = x->counter4 = x->counter5 = x->counter6 = 0;
        }
        std::fill(deltaDiff.begin() + s->first, deltaDiff.begin() + s->last + 2, 0);
        SpeciesNode* rho = this->speciesTree->root;
        if (rho->relevant) {
            computeGeneLossCounters(g, v);
            SpeciesNode* T = topNode(v);
            runCounterPassesFused(T);
            forEachRegionRange(v, s, [&](std::size_t first, std::size_t last, std::int32_t own, std::int32_t above) {
                deltaDiff[first] += own - above;
                deltaDiff[last + 1] -= own - above;
            });
        }
        std::int32_t running = 0;
        for (int p = s->first; p <= s->last; ++p) {
            running += deltaDiff[static_cast<std::size_t>(p)];
            nodeDelta[static_cast<std::size_t>(p)] = running;
        }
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
        Cost running{};
        for (int p = 0; p <= s->last; ++p) {
            running += lossDiff[static_cast<std::size_t>(p)];
            if (p < s->first) continue;
            SpeciesNode* y = tree->nodes[tree->inorderNodes[static_cast<std::size_t>(p)]];
            y->lossScore += lossBase + running;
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
