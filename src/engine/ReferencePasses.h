// The full-tree passes: every gene tree in gene-tree order, the counters
// pushed to every species node, and the per-position rooting by rerooting
// the gene tree at every edge in turn.  Used where the sums are inexact in
// the cost type (the order of additions then matters) and as the reference
// the sparse evaluation is checked against.
#pragma once

#include <cstdint>

#include "engine/RelevantTree.h"
#include "engine/SparseEvaluation.h"

namespace engine {

template <class Phase, class TreeSetT>
class ReferencePasses : public SparseEvaluation<Phase, TreeSetT> {
public:
    using SpeciesNode = typename Phase::SpeciesNode;
    using GeneNodeUnrooted = typename Phase::GeneNodeUnrooted;
    using GeneTreeUnrooted = typename Phase::GeneTreeUnrooted;
    using Cost = typename Phase::Cost;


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
        computeGeneDuplicationsAdd(x->child(0), value + this->diff(x->count, x->count0, w), w);
        computeGeneDuplicationsAdd(x->child(1), value + this->diff(x->count, x->count1, w), w);
    }

    void computeGeneDuplicationsTempReplace(SpeciesNode* x, Cost value, Cost w) {
        if (x == nullptr) return;
        x->tempScore = value;
        computeGeneDuplicationsTempReplace(x->child(0), value + this->diff(x->count, x->count0, w), w);
        computeGeneDuplicationsTempReplace(x->child(1), value + this->diff(x->count, x->count1, w), w);
    }

    void addTempGeneDuplications(SpeciesNode* x) {
        if (x == nullptr) return;
        x->score += x->tempScore;
        x->lossScore += x->tempLossScore;
        addTempGeneDuplications(x->child(0));
        addTempGeneDuplications(x->child(1));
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

    // Carries lossDelta * w from the relevant nodes to every species node
    // below x: a node outside the relevant tree takes the delta of the
    // relevant node that the edge above it leads to.
    void TransferLossScoretoFullTree(SpeciesNode* x, Cost w) { transfer<&ReferencePasses::addLoss>(x, w); }
    void TransferLossScoretoFullTree_Temp(SpeciesNode* x, Cost w) { transfer<&ReferencePasses::addTempLoss>(x, w); }
    void TransferLossScoretoFullTree_Temp2(SpeciesNode* x) { transfer<&ReferencePasses::copyDelta>(x, Cost{}); }

    // ---- rooting walks -----------------------------------------------------

    // Per-position minimum over the rootings of one unrooted gene tree, with
    // the loss change of each position in its lossDelta.
    void computeGeneDuplicationsTempMin2(SpeciesNode* x, Cost dupValue, Cost lossBase, Cost wd, Cost wl) {
        minOverRootings(x, dupValue, lossBase, wd, wl, [](SpeciesNode* y) { return y->lossDelta; });
    }

    // The per-position rooting walk below c (all deeper edges first).
    void moveRoot(GeneTreeUnrooted& g, GeneNodeUnrooted* c, SpeciesNode* v, SpeciesNode* s) {
        g.walkRootings(c, [&](GeneNodeUnrooted*, GeneNodeUnrooted*) { evaluateRootingPerPosition(g, v, s); });
    }

protected:
    // Secondary mappings, border nodes and the border counters of one rooting.
    template <class GeneTree>
    void prepareDuplicationCounters(GeneTree& g, SpeciesNode* v) {
        if (g.root->currentMapping() == this->speciesTree->root) this->get2ndLCA(g.root, *v);
        this->computeGeneDuplicationsTriple();
    }

    // One gene tree in its current (mapped) rooting by the full-tree passes:
    // added to score/lossScore, or (intoTemp) written to tempScore and
    // tempLossScore as the starting rooting of the per-position walk.
    template <bool intoTemp, class GeneTree>
    void scoreCurrentRooting(GeneTree& g, SpeciesNode* v, SpeciesNode* s) {
        const Cost w = this->dupWeightOf(g);
        const Cost wl = this->lossWeightOf(g);
        const Cost D = this->times(this->countDuplications(g), w);
        prepareDuplicationCounters(g, v);
        if (s != nullptr) {
            if constexpr (intoTemp) {
                s->tempScore = D;
                computeGeneDuplicationsTempReplace(s->child(0), D + this->diff(s->count, s->count0, w), w);
                computeGeneDuplicationsTempReplace(s->child(1), D + this->diff(s->count, s->count1, w), w);
            } else {
                s->score += D;
                computeGeneDuplicationsAdd(s->child(0), D + this->diff(s->count, s->count0, w), w);
                computeGeneDuplicationsAdd(s->child(1), D + this->diff(s->count, s->count1, w), w);
            }
        }
        SpeciesNode* rho = this->speciesTree->root;
        engine::buildRelevantTree(rho, g, true);
        const Cost l = this->times(this->lossOf(g), wl);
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
            this->computeGeneLossCounters(g, v);
            SpeciesNode* T = this->topNode(v);
            this->runCounterPasses(T);
            if constexpr (intoTemp)
                TransferLossScoretoFullTree_Temp(T, wl);
            else
                TransferLossScoretoFullTree(T, wl);
        }
        this->clearSecondary(g);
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
        engine::buildRelevantTree(rho, g, true);
        const Cost w = this->dupWeightOf(g);
        const Cost wl = this->lossWeightOf(g);
        const Cost D = this->times(this->countDuplications(g), w);
        const Cost lw = this->times(this->lossOf(g), wl);
        if (rho->relevant) {
            this->computeGeneLossCounters(g, v);
            SpeciesNode* T = this->topNode(v);
            this->runCounterPasses(T);
            TransferLossScoretoFullTree_Temp2(T);
        }
        this->clearSecondary(g);
        if (s != nullptr) {
            const Cost lossHere = this->times(s->lossDelta, wl) + lw;
            if (D + lw + this->times(s->lossDelta, wl) < s->tempScore + s->tempLossScore) {
                s->tempScore = D;
                s->tempLossScore = lossHere;
            }
            computeGeneDuplicationsTempMin2(s->child(0), D + this->diff(s->count, s->count0, w), lw, w, wl);
            computeGeneDuplicationsTempMin2(s->child(1), D + this->diff(s->count, s->count1, w), lw, w, wl);
        }
    }

