// Whether the per-position rooting of one unrooted gene tree keeps its
// current rooting at every position, from the rootings next to it alone.
//
// The rooting walk (RegionWalk::walkDownhill) scores the current rooting
// first, at every region, then the rootings on the edges next to the root
// edge (below its two ends: the first ring), and goes further only below a
// rooting that some region does not close.  When losses count, a region is
// closed by a rooting that costs at least as much there as its best so far,
// and the current rooting comes first in walk order; so if no rooting of the
// first ring is cheaper than the current one at any region, every region
// keeps the current rooting, with its duplication and loss counts: the
// tree's cost at every position is that of its current rooting, as the
// evaluation with fixed rootings counts it.
//
// A ring rooting on edge x-u (u an end of the root edge, x one of its
// children, y the other, o the other end) differs from the current one in
// two nodes: the root, now above x and u, and u, now above y and o.  Its
// change at a region is that of their terms (see nodeTermsOn), summed down
// the relevant rest tree as the walk's region pass sums the counters, plus
// the change of its whole-tree counts; every mapping it reads (of x, y, o,
// u and the root, primary and secondary) is one of the current rooting,
// and u's new ones are the LCAs of y's and o's.  So the check needs the
// mappings of the evaluation with the fixed rooting and one pass over the
// rest side's relevant nodes per ring rooting, none of the walk's set-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Events.h"
#include "engine/FlatGeneTree.h"
#include "engine/NodeTerms.h"
#include "engine/RelevantTree.h"
#include "engine/RootingScratch.h"
#include "engine/RootingWalk.h"
#include "engine/Workspace.h"

namespace engine {

template <class Phase, class TreeSetT>
class StartRing {
public:
    using Cost = typename Phase::Cost;
    using Flat = FlatGeneTree<typename Phase::SpeciesNode>;

    // Gene tree f (more than one leaf) in ws, whose species tree has v (a
    // dense id, with a sibling) below its root: ws holds the mappings of f's
    // current rooting (geneMap) and their secondary mappings with v's
    // species left out (geneSecondary), and the relevant tree of f's
    // species with species on both sides of the root (ws.nodes lists it:
    // the top, then the child-1 side, then the child-0 side, each parents
    // first).  dupUnits and lossUnits: the cost model's units, lossUnits > 0.
    StartRing(Workspace<Cost>& ws_, const Flat& f_, std::int32_t v, std::int64_t dupUnits, std::int64_t lossUnits)
        : ws(ws_), f(f_), a(dupUnits), b(lossUnits), ring(ws_.rooting.ring), touched(ws_.rooting.ringTouched) {
        rel = ws.relevant.data();
        rho = ws.number[at(ws.root)];
        const std::int32_t vNumber = ws.number[at(v)];
        vFirst = ws.firstAt[at(vNumber)];
        vLast = ws.lastAt[at(vNumber)];
        top = ws.child0[at(ws.root)] == v ? rel[rho].relevantChild1 : rel[rho].relevantChild0;
        map = ws.geneMap.data();
        sec = ws.geneSecondary.data();
        if (ring.size() < ws.size()) ring.resize(ws.size());
        // The rest side's relevant nodes, parents first (see ws.nodes).
        const std::int32_t* order = ws.nodes.data();
        const std::size_t size = ws.nodes.size();
        const std::int32_t c0 = rel[rho].relevantChild0;
        std::size_t split = 1;
        while (order[split] != c0) ++split;
        restFirst = top == c0 ? order + split : order + 1;
        restLast = top == c0 ? order + size : order + split;
        links = FlatLinks<Cost>{rel, rho, vFirst, vLast};
    }

    // True when no rooting of the first ring is cheaper than the current
    // one at any region.
    bool holds() {
        const std::uint32_t root = f.root();
        const std::int32_t ends[2] = {childOf(root, 0), childOf(root, 1)};
        for (int side = 0; side < 2; ++side) {
            const std::int32_t u = ends[side], o = ends[1 - side];
            if (static_cast<std::uint32_t>(u) < f.leafCount) continue;  // no edge below a leaf
            const std::int32_t x = childOf(static_cast<std::uint32_t>(u), 0);
            const std::int32_t y = childOf(static_cast<std::uint32_t>(u), 1);
            if (!noCheaper(u, x, y, o) || !noCheaper(u, y, x, o)) return false;
        }
        return true;
    }

private:
    // What one ring rooting changes at a species node, and the pass's sums.
    using Change = RootingScratch::RingChange;

    Workspace<Cost>& ws;
    const Flat& f;
    const std::int64_t a, b;
    std::vector<Change>& ring;
    std::vector<std::int32_t>& touched;
    FlatRelevantNode<Cost>* rel = nullptr;  // only read
    FlatLinks<Cost> links;
    std::int32_t rho = -1, vFirst = 0, vLast = -1, top = -1;
    const std::int32_t* map = nullptr;
    const std::int32_t* sec = nullptr;
    const std::int32_t* restFirst = nullptr;
    const std::int32_t* restLast = nullptr;
    std::int32_t step = 0;

