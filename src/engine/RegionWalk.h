// Per-position rooting of one unrooted gene tree by regions, on the flat
// layouts: the gene tree's flat links (FlatGeneTree) and the workspace's
// species tree by in-order number, both only read; everything the walk
// writes lives in the workspace (its RootingScratch and its sums).
//
// Per position the walk keeps the first rooting, in the order of the
// rerooting walk, of the smallest total.  The relevant tree depends only on
// the leaf species, so it is built once; it cuts the rest tree into regions,
// one per relevant rest node x (the positions whose edge leads to x), and a
// rooting costs the same at every position of a region.  The counters that
// give a rooting's duplication and loss change per region are sums over the
// gene nodes of terms that depend only on each node's orientation (which
// neighbour is its parent) and on the directed mappings, primary and
// secondary, which do not depend on the rooting.  The walk over the rootings
// turns one node at a time, so it keeps the counters up to date by taking out
// the turned node's old terms and adding its new ones, and scores each
// rooting with one pass over the regions.  It leaves out the rootings that no
// region can take (see walkDownhill); or, as the tests may choose, it walks
// every rooting with the terms of each orientation kept and passes that skip
// the regions their bounds rule out (walkRegions).  Orientations live in an
// array by node.  Every region's cheapest counts are spread to its positions
// once, by range additions on the in-order numbers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Events.h"
#include "engine/FlatGeneTree.h"
#include "engine/LossCounters.h"
#include "engine/NodeTerms.h"
#include "engine/RegionBounds.h"
#include "engine/RelevantTree.h"
#include "engine/RootingScratch.h"
#include "engine/RootingWalk.h"
#include "engine/Workspace.h"
#include "tree/Globals.h"

namespace engine {

template <class Phase, class TreeSetT>
class RegionWalk {
public:
    using SpeciesNode = typename Phase::SpeciesNode;
    using Cost = typename Phase::Cost;
    using Flat = FlatGeneTree<SpeciesNode>;

    // What the engine decides for the walk: its cost model's units, from how
    // many regions on a tree's walk keeps its terms per orientation and
    // prunes its passes (see SparseEvaluation::prunedPassRegions), and
    // whether the pruned passes count the regions they skipped wrongly.
    struct Settings {
        std::int64_t dupUnits = 1, lossUnits = 1;
        std::size_t prunedPassRegions = 64;
        bool checkSkippedRegions = false;
        // ws.geneSecondary holds the secondary mappings of the current
        // rooting (those with each node's parent side as its parent).
        bool rootedSecondary = false;
    };

    // The walk of gene tree f (more than one leaf) in ws, whose species tree
    // has v (a dense id) below its root.  ws holds the tree's directed
    // mappings (geneDirected, 3 * node + slot; geneMap at the root) and the
    // relevant tree of its species (rho in it).
    RegionWalk(Workspace<Cost>& ws_, const Flat& f_, std::int32_t v, const Settings& settings_)
        : ws(ws_),
          f(f_),
          settings(settings_),
          st(ws_.rooting),
          regions(st.regions),
          regionLinks(st.regionLinks),
          regionBounds(st.regionBounds),
          regionParent(st.regionParent),
          regionSibling(st.regionSibling),
          regionDebt(st.regionDebt),
          regionSeen(st.regionSeen),
          touchedRegions(st.touchedRegions),
          pendingCarry(st.pendingCarry),
          pendingCarries(st.pendingCarries),
          regionNodes(st.regionNodes),
          regionIndex(st.regionIndex),
          walkCounts(st.walkCounts),
          mappings(ws_.geneDirected),
          secondaryDirected(st.secondaryDirected),
          secondaryKnown(st.secondaryKnown),
          orientation(st.orientation),
          termPool(st.termPool),
          termNet(st.termNet),
          termFirst(st.termFirst),
          termLast(st.termLast),
          rootTerms(st.rootTerms),
          nextRootTerms(st.nextRootTerms),
          pruned(v) {
        rho = ws.number[static_cast<std::size_t>(ws.root)];
        const std::int32_t vNumber = ws.number[static_cast<std::size_t>(v)];
        vFirst = ws.firstAt[static_cast<std::size_t>(vNumber)];
        vLast = ws.lastAt[static_cast<std::size_t>(vNumber)];
        rel = ws.relevant.data();
        const std::int32_t s = ws.sibling(v);
        sNumber = s < 0 ? -1 : ws.number[static_cast<std::size_t>(s)];
        rootMapping = ws.geneMap[f.root()];
    }

    // Adds the tree's cheapest rooting per position into ws's sums (v's
    // sibling there), its duplications weighted wd, its losses wl; `start`
    // the counts of its current rooting, `view` the tree as the whole-tree
    // counts of its rootings read it (see RootingWalkOn).
    template <class View>
    void run(Cost wd, Cost wl, const RootingCount& start, const View& view) {
        walkEveryRooting(wd, wl, start, RootingWalkOn<View>(view));
    }

private:
    using Region = RootingScratch::Region;
    using RegionLinks = RootingScratch::RegionLinks;
    using RegionBound = RootingScratch::RegionBound;
    using RegionSeen = RootingScratch::RegionSeen;
    using PendingCarry = RootingScratch::PendingCarry;
    using TermOp = RootingScratch::TermOp;

