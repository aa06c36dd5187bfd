// The terms one internal gene node gives the per-position rooting of an
// unrooted gene tree: its loss counters on the relevant tree and, when it
// maps to the root of the species tree, the border rule's duplication steps.
// The rooting walk by regions (RegionWalk.h) and the check of the start
// rooting's neighbours (StartRing.h) both read a node's terms from here.
#pragma once

#include <cstdint>

#include "engine/LossCounters.h"
#include "engine/RelevantTree.h"

namespace engine {

// The terms of an internal gene node that maps to m, its secondary mapping
// S (v's species left out), its children's sides mapping to ma and mb with
// secondary mappings Sa and Sb, on the relevant tree rt (in-order numbers,
// -1 for none): sink.counter(c, x) for each unit of loss counter c at
// relevant node x; sink.raise(x) where the duplication step of both relevant
// children of x rises by one (count(x) of the border rule); sink.lower(x,
// side) where that of x's relevant child on side 0 or 1 drops by one
// (count_side(x)).  A node mapping inside v gives none (its counter 1
// lies on paths there, which no position reads), so that the relevant tree
// is read outside v only.
template <class Phase, class TreeSetT, class Cost, class Sink>
void nodeTermsOn(const FlatLinks<Cost>& rt, std::int32_t m, std::int32_t S, std::int32_t ma, std::int32_t Sa,
                 std::int32_t mb, std::int32_t Sb, Sink& sink) {
    // A node mapping inside v has its terms there (counter 1 on the paths
    // down to its children's mappings): no position reads them.
    if (m >= 0 && m != rt.rho && rt.inside(m)) return;
    LossCounters<Phase, TreeSetT>::lossCountersOn(rt, m, ma, mb, S, Sa, Sb,
                                                  [&](int counter, std::int32_t x) { sink.counter(counter, x); });
    if (m != rt.rho) return;
    // Border nodes: the children that map into the rest tree.
    auto border = [&](std::int32_t mg, std::int32_t sg, std::int32_t st) {
        if (mg == rt.rho || mg < 0 || rt.inside(mg)) return;
        if (st < 0) {
            sink.raise(sg);
            return;
        }
        const std::int32_t p = S, t = st, c = sg;
        const int side = t < p && p < c ? 0 : c < p && p < t ? 1 : -1;
        if (side >= 0) sink.lower(S, side);
    };
    border(ma, Sa, Sb);
    border(mb, Sb, Sa);
}

}  // namespace engine