    static std::size_t at(std::int32_t x) { return static_cast<std::size_t>(x); }
    std::int32_t childOf(std::uint32_t u, int k) const {
        return static_cast<std::int32_t>(f.children[2 * (u - f.leafCount) + static_cast<std::uint32_t>(k)]);
    }
    bool inside(std::int32_t m) const { return vFirst <= m && m <= vLast; }
    bool rest(std::int32_t x) const { return x != rho && !inside(x); }
    // The LCA, -1 (a side of no placed species, or of no species outside
    // v for secondary mappings) left out.
    std::int32_t combine(std::int32_t p, std::int32_t q) const {
        if (p < 0) return q;
        if (q < 0) return p;
        return ws.lca(p, q);
    }
    RootingCount cost(std::int32_t m, std::int32_t m0, std::int32_t m1) const {
        if constexpr (Phase::nullNeutral) {
            if (m < 0 || m0 < 0 || m1 < 0) return {};  // a side of no placed species
        }
        return rootingNodeCost(m, m0, m1, rel[m].depth, rel[m0].depth, rel[m1].depth);
    }

    Change& changeAt(std::int32_t x) {
        Change& c = ring[at(x)];
        if (!c.touched) {
            c.touched = true;
            touched.push_back(x);
        }
        return c;
    }

    // The sink of nodeTermsOn: step times each term, on the rest side (no
    // position reads the others), counters 4 and 5 carried up at once.
    void counter(int c, std::int32_t x) {
        if (!rest(x)) return;
        switch (c) {
            case 1: changeAt(x).one += step; return;
            case 2: changeAt(x).first += step; return;
            case 3: changeAt(x).three += step; return;
            case 6: changeAt(x).first -= step; return;
            default: carry(x, step, c == 5 ? step : 0);
        }
    }
    void raise(std::int32_t x) {
        for (const std::int32_t c : {rel[x].relevantChild0, rel[x].relevantChild1})
            if (c >= 0) changeAt(c).dupStep += step;
    }
    void lower(std::int32_t x, int side) {
        const std::int32_t c = side == 0 ? rel[x].relevantChild0 : rel[x].relevantChild1;
        if (c >= 0) changeAt(c).dupStep -= step;
    }
    // Counters 4 and 5 at x up the relevant path to the top, as the walk's
    // regions carry them: each node below the top hands them to its
    // sibling's counter 3, counter 5 also taken from counter 2 - counter 6
    // of both.
    void carry(std::int32_t x, std::int32_t three, std::int32_t five) {
        for (std::int32_t i = x; i != top; i = rel[i].relevantParent) {
            const std::int32_t p = rel[i].relevantParent;
            const std::int32_t sibling = rel[p].relevantChild0 == i ? rel[p].relevantChild1 : rel[p].relevantChild0;
            changeAt(sibling).three += three;
            if (five != 0) {
                changeAt(sibling).first -= five;
                changeAt(i).first -= five;
            }
        }
    }
    struct Sink {
        StartRing& r;
        void counter(int c, std::int32_t x) { r.counter(c, x); }
        void raise(std::int32_t x) { r.raise(x); }
        void lower(std::int32_t x, int side) { r.lower(x, side); }
    };

    void terms(std::int32_t m, std::int32_t S, std::int32_t ma, std::int32_t Sa, std::int32_t mb, std::int32_t Sb,
               std::int32_t sign) {
        step = sign;
        Sink sink{*this};
        nodeTermsOn<Phase, TreeSetT>(links, m, S, ma, Sa, mb, Sb, sink);
    }

    // Whether the rooting on edge x-u (x a child of root-edge end u, y the
    // other, o the other end) costs at least as much as the current one at
    // every region.
    bool noCheaper(std::int32_t u, std::int32_t x, std::int32_t y, std::int32_t o) {
        const std::int32_t M = map[f.root()], S = sec[f.root()];
        // u with parent x: above y and o.
        const std::int32_t mu = combine(map[y], map[o]);
        const std::int32_t su = mu == rho ? combine(sec[y], sec[o]) : (mu >= 0 && !inside(mu) ? mu : -1);
        terms(M, S, map[u], sec[u], map[o], sec[o], -1);
        terms(map[u], sec[u], map[x], sec[x], map[y], sec[y], -1);
        terms(M, S, map[x], sec[x], mu, su, 1);
        terms(mu, su, map[y], sec[y], map[o], sec[o], 1);
        const RootingCount added[2] = {cost(M, map[x], mu), cost(mu, map[y], map[o])};
        const RootingCount taken[2] = {cost(M, map[u], map[o]), cost(map[u], map[x], map[y])};
        const std::int64_t dup = added[0].duplications + added[1].duplications - taken[0].duplications -
                                 taken[1].duplications;
        const std::int64_t loss = added[0].losses + added[1].losses - taken[0].losses - taken[1].losses;
        bool ok = true;
        if (!touched.empty() || a * dup + b * loss < 0) {
            // Each region's change from its parent's, as the walk's region
            // pass sums its counters.
            for (const std::int32_t* it = restFirst; it != restLast && ok; ++it) {
                const std::int32_t xr = *it;
                Change& c = ring[at(xr)];
                if (xr == top) {
                    c.accDup = c.dupStep;
                    c.accFirst = c.first;
                    c.accThree = c.three;
                    c.accStep2 = c.accThree;
                } else {
                    const Change& p = ring[at(rel[xr].relevantParent)];
                    c.accDup = p.accDup + c.dupStep;
                    c.accFirst = p.accFirst + c.first;
                    c.accThree = p.accThree + c.three;
                    c.accStep2 = p.accStep2 + c.accThree;
                }
                ok = a * (dup + c.accDup) + b * (loss + c.accFirst + c.one + c.accStep2) >= 0;
            }
        }
        for (const std::int32_t xr : touched) ring[at(xr)] = Change{};
        touched.clear();
        return ok;
    }
};

}  // namespace engine