    Workspace<Cost>& ws;
    const Flat& f;
    const Settings settings;
    RootingScratch& st;
    std::vector<Region>& regions;
    std::vector<RegionLinks>& regionLinks;
    std::vector<RegionBound>& regionBounds;
    std::vector<std::int32_t>& regionParent;
    std::vector<std::int32_t>& regionSibling;
    std::vector<std::int64_t>& regionDebt;
    std::vector<RegionSeen>& regionSeen;
    BoundedList<std::int32_t>& touchedRegions;
    std::vector<PendingCarry>& pendingCarry;
    BoundedList<std::int32_t>& pendingCarries;
    std::vector<std::int32_t>& regionNodes;
    std::vector<std::int32_t>& regionIndex;
    std::vector<RootingCount>& walkCounts;
    std::vector<std::int32_t>& mappings;
    std::vector<std::int32_t>& secondaryDirected;
    std::vector<std::uint8_t>& secondaryKnown;
    std::vector<std::uint8_t>& orientation;
    std::vector<TermOp>& termPool;
    std::vector<std::int32_t>& termNet;
    std::vector<std::uint32_t>& termFirst;
    std::vector<std::uint32_t>& termLast;
    std::vector<TermOp>& rootTerms;
    std::vector<TermOp>& nextRootTerms;

    // The species side, by in-order number.
    std::int32_t pruned;  // v, the dense id
    std::int32_t rho = -1, vFirst = 0, vLast = -1, sNumber = -1;
    FlatRelevantNode<Cost>* rel = nullptr;
    std::int32_t rootMapping = -1;  // the virtual root's mapping, that of all leaves

    // The pass's cost model and the rooting's whole-tree counts.
    std::int64_t passDupUnits = 0, passLossUnits = 0;
    std::int32_t passDup = 0, passLoss = 0;
    bool prunedPass = false;  // the tree's choice
    std::int32_t topCounter2 = 0, topCounter6 = 0;  // at the top region, for its check
    std::int32_t rootSide[2] = {-1, -1};  // ends of the scored rooting's edge
    int rootSlot[2] = {0, 0};             // their slots towards each other
    std::int32_t rootSecondary = -1;
    std::size_t walkNext = 0;

    static constexpr int dupLower = 0, dupRaise = 7;
    static constexpr std::uint32_t termsUnknown = ~std::uint32_t{0};

    static std::size_t at(std::int32_t x) { return static_cast<std::size_t>(x); }
    template <class N>
    static Cost times(N count, Cost w) {
        return static_cast<Cost>(count) * w;
    }

    bool inside(std::int32_t m) const { return vFirst <= m && m <= vLast; }
    std::int32_t combine(std::int32_t a, std::int32_t b) const {
        if (a < 0) return b;
        if (b < 0) return a;
        return ws.lca(a, b);
    }

    // ---- the gene tree's links ----------------------------------------------
    std::int32_t neighbourOf(std::int32_t u, int k) const { return f.slots[3 * at(u) + static_cast<std::size_t>(k)]; }
    int slotTowards(std::int32_t u, std::int32_t w) const {
        for (int k = 0; k < 3; ++k)
            if (neighbourOf(u, k) == w) return k;
        return -1;
    }
    // The slot of u's neighbour k that holds u.
    int backSlot(std::int32_t u, int k) const { return slotTowards(neighbourOf(u, k), u); }
    // The slot of node i's parent side in the current rooting: the one
    // neighbour that is not among its children.
    int upSlotOf(std::uint32_t i) const {
        std::int32_t a = -1, b = -1;
        if (i >= f.leafCount) {
            a = static_cast<std::int32_t>(f.children[2 * (i - f.leafCount)]);
            b = static_cast<std::int32_t>(f.children[2 * (i - f.leafCount) + 1]);
        }
        for (int k = 0; k < 3; ++k) {
            const std::int32_t y = neighbourOf(static_cast<std::int32_t>(i), k);
            if (y >= 0 && y != a && y != b) return k;
        }
        return -1;
    }
    std::int32_t mappingOf(std::int32_t u, int k) const { return mappings[3 * at(u) + static_cast<std::size_t>(k)]; }
    std::int32_t rootChild(int i) const {
        return static_cast<std::int32_t>(f.children[2 * (f.root() - f.leafCount) + static_cast<std::uint32_t>(i)]);
    }

    FlatLinks<Cost> links() const { return FlatLinks<Cost>{rel, rho, vFirst, vLast}; }

