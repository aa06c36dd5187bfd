// The six loss counters on the relevant tree and the passes that turn them
// into the loss change at every relevant node: filled from the mappings of
// each internal gene node, pushed through fixed post- and pre-order passes
// (separately, or fused into two walks), they leave lossDelta, the change of
// the loss count when the position moves, at every relevant rest node.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "engine/EngineBase.h"
#include "engine/RelevantTree.h"

namespace engine {

template <class Phase, class TreeSetT>
class LossCounters : public EngineBase<Phase, TreeSetT> {
public:
    using SpeciesNode = typename Phase::SpeciesNode;
    using EngineBase<Phase, TreeSetT>::EngineBase;

    // The loss counters of one internal gene node, from its mapping m, its
    // children's m0 and m1 and the secondary mappings S, S0, S1 of the three
    // (the mappings when v's species are ignored), on any layout of the
    // relevant tree (see RelevantTree.h): add(counter, x) for each unit of
    // counter 1..6 at relevant node x.
    template <class Links, class Add>
    static void lossCountersOn(const Links& rt, typename Links::X m, typename Links::X m0, typename Links::X m1,
                               typename Links::X S, typename Links::X S0, typename Links::X S1, Add&& add) {
        using X = typename Links::X;
        constexpr X none = Links::none;
        const X rho = rt.rho;
        if constexpr (Phase::nullNeutral) {
            if (m == none || m0 == none || m1 == none) return;
        }
        auto parent = [&](X x) { return rt.at(x).relevantParent; };
        auto child0 = [&](X x) { return rt.at(x).relevantChild0; };
        auto child1 = [&](X x) { return rt.at(x).relevantChild1; };
        auto onPath = [&](int counter, X a, X b) {
            for (X x = a; x != b; x = parent(x)) add(counter, x);
        };
        if (m != rho) {  // case A
            onPath(1, m0, m);
            onPath(1, m1, m);
        } else if (m0 == rho && m1 == rho) {  // case B1
            onPath(2, S0, S);
            onPath(2, S1, S);
        } else if (m0 == rho || m1 == rho) {  // case B2
            X mj = m1 == rho ? m0 : m1;
            X sk = m1 == rho ? S1 : S0;
            if (rt.inside(mj)) {
                if (S != sk) internalCheckFailed("Problem in case 4!!");
                if (parent(S) != rho) add(4, S);
                if (child0(S) != none) {
                    add(3, child0(S));
                    add(3, child1(S));
                }
            } else {
                for (X x = S; parent(x) != rho; x = parent(x)) {
                    add(6, x);
                    const X p = parent(x);
                    add(6, child0(p) == x ? child1(p) : child0(p));
                }
                if (S == sk && S == mj) {
                    if (child0(S) != none) {
                        add(6, child0(S));
                        add(6, child1(S));
                    }
                } else if (S == mj) {
                    X y = sk;
                    while (parent(y) != S) {
                        add(2, y);
                        y = parent(y);
                    }
                    add(6, child0(S) == y ? child1(S) : child0(S));
                } else if (S == sk) {
                    add(6, child0(S));
                    add(6, child1(S));
                    onPath(1, mj, S);
                } else {
                    add(6, child0(S));
                    add(6, child1(S));
                    X y = sk;
                    while (parent(y) != S) {
                        add(2, y);
                        y = parent(y);
                    }
                    add(6, y);
                    onPath(1, mj, S);
                }
            }
        } else {  // case B3
            const bool in0 = rt.inside(m0);
            const bool in1 = rt.inside(m1);
            if (in0 == in1) internalCheckFailed("Shouldn't be here at all!!");
            X mr = in0 ? m1 : m0;
            if (mr != S) internalCheckFailed("Problem in case 5!!");
            if (parent(mr) != rho) add(5, mr);
            if (child0(S) != none) {
                add(3, child0(S));
                add(3, child1(S));
                add(2, child0(S));
                add(2, child1(S));
            }
        }
    }

