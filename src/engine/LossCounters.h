// The six loss counters on the relevant tree and the passes that turn them
// into the loss change at every relevant node: filled from the mappings of
// each internal gene node, pushed through fixed post- and pre-order passes
// (separately, or fused into two walks), they leave lossDelta, the change of
// the loss count when the position moves, at every relevant rest node.
#pragma once

#include <cstdint>

#include "engine/EngineBase.h"

namespace engine {

template <class Phase, class TreeSetT>
class LossCounters : public EngineBase<Phase, TreeSetT> {
public:
    using SpeciesNode = typename Phase::SpeciesNode;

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
            if (this->isInside(mj, v)) {
                if (S != sk) internalCheckFailed("Problem in case 4!!");
                if (S->relevantParent != rho) add(4, S);
                if (S->relevantChild0 != nullptr) {
                    add(3, S->relevantChild0);
                    add(3, S->relevantChild1);
                }
            } else {
                for (SpeciesNode* x = S; x->relevantParent != rho; x = x->relevantParent) {
                    add(6, x);
                    add(6, this->relevantSibling(x));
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
            const bool in0 = this->isInside(m0, v);
            const bool in1 = this->isInside(m1, v);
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

    // The counter passes from T, the top relevant node of the rest side;
    // they leave lossDelta on every relevant rest node.  A post-order walk
    // carries counters 5 and 4 up the relevant tree below T, each node
    // handing its sums to its relevant sibling's counter 3 (counter 5 also to
    // counter 6 of both); a pre-order walk then sums down from T counter 2 -
    // counter 6, counter 3, and that sum of counter 3 once more:
    //     lossDelta(x) = counter1(x) + sum over the path T..x of (counter2 - counter6)
    //                    + sum over the path of (sum over the path above of counter3).
    void runCounterPasses(SpeciesNode* T) {
        convertFiveAndFour(T);
        preOrderSums(T, 0, 0, 0);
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
        SpeciesNode* t = this->relevantSibling(x);
        t->counter3 += x->counter5 + x->counter4;
        t->counter6 += x->counter5;
        x->counter6 += x->counter5;
    }

    void preOrderSums(SpeciesNode* x, int accFirst, int accThree, int accStep2) {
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
            preOrderSums(x->relevantChild0, accFirst, accThree, accStep2);
            preOrderSums(x->relevantChild1, accFirst, accThree, accStep2);
        }
    }
};

}  // namespace engine