    template <class Counting>
    void walkEveryRooting(Cost wd, Cost wl, const RootingCount& start, const Counting& counting) {
        collectRegions();
        if (prunedPass) {
            termPool.clear();
            termFirst.assign(3 * static_cast<std::size_t>(f.size()), termsUnknown);
            termLast.assign(3 * static_cast<std::size_t>(f.size()), termsUnknown);
        }
        const std::uint32_t nodes = f.size();
        const std::int32_t c0 = rootChild(0), c1 = rootChild(1);
        secondaryDirected.assign(3 * static_cast<std::size_t>(nodes), -1);
        secondaryKnown.assign(3 * static_cast<std::size_t>(nodes), 0);
        orientation.assign(nodes, 0);
        for (std::uint32_t i = 0; i < nodes; ++i) {
            if (i == f.root()) continue;
            const int up = upSlotOf(i);
            orientation[i] = static_cast<std::uint8_t>(up);
            if (settings.rootedSecondary) {
                const std::size_t key = 3 * static_cast<std::size_t>(i) + static_cast<std::size_t>(up);
                secondaryDirected[key] = ws.geneSecondary[i];
                secondaryKnown[key] = 1;
            }
            addNodeTerms(static_cast<std::int32_t>(i), up, 1);
        }
        // The virtual root's secondary mapping, that of all leaves, is the
        // same in every rooting.
        rootSide[0] = c0;
        rootSide[1] = c1;
        rootSlot[0] = slotTowards(c0, c1);
        rootSlot[1] = slotTowards(c1, c0);
        rootSecondary = combine(secondaryOf(c0, rootSlot[0]), secondaryOf(c1, rootSlot[1]));
        rootTerms.clear();
        enterRootEdge();
        if (prunedPass) {
            walkCounts.clear();
            counting.run(start, [&](std::int32_t, std::int32_t, const RootingCount& c) { walkCounts.push_back(c); });
            scoreRegions(start, true);
            walkNext = 0;
            walkRegions(c0, c1);
            walkRegions(c1, c0);
        } else {
            // By node: the edges below it in the current rooting, for the
            // rootings' places in walk order (children before parents).
            auto& below = st.edgesBelow;
            below.assign(nodes, 0);
            for (std::uint32_t i = f.leafCount; i < nodes; ++i)
                below[i] = below[f.children[2 * (i - f.leafCount)]] + below[f.children[2 * (i - f.leafCount) + 1]] + 2;
            const RootingCount rest = counting.restOfStart(start);
            scoreEveryRegion(start, 0, 0);
            walkDownhill(counting, c0, c1, rest, 0, 0);
            walkDownhill(counting, c1, c0, rest, below[at(c0)], 0);
        }
        spreadRegionMinima(wd, wl);
        for (const std::int32_t x : regionNodes) regionIndex[at(x)] = -1;
    }

    // The regions in pre-order of the relevant tree from T, with their links.
    void collectRegions() {
        const std::size_t n = ws.size();
        if (regionIndex.size() != n) regionIndex.assign(n, -1);
        regionNodes.clear();
        regions.clear();
        regionLinks.clear();
        topCounter2 = topCounter6 = 0;
        auto& stack = st.stack;
        stack.clear();
        stack.push_back(ws.child0[at(ws.root)] == pruned ? rel[rho].relevantChild1 : rel[rho].relevantChild0);
        while (!stack.empty()) {
            const std::int32_t x = stack.back();
            stack.pop_back();
            const auto index = static_cast<std::int32_t>(regionNodes.size());
            Region r{};
            RegionLinks links{-1, {-1, -1}, false, 0, 0, 0};
            r.parent = -1;
            if (index != 0) {
                const std::int32_t up = rel[x].relevantParent;
                r.parent = regionIndex[at(up)];
                links.side1 = x > up;  // in-order: child 1's side follows up
                regionLinks[at(r.parent)].children[links.side1 ? 1 : 0] = index;
                // relevantChild0 comes first in pre-order; its sibling's
                // index is filled in when the sibling is reached.
                if (rel[up].relevantChild1 == x) {
                    const std::int32_t other = regionIndex[at(rel[up].relevantChild0)];
                    links.sibling = other;
                    regionLinks[at(other)].sibling = index;
                }
            }
            regionIndex[at(x)] = index;
            regionNodes.push_back(x);
            regions.push_back(r);
            regionLinks.push_back(links);
            if (rel[x].relevantChild0 >= 0) {
                stack.push_back(rel[x].relevantChild1);
                stack.push_back(rel[x].relevantChild0);
            }
        }
        const std::size_t k = regions.size();
        pendingCarry.assign(k, PendingCarry{});
        pendingCarries.reserveFor(k);
        pendingCarries.clear();
        regionParent.resize(k);
        regionSibling.resize(k);
        for (std::size_t i = 0; i < k; ++i) {
            regionParent[i] = regions[i].parent;
            regionSibling[i] = regionLinks[i].sibling;
        }
        // Pre-order: a region's subtree is the run of regions from it to
        // its end, its size summed up from the children (after the parents).
        auto& end = st.regionEnd;
        end.assign(k, 1);
        for (std::size_t i = k; i-- > 1;) end[at(regions[i].parent)] += end[i];
        for (std::size_t i = 0; i < k; ++i) end[i] += static_cast<std::int32_t>(i);
        prunedPass = k >= settings.prunedPassRegions;
        if (!prunedPass) return;
        regionBounds.assign(k, RegionBound{0, 0, unknownBound, 0});
        regionDebt.assign(k, 0);
        termNet.assign(8 * k, 0);
        regionSeen.assign(k, RegionSeen{0, 0, 0, 0, false});
        touchedRegions.reserveFor(k);
        touchedRegions.clear();
        for (std::size_t i = k; i-- > 1;) {
            RegionBound& up = regionBounds[at(regions[i].parent)];
            up.height = std::max(up.height, regionBounds[i].height + 1);
        }
    }