    // Keeps, at every position below x, the cheaper of its stored rooting and
    // this one (duplications dupValue plus the counter steps, losses
    // lossBaseValue plus the position's delta).
    template <class DeltaOf>
    void minOverRootings(SpeciesNode* x, Cost dupValue, Cost lossBaseValue, Cost wd, Cost wl, const DeltaOf& deltaOf) {
        if (x == nullptr) return;
        const Cost delta = this->times(deltaOf(x), wl);
        if (dupValue + lossBaseValue + delta < x->tempScore + x->tempLossScore) {
            x->tempScore = dupValue;
            x->tempLossScore = delta + lossBaseValue;
        }
        minOverRootings(x->child(0), dupValue + this->diff(x->count, x->count0, wd), lossBaseValue, wd, wl, deltaOf);
        minOverRootings(x->child(1), dupValue + this->diff(x->count, x->count1, wd), lossBaseValue, wd, wl, deltaOf);
    }

    // After the full-tree passes: every per-node scratch field back to rest,
    // as the sparse path expects it.
    void cleanAfterFullPasses() {
        for (SpeciesNode* x : this->speciesTree->nodes) {
            x->count = x->count0 = x->count1 = 0;
            x->leafCount = 0;
        }
        engine::resetRelevantTree(this->speciesTree->root);
    }

    // ---- transfer of the loss deltas ----------------------------------------

    void addLoss(SpeciesNode* y, Cost delta, std::int32_t) { y->lossScore += delta; }
    void addTempLoss(SpeciesNode* y, Cost delta, std::int32_t) { y->tempLossScore += delta; }
    void copyDelta(SpeciesNode* y, Cost, std::int32_t raw) { y->lossDelta = raw; }

    template <void (ReferencePasses::*apply)(SpeciesNode*, Cost, std::int32_t)>
    void applyToSubtree(SpeciesNode* y, Cost delta, std::int32_t raw) {
        if (y == nullptr) return;
        (this->*apply)(y, delta, raw);
        applyToSubtree<apply>(y->child(0), delta, raw);
        applyToSubtree<apply>(y->child(1), delta, raw);
    }

    template <void (ReferencePasses::*apply)(SpeciesNode*, Cost, std::int32_t)>
    void transfer(SpeciesNode* x, Cost w) {
        if (x == nullptr) return;
        transfer<apply>(x->child(0), w);
        transfer<apply>(x->child(1), w);
        if (!x->relevant) return;
        const std::int32_t raw = x->lossDelta;
        const Cost delta = this->times(raw, w);
        if (apply != &ReferencePasses::copyDelta) (this->*apply)(x, delta, raw);
        SpeciesNode* rho = this->speciesTree->root;
        if (x->parent() == rho) return;
        for (SpeciesNode* p = x->parent(); !p->relevant; p = p->parent()) {
            (this->*apply)(p, delta, raw);
            SpeciesNode* e = p->child(0)->leafCount == 0 ? p->child(0) : p->child(1);
            applyToSubtree<apply>(e, delta, raw);
        }
    }
};

}  // namespace engine