    // Counter c of a relevant-tree record.
    template <class Record>
    static auto& counterOf(Record& r, int counter) {
        switch (counter) {
            case 1: return r.counter1;
            case 2: return r.counter2;
            case 3: return r.counter3;
            case 4: return r.counter4;
            case 5: return r.counter5;
            default: return r.counter6;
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
    // On any layout: the relevant subtree of T given in pre-order as
    // [first, last) (T first); visit(x, lossDelta(x), lossDelta of x's
    // relevant parent, 0 for T) for each node, parents first.
    template <class Links, class Visit>
    static void runCounterPassesOn(const Links& rt, const typename Links::X* first, const typename Links::X* last,
                                   Visit&& visit) {
        convertFiveAndFourOn(rt, first, last);
        preOrderSumsOn(rt, first, last, visit);
    }

    // What the post-order pass does with the counters 4 and 5 of x alone,
    // taken out of x: its sums go to every node from x up to below T (a
    // child of rho), each handing them to its relevant sibling.
    template <class Links>
    static void carryFiveAndFourUp(const Links& rt, typename Links::X x) {
        using X = typename Links::X;
        auto& own = rt.at(x);
        const auto five = own.counter5;
        const auto both = own.counter5 + own.counter4;
        own.counter5 = own.counter4 = {};
        for (X y = x; rt.at(y).relevantParent != rt.rho; y = rt.at(y).relevantParent) {
            auto& r = rt.at(y);
            const X p = r.relevantParent;
            auto& t = rt.at(rt.at(p).relevantChild0 == y ? rt.at(p).relevantChild1 : rt.at(p).relevantChild0);
            t.counter3 += both;
            t.counter6 += five;
            r.counter6 += five;
        }
    }

    // Children before parents: the pre-order from its end.
    template <class Links>
    static void convertFiveAndFourOn(const Links& rt, const typename Links::X* first, const typename Links::X* last) {
        using X = typename Links::X;
        for (const X* it = last; it != first;) {
            const X x = *--it;
            auto& r = rt.at(x);
            const X p = r.relevantParent;
            if (p == rt.rho) continue;
            const X c0 = r.relevantChild0;
            if (c0 != Links::none) {
                const X c1 = r.relevantChild1;
                r.counter5 += rt.at(c0).counter5 + rt.at(c1).counter5;
                r.counter4 += rt.at(c0).counter4 + rt.at(c1).counter4;
            }
            auto& t = rt.at(rt.at(p).relevantChild0 == x ? rt.at(p).relevantChild1 : rt.at(p).relevantChild0);
            t.counter3 += r.counter5 + r.counter4;
            t.counter6 += r.counter5;
            r.counter6 += r.counter5;
        }
    }

    // The pre-order walk over [first, last), parents before children: each
    // node's sums from its parent's (kept in the parent's counters 2, 3 and
    // 6 once read), none above the first.
    template <class Links, class Visit>
    static void preOrderSumsOn(const Links& rt, const typename Links::X* first, const typename Links::X* last,
                               Visit&& visit) {
        using X = typename Links::X;
        for (const X* it = first; it != last; ++it) {
            const X x = *it;
            auto& r = rt.at(x);
            if (r.relevantParent == rt.rho) {
                if (r.counter2 != 0 || r.counter1 != 0 || r.counter6 != 0) internalCheckFailed("root-child counters not 0!!");
                if (r.counter3 != 0) internalCheckFailed("root-child counter 3 not 0!!");
            }
            if (!r.relevant) internalCheckFailed("isRelevant is false!");
            using Value = std::remove_reference_t<decltype(r.counter1)>;
            Value accFirst{}, accThree{}, accStep2{}, above{};
            if (it != first) {
                const auto& p = rt.at(r.relevantParent);
                accFirst = p.counter2;
                accThree = p.counter3;
                accStep2 = p.counter6;
                above = p.lossDelta;
            }
            accFirst += r.counter2 - r.counter6;
            accThree += r.counter3;
            accStep2 += accThree;
            r.counter2 = accFirst;
            r.counter3 = accThree;
            r.counter6 = accStep2;
            r.lossDelta += accFirst + r.counter1 + accStep2;
            visit(x, r.lossDelta, above);
        }
    }
};

}  // namespace engine