    void touchRegion(std::int32_t i) {
        RegionSeen& seen = regionSeen[at(i)];
        if (seen.touched) return;
        seen.touched = true;
        touchedRegions.push_back(i);
    }

    // Secondary mapping of u's side with neighbour k as its parent (as
    // get2ndLCA would set it in that rooting): the mapping of the side with
    // the species inside v left out, -1 when it has no others.
    std::int32_t secondaryOf(std::int32_t u, int k) {
        const std::size_t key = 3 * at(u) + static_cast<std::size_t>(k);
        if (secondaryKnown[key] != 0) return secondaryDirected[key];
        const std::int32_t m = mappings[key];
        std::int32_t sec = -1;
        if (m == rho) {
            for (int j = 0; j < 3; ++j) {
                if (j == k) continue;
                const std::int32_t n = neighbourOf(u, j);
                if (n < 0) continue;
                sec = combine(sec, secondaryOf(n, backSlot(u, j)));
            }
        } else if (m >= 0 && !inside(m)) {
            sec = m;
        }
        secondaryKnown[key] = 1;
        secondaryDirected[key] = sec;
        return sec;
    }

    // The counter terms of an internal node whose mapping is m and
    // secondary mapping S, with children sides a and b (each given by its
    // end node and that node's slot towards the parent), by region (see
    // nodeTermsOn): through the sink's counter(c, x) for loss counter c at
    // species node x and dupStep(region, sign) for the duplication step.
    template <class Sink>
    void termsOf(std::int32_t m, std::int32_t S, std::int32_t a, int slotA, std::int32_t b, int slotB, Sink&& sink) {
        struct ByRegion {
            RegionWalk& e;
            Sink& sink;
            void counter(int c, std::int32_t x) { sink.counter(c, x); }
            // count(x) raises both children's regions, count_i(x) lowers
            // the child's on side i.
            void raise(std::int32_t x) {
                for (std::int32_t c : e.regionLinks[at(e.regionIndex[at(x)])].children)
                    if (c >= 0) sink.dupStep(c, 1);
            }
            void lower(std::int32_t x, int side) {
                const std::int32_t child = e.regionLinks[at(e.regionIndex[at(x)])].children[side];
                if (child >= 0) sink.dupStep(child, -1);
            }
        } byRegion{*this, sink};
        nodeTermsOn<Phase, TreeSetT>(links(), m, S, mappingOf(a, slotA), secondaryOf(a, slotA), mappingOf(b, slotB),
                                     secondaryOf(b, slotB), byRegion);
    }

    static TermOp termOp(std::int32_t region, int kind) {
        return (static_cast<TermOp>(region) << 3) | static_cast<TermOp>(kind);
    }

    // Adds step times one listed term: counters 1, 2, 3 and 6 and the duplication
    // step at the region, counters 4 and 5 carried along the relevant path
    // above it as the post-order conversion would carry them.
    void applyTerm(TermOp op, std::int32_t step) {
        const auto i = static_cast<std::int32_t>(op >> 3);
        Region& r = regions[at(i)];
        switch (op & 7) {
            case dupLower: r.dupStep -= step; break;
            case dupRaise: r.dupStep += step; break;
            case 1: r.counter1 += step; break;
            case 2:
                r.first += step;
                if (i == 0) topCounter2 += step;
                break;
            case 3: r.counter3 += step; break;
            case 6:
                r.first -= step;
                if (i == 0) topCounter6 += step;
                break;
            default: {
                const bool five = (op & 7) == 5;
                // The turns between two passes often take out and put back
                // the same counters 4 and 5, so they are summed per region
                // and carried once, before the pass.
                PendingCarry& p = pendingCarry[at(i)];
                if (!p.listed) {
                    p.listed = true;
                    pendingCarries.push_back(i);
                }
                (five ? p.five : p.four) += step;
                return;
            }
        }
        touchRegion(i);
    }

    // Sinks of termsOf: adding step times the terms at once, or listing them.
    struct AddTerms {
        RegionWalk& e;
        std::int32_t step;
        [[gnu::always_inline]] void counter(int c, std::int32_t x) {
            const std::int32_t i = e.regionIndex[at(x)];
            if (i < 0) return;  // not on the rest side: no position reads it
            Region& r = e.regions[at(i)];
            switch (c) {
                case 1: r.counter1 += step; return;
                case 2:
                    r.first += step;
                    if (i == 0) e.topCounter2 += step;
                    return;
                case 3: r.counter3 += step; return;
                case 6:
                    r.first -= step;
                    if (i == 0) e.topCounter6 += step;
                    return;
                default: e.carry(i, step, c == 5 ? step : 0);
            }
        }
        void dupStep(std::int32_t region, std::int32_t sign) { e.regions[at(region)].dupStep += sign * step; }
    };
    struct ListTerms {
        RegionWalk& e;
        std::vector<TermOp>& out;
        void counter(int c, std::int32_t x) {
            const std::int32_t i = e.regionIndex[at(x)];
            if (i >= 0) out.push_back(termOp(i, c));  // off the rest side no position reads it
        }
        void dupStep(std::int32_t region, std::int32_t sign) { out.push_back(termOp(region, sign > 0 ? dupRaise : dupLower)); }
    };

    // Takes out the terms in [oldFirst, oldLast) and puts in those in
    // [newFirst, newLast): each term once with its net count, those the two
    // share with the same count not at all (so their regions stay untouched).
    void replaceTerms(const TermOp* oldFirst, const TermOp* oldLast, const TermOp* newFirst, const TermOp* newLast) {
        std::int32_t* net = termNet.data();
        for (const TermOp* t = oldFirst; t != oldLast; ++t) --net[*t];
        for (const TermOp* t = newFirst; t != newLast; ++t) ++net[*t];
        auto settle = [&](const TermOp* first, const TermOp* last) {
            for (const TermOp* t = first; t != last; ++t)
                if (const std::int32_t n = net[*t]; n != 0) {
                    net[*t] = 0;
                    applyTerm(*t, n);
                }
        };
        settle(oldFirst, oldLast);
        settle(newFirst, newLast);
    }

    // Carries counters 4 and 5 of region `from` up the relevant path, as the
    // post-order conversion would: each region on the path up to (without)
    // the top hands them to its sibling's counter 3, counter 5 also taken
    // from counter 2 - counter 6 of both (three: counters 4 + 5).
    void carry(std::int32_t from, std::int32_t three, std::int32_t five) {
        const std::int32_t* up = regionParent.data();
        const std::int32_t* siblings = regionSibling.data();
        for (std::int32_t i = from; i != 0; i = up[i]) {
            Region& x = regions[at(i)];
            const std::int32_t sibling = siblings[i];
            Region& t = regions[at(sibling)];
            t.counter3 += three;
            if (five != 0) {
                t.first -= five;
                x.first -= five;
            }
            if (prunedPass) {
                touchRegion(sibling);
                if (five != 0) touchRegion(i);
            }
        }
    }

    void carryPending() {
        for (const std::int32_t from : pendingCarries) {
            PendingCarry& p = pendingCarry[at(from)];
            const std::int32_t three = p.four + p.five;
            const std::int32_t five = p.five;
            p = PendingCarry{};
            if (three != 0 || five != 0) carry(from, three, five);
        }
        pendingCarries.clear();
    }

    // The terms of real node u with its parent in slot up, into the sink.
    template <class Sink>
    void nodeTerms(std::int32_t u, int up, Sink&& sink) {
        int k0 = -1, k1 = -1;
        for (int k = 0; k < 3; ++k) {
            if (k == up || neighbourOf(u, k) < 0) continue;
            (k0 < 0 ? k0 : k1) = k;
        }
        if (k1 < 0) return;  // a leaf
        termsOf(mappingOf(u, up), secondaryOf(u, up), neighbourOf(u, k0), backSlot(u, k0), neighbourOf(u, k1),
                backSlot(u, k1), sink);
    }

    // The terms of real node u with its parent in slot up, as offsets into
    // termPool; computed on first use.
    std::uint32_t nodeTermsOf(std::int32_t u, int up) {
        const std::size_t key = 3 * at(u) + static_cast<std::size_t>(up);
        if (termFirst[key] != termsUnknown) return static_cast<std::uint32_t>(key);
        const auto first = static_cast<std::uint32_t>(termPool.size());
        nodeTerms(u, up, ListTerms{*this, termPool});
        termFirst[key] = first;
        termLast[key] = static_cast<std::uint32_t>(termPool.size());
        return static_cast<std::uint32_t>(key);
    }

    // Adds step times the terms of u with its parent in slot up.
    void addNodeTerms(std::int32_t u, int up, std::int32_t step) {
        if (!prunedPass) {
            nodeTerms(u, up, AddTerms{*this, step});
            return;
        }
        const std::uint32_t key = nodeTermsOf(u, up);
        for (std::uint32_t t = termFirst[key]; t < termLast[key]; ++t) applyTerm(termPool[t], step);
    }

    // The terms of the virtual root on the edge rootSide[0]-rootSide[1], into the sink.
    template <class Sink>
    void rootTermsOf(Sink&& sink) {
        termsOf(rootMapping, rootSecondary, rootSide[0], rootSlot[0], rootSide[1], rootSlot[1], sink);
    }

    // The virtual root leaves its edge: its terms go, unless kept (then they
    // go as those of the next edge come, see enterRootEdge).
    void leaveRootEdge() {
        if (!prunedPass) rootTermsOf(AddTerms{*this, -1});
    }

    // The virtual root is on the edge now in rootSide: its terms come.
    void enterRootEdge() {
        if (!prunedPass) {
            rootTermsOf(AddTerms{*this, 1});
            return;
        }
        nextRootTerms.clear();
        rootTermsOf(ListTerms{*this, nextRootTerms});
        replaceTerms(rootTerms.data(), rootTerms.data() + rootTerms.size(), nextRootTerms.data(),
                     nextRootTerms.data() + nextRootTerms.size());
        rootTerms.swap(nextRootTerms);
    }

    void turn(std::int32_t u, int slot) {
        if (!prunedPass) {
            addNodeTerms(u, orientation[at(u)], -1);
            addNodeTerms(u, slot, 1);
            orientation[at(u)] = static_cast<std::uint8_t>(slot);
            return;
        }
        const std::uint32_t before = nodeTermsOf(u, orientation[at(u)]);
        const std::uint32_t after = nodeTermsOf(u, slot);
        const TermOp* pool = termPool.data();
        replaceTerms(pool + termFirst[before], pool + termLast[before], pool + termFirst[after], pool + termLast[after]);
        orientation[at(u)] = static_cast<std::uint8_t>(slot);
    }

    // The slots of c's neighbours other than the one in slot upSlot, in
    // slot order; false at a leaf (no edge below).
    bool childSlots(std::int32_t c, int upSlot, int (&toChild)[2]) const {
        int n = 0;
        for (int k = 0; k < 3; ++k)
            if (k != upSlot && neighbourOf(c, k) >= 0 && n < 2) toChild[n++] = k;
        return n == 2;
    }

    // The virtual root moved onto the edge between c and its neighbour x in
    // slot toX.
    void putRootOn(std::int32_t x, std::int32_t c, int toX) {
        leaveRootEdge();
        rootSide[0] = x;
        rootSide[1] = c;
        rootSlot[0] = backSlot(c, toX);
        rootSlot[1] = toX;
        enterRootEdge();
    }

    // The rooting walk below c, c's parent side being up: for each child x
    // (slot order), first the walk below x, then the rooting on the edge x-c.
    void walkRegions(std::int32_t c, std::int32_t up) {
        const int upSlot = slotTowards(c, up);
        int toChild[2] = {-1, -1};
        if (!childSlots(c, upSlot, toChild)) return;
        for (const int toX : toChild) {
            const std::int32_t x = neighbourOf(c, toX);
            turn(c, toX);
            walkRegions(x, c);
            putRootOn(x, c, toX);
            scoreRegions(walkCounts[walkNext++], false);
        }
        turn(c, upSlot);
    }

    // The rooting walk below c (c's parent side up) that leaves out the
    // rootings no region can take.  For a fixed species tree the costs of
    // the rootings of a gene tree have a plateau: the cheapest rootings
    // form a connected set, and along any path of edges away from it the
    // cost does not decrease.  So where the rooting on edge x-c costs more,
    // at a region, than the region's best so far (a rooting not beyond x),
    // the cheapest rootings of that region do not lie beyond x (else the
    // path from the best one to them, through x-c, would rise and fall),
    // and every rooting beyond x costs at least as much as the one on x-c
    // there (the path from the cheapest ones to it passes x-c): more than
    // the region's best.  The region is then closed for the walk below x
    // (and stays closed further down).  When losses count (a loss weighs
    // more than nothing) the cost rises strictly along such a path until it
    // reaches the plateau, so a rooting on x-c that only ties with a best
    // rooting earlier in walk order than x-c's whole subtree (the start, or
    // one in a subtree walked before) closes the region too: the cheapest
    // rootings do not lie beyond x unless x-c is one of them, and the
    // rootings beyond x, no cheaper, come later in walk order.  With
    // duplications alone the cost can stay level on such a path and fall
    // beyond, so there a tie keeps the region open.  Where every region is
    // closed, the walk does not go below x.  Each rooting is scored before
    // those below it, so a region keeps the rooting first in walk order
    // among its cheapest by their places.  The whole-tree counts of the
    // rootings it takes come along (restAbove: those of the rooting above c
    // without its root term), and their places in walk order from the edges
    // before c's subtree in that order (`before`).
    template <class Counting>
    void walkDownhill(const Counting& counting, std::int32_t c, std::int32_t up, const RootingCount& restAbove,
                      std::uint32_t before, std::size_t level) {
        const int upSlot = slotTowards(c, up);
        int toChild[2] = {-1, -1};
        if (!childSlots(c, upSlot, toChild)) return;
        const RootingCount without = counting.withoutNode(c, up, restAbove);
        for (const int toX : toChild) {
            const std::int32_t x = neighbourOf(c, toX);
            const RootingCount rest = counting.restOn(without, c, x);
            const std::uint32_t place = before + st.edgesBelow[at(x)] + 1;
            turn(c, toX);
            putRootOn(x, c, toX);
            if (!scoreEveryRegion(counting.countsOn(rest, x, c), place, level + 1))
                walkDownhill(counting, x, c, rest, before, level + 1);
            before = place;
        }
        turn(c, upSlot);
    }

    // Scores the rooting the counters describe (its whole-tree counts
    // `counts`, its place in walk order `place`, 0 for the first) at every
    // region still open, keeping it where it is cheaper than the region's
    // best or as cheap and earlier in walk order; its open regions go to
    // level `level` of levelOpen.  A region open at level - 1 stays open
    // where it costs less than its best, or as much and this rooting comes
    // first in walk order (or ties at all when losses weigh nothing, see
    // walkDownhill); a closed one is no cheaper than its best here and
    // below, nor earlier among equals (the plateau), so it is only summed
    // through for the open regions below it, and a subtree with none is
    // passed over.
    // True when no region is open (never for the first rooting).
    bool scoreEveryRegion(const RootingCount& counts, std::uint32_t place, std::size_t level) {
        carryPending();
        Region* r = regions.data();
        if (topCounter2 != 0 || r[0].counter1 != 0 || topCounter6 != 0) internalCheckFailed("root-child counters not 0!!");
        if (r[0].counter3 != 0) internalCheckFailed("root-child counter 3 not 0!!");
        const auto baseDup = static_cast<std::int32_t>(counts.duplications);
        const auto baseLoss = static_cast<std::int32_t>(counts.losses);
        const std::int64_t a = settings.dupUnits, b = settings.lossUnits;
        const std::size_t k = regions.size();
        auto& openAt = st.levelOpen;
        if (openAt.size() < (level + 1) * k) openAt.resize((level + 1) * k);
        if (st.levelOpenCount.size() <= level) st.levelOpenCount.resize(level + 1);
        std::int32_t* open = openAt.data() + level * k;
        std::size_t opened = 0;
        r[0].dup = 0;
        r[0].accFirst = r[0].first;
        r[0].accThree = r[0].accStep2 = 0;
        // Region x's sums from its parent's.
        auto sums = [r](Region& x) {
            const Region& p = r[x.parent];
            x.dup = p.dup + x.dupStep;
            x.accFirst = p.accFirst + x.first;
            x.accThree = p.accThree + x.counter3;
            x.accStep2 = p.accStep2 + x.accThree;
        };
        // Region i's cost, kept where it is the cheapest so far; whether
        // the region stays open below this rooting.
        const bool levelTies = b == 0;
        auto score = [&](std::size_t i, Region& x) {
            const std::int32_t dup = baseDup + x.dup;
            const std::int32_t loss = baseLoss + x.accFirst + x.counter1 + x.accStep2;
            const std::int64_t total = a * dup + b * loss;
            RegionLinks& links = regionLinks[i];
            if (place == 0 || total < x.best || (total == x.best && place < links.bestAt)) {
                x.best = total;
                links.bestDup = dup;
                links.bestLoss = loss;
                links.bestAt = place;
                return true;
            }
            return levelTies && total == x.best;
        };
        if (level == 0) {
            for (std::size_t i = 0; i < k; ++i) {
                if (i != 0) sums(r[i]);
                score(i, r[i]);
                open[i] = static_cast<std::int32_t>(i);
            }
            st.levelOpenCount[0] = k;
            return false;
        }
        const std::int32_t* openAbove = open - k;
        const std::int32_t* const openAboveEnd = openAbove + st.levelOpenCount[level - 1];
        const std::int32_t* end = st.regionEnd.data();
        // Every region open above is reached (none lies in a subtree passed
        // over), in pre-order, so openAbove points at the next one.
        for (std::size_t i = 0; i < k && openAbove != openAboveEnd;) {
            Region& x = r[i];
            if (at(*openAbove) != i) {
                if (*openAbove >= end[i]) {
                    i = at(end[i]);
                    continue;
                }
                if (i != 0) sums(x);
                ++i;
                continue;
            }
            ++openAbove;
            if (i != 0) sums(x);
            if (score(i, x)) open[opened++] = static_cast<std::int32_t>(i);
            ++i;
        }
        st.levelOpenCount[level] = opened;
        return opened == 0;
    }

    // Scores the rooting the counters describe (its whole-tree counts
    // `counts`) at every region; keeps it where it is strictly cheaper than
    // the region's best (always for the first rooting).  Subtrees of regions
    // where the bounds show that no region gets strictly cheaper are skipped.
    void scoreRegions(const RootingCount& counts, bool first) {
        carryPending();
        Region* r = regions.data();
        if (topCounter2 != 0 || r[0].counter1 != 0 || topCounter6 != 0) internalCheckFailed("root-child counters not 0!!");
        if (r[0].counter3 != 0) internalCheckFailed("root-child counter 3 not 0!!");
        passDup = static_cast<std::int32_t>(counts.duplications);
        passLoss = static_cast<std::int32_t>(counts.losses);
        passDupUnits = settings.dupUnits;
        passLossUnits = settings.lossUnits;
        settleTouchedRegions(!first);
        r[0].dup = 0;
        r[0].accFirst = r[0].first;
        r[0].accThree = r[0].accStep2 = 0;
        scoreRegion(0, first);
        scoreBelow(0, first);
        if (settings.checkSkippedRegions) countMissedRegions();
    }

    // For the tests: counts the regions that the rooting just scored would
    // have made strictly cheaper than their best (so that a skipped region
    // was one the bounds did not rule out).
    void countMissedRegions() {
        Region* r = regions.data();
        const auto k = static_cast<std::int32_t>(regions.size());
        for (std::int32_t i = 1; i < k; ++i) {
            Region& x = r[i];
            const Region& p = r[x.parent];
            x.dup = p.dup + x.dupStep;
            x.accFirst = p.accFirst + x.first;
            x.accThree = p.accThree + x.counter3;
            x.accStep2 = p.accStep2 + x.accThree;
            const std::int64_t total = passDupUnits * (passDup + x.dup) +
                                       passLossUnits * (passLoss + x.accFirst + x.counter1 + x.accStep2);
            if (total < x.best) ++st.missedRegions;
        }
    }

    // Takes the counter changes of the touched regions into the bounds: the
    // largest decrease each allows in its subtree, summed by region.
    void settleTouchedRegions(bool record) {
        for (const std::int32_t i : touchedRegions) {
            const auto u = at(i);
            const Region& x = regions[u];
            RegionSeen& seen = regionSeen[u];
            if (record) {
                const std::int64_t decrease =
                    largestDecrease(passDupUnits, passLossUnits, regionBounds[u].height, x.dupStep - seen.dupStep,
                                    x.first - seen.first, x.counter3 - seen.counter3, x.counter1 - seen.counter1);
                if (decrease != 0) {
                    const std::int32_t* up = regionParent.data();
                    std::int64_t* debt = regionDebt.data();
                    for (std::int32_t y = x.parent; y >= 0; y = up[y]) debt[y] += decrease;
                }
            }
            seen = RegionSeen{x.dupStep, x.first, x.counter3, x.counter1, false};
        }
        touchedRegions.clear();
    }

    // Region i's sums from its parent's (already scored), its context and
    // its cost; keeps the rooting where it is strictly cheaper.
    void scoreRegion(std::int32_t i, bool first) {
        Region& x = regions[at(i)];
        if (i != 0) {
            const Region& p = regions[at(x.parent)];
            x.dup = p.dup + x.dupStep;
            x.accFirst = p.accFirst + x.first;
            x.accThree = p.accThree + x.counter3;
            x.accStep2 = p.accStep2 + x.accThree;
        }
        const std::int32_t dup = passDup + x.dup;
        const std::int32_t lossWithout = passLoss + x.accFirst + x.accStep2;
        RegionBound& bound = regionBounds[at(i)];
        bound.context = passDupUnits * dup + passLossUnits * lossWithout;
        bound.slope = passLossUnits * x.accThree;
        const std::int64_t total = bound.context + passLossUnits * x.counter1;
        if (first || total < x.best) {
            x.best = total;
            RegionLinks& links = regionLinks[at(i)];
            links.bestDup = dup;
            links.bestLoss = lossWithout + x.counter1;
        }
    }

    // Scores the regions strictly below y (scored) that the bounds do not
    // rule out, and renews y's bound.
    void scoreBelow(std::int32_t y, bool first) {
        const auto u = at(y);
        RegionBound& bound = regionBounds[u];
        if (bound.height == 0) return;
        const std::int64_t debt = regionDebt[u];
        if (bound.minBelow - debt + bound.context + lowestSlopeTerm(bound.slope, bound.height) >= 0) return;
        const std::int32_t* children = regionLinks[u].children;
        for (int side = 0; side < 2; ++side)
            if (children[side] >= 0) {
                scoreRegion(children[side], first);
                scoreBelow(children[side], first);
            }
        // The new bound from the children's costs and bounds.
        std::int64_t low = noBound;
        const std::int64_t shift = -bound.context - bound.slope;
        for (int side = 0; side < 2; ++side) {
            const std::int32_t c = children[side];
            if (c < 0) continue;
            const auto w = at(c);
            const RegionBound& cb = regionBounds[w];
            const Region& cr = regions[w];
            low = std::min(low, cb.context + passLossUnits * cr.counter1 - cr.best + shift);
            if (cb.height >= 1)
                low = std::min(low, cb.minBelow - regionDebt[w] + cb.context + shift +
                                        lowestSlopeTerm(cb.slope - bound.slope, cb.height));
        }
        bound.minBelow = low;
        regionDebt[u] = 0;
    }

    // Every region's cheapest counts, weighted, onto its positions: the
    // positions of region x are the in-order range of top(x) (the child of
    // its relevant parent on its side; s for the top region) minus those of
    // its relevant children, so x adds (own - parent's) on top(x)'s range.
    void spreadRegionMinima(Cost wd, Cost wl) {
        ws.dupDiffUsed = true;
        Cost* dupDiff = ws.dupDiff.data();
        Cost* lossDiff = ws.lossDiff.data();
        const std::size_t k = regions.size();
        auto dupOf = [&](std::size_t i) { return times(regionLinks[i].bestDup, wd); };
        auto lossAt = [&](std::size_t i) { return times(regionLinks[i].bestLoss, wl); };
        for (std::size_t i = 0; i < k; ++i) {
            const Region& r = regions[i];
            std::size_t first = at(ws.firstAt[at(sNumber)]);
            std::size_t last = at(ws.lastAt[at(sNumber)]);
            Cost dup = dupOf(i);
            Cost loss = lossAt(i);
            if (r.parent >= 0) {
                const auto p = at(r.parent);
                const std::int32_t up = regionNodes[p];
                if (regionLinks[i].side1) {
                    first = at(up) + 1;
                    last = at(ws.lastAt[at(up)]);
                } else {
                    first = at(ws.firstAt[at(up)]);
                    last = at(up) - 1;
                }
                dup -= dupOf(p);
                loss -= lossAt(p);
            }
            dupDiff[first] += dup;
            dupDiff[last + 1] -= dup;
            lossDiff[first] += loss;
            lossDiff[last + 1] -= loss;
        }
    }
};

}  // namespace engine
