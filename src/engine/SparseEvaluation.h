// The sparse evaluation: per gene tree only its relevant part is touched,
// and the per-node sums reach every position once per call.  Also the
// per-position rooting of an unrooted gene tree by regions, and the cheapest
// rooting of a gene tree counted in one walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Events.h"

#include "engine/LossCounters.h"
#include "engine/RelevantTree.h"
#include "engine/RootingWalk.h"

namespace engine {

template <class Phase, class TreeSetT>
class SparseEvaluation : public LossCounters<Phase, TreeSetT> {
public:
    using SpeciesNode = typename Phase::SpeciesNode;
    using GeneNodeRooted = typename Phase::GeneNodeRooted;
    using GeneTreeRooted = typename Phase::GeneTreeRooted;
    using GeneNodeUnrooted = typename Phase::GeneNodeUnrooted;
    using GeneTreeUnrooted = typename Phase::GeneTreeUnrooted;
    using Cost = typename Phase::Cost;

protected:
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
        auto* tree = this->speciesTree.get();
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
        ::engine::buildSparseRelevantTree(
            *tree, sequence, [this](SpeciesNode* x) { return stamp[x->idx] == stampValue; }, relevantNodes, stack);
    }

    void clearSparseRelevantTree() { ::engine::clearSparseRelevantTree(relevantNodes); }

    // One gene tree in its current rooting, into the per-call sums.
    template <class GeneTree>
    void scoreSparse(GeneTree& g, SpeciesNode* v, SpeciesNode* s) {
        using GeneNode = typename GeneTree::GeneNode;
        SpeciesNode* rho = this->speciesTree->root;
        const Cost w = this->dupWeightOf(g);
        const Cost wl = this->lossWeightOf(g);
        std::uint32_t d = 0;
        int L = 0;
        if constexpr (GeneNode::unrooted) {
            // Mapped already, in the tree's current rooting.
            if constexpr (Phase::nullNeutral) {
                if (g.root->currentMapping() == nullptr) return;
            }
            d = this->countDuplications(g);
            buildSparseRelevantTree(g);
            L = this->lossOf(g);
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
        dupBase += this->times(d, w);
        if (g.root->currentMapping() == rho) {
            this->get2ndLCA(g.root, *v);
            this->forEachBorderCount(
                this->template borderNodes<GeneNode>(), [&](SpeciesNode* x) { accCount[x->idx] += w; },
                [&](SpeciesNode* x) { accCount0[x->idx] += w; }, [&](SpeciesNode* x) { accCount1[x->idx] += w; });
        }
        lossBase += this->times(L, wl);
        if (rho->relevant && s != nullptr) {
            this->computeGeneLossCounters(g, v);
            SpeciesNode* T = this->topNode(v);
            this->runCounterPasses(T);
            forEachRegionRange(v, s, [&](std::size_t first, std::size_t last, std::int32_t own, std::int32_t above) {
                const Cost delta = this->times(own, wl) - this->times(above, wl);
                lossDiff[first] += delta;
                lossDiff[last + 1] -= delta;
            });
        }
        clearSparseRelevantTree();
        this->clearSecondary(g);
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
        std::int64_t best;      // cost in model units of the region's cheapest rooting so far
    };
    struct RegionLinks {
        std::int32_t sibling;      // region of the relevant sibling, -1 at the top
        std::int32_t children[2];  // regions on the child-0 and child-1 sides, -1 for none
        bool side1;                // lies on the parent's child-1 side
        std::int32_t bestDup;      // duplications of the region's cheapest rooting so far
        std::int32_t bestLoss;     // and its losses
    };
    std::vector<Region> regions;
    std::vector<RegionLinks> regionLinks;
    std::int32_t topCounter2 = 0, topCounter6 = 0;  // at the top region, for its check
    std::vector<SpeciesNode*> regionNodes;  // relevant rest nodes, parents first
    std::vector<std::int32_t> regionIndex;  // by idx: region of a relevant node, -1 off the rest side
    std::vector<engine::RootingCount> walkCounts;
    std::vector<SpeciesNode*> secondaryDirected;  // by 3 * denseIndex + slot
    std::vector<std::uint8_t> secondaryKnown;
    std::vector<std::uint8_t> orientation;  // by denseIndex: slot of the parent-side neighbour
    engine::RootEdge<GeneNodeUnrooted> walkEdge;  // the virtual root on its starting edge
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
        const engine::RootingCount start{this->countDuplications(g), this->lossOf(g)};
        if (!this->speciesTree->root->relevant) {
            scoreCheapestRootingEverywhere(g, start, s);
            clearSparseRelevantTree();
            return;
        }
        if (s == nullptr) {  // no position to score
            clearSparseRelevantTree();
            return;
        }
        collectRegions(v);
        walkCounts.clear();
        engine::RootingWalk<GeneTreeUnrooted> walk(g);
        walk.run(start, [&](GeneNodeUnrooted*, GeneNodeUnrooted*, const engine::RootingCount& c) {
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
        spreadRegionMinima(s, this->dupWeightOf(g), this->lossWeightOf(g));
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
        stack.push_back(this->topNode(v));
        while (!stack.empty()) {
            SpeciesNode* x = stack.back();
            stack.pop_back();
            const auto index = static_cast<std::int32_t>(regionNodes.size());
            Region r{};
            RegionLinks links{-1, {-1, -1}, false, 0, 0};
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
        } else if (m != nullptr && !this->isInside(m, v)) {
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
        this->lossCountersOf(m, ma, mb, S, Sa, Sb, v, [&](int counter, SpeciesNode* x) { addCounter(counter, x, step); });
        if (m != this->speciesTree->root) return;
        // Border nodes: the children that map into the rest tree.
        auto border = [&](SpeciesNode* mg, SpeciesNode* sg, SpeciesNode* st) {
            if (mg == this->speciesTree->root || mg == nullptr || this->isInside(mg, v)) return;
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
    void scoreRegions(const engine::RootingCount& counts, bool first) {
        Region* r = regions.data();
        if (topCounter2 != 0 || r[0].counter1 != 0 || topCounter6 != 0) internalCheckFailed("root-child counters not 0!!");
        if (r[0].counter3 != 0) internalCheckFailed("root-child counter 3 not 0!!");
        const auto baseDup = static_cast<std::int32_t>(counts.duplications);
        const auto baseLoss = static_cast<std::int32_t>(counts.losses);
        const auto a = static_cast<std::int64_t>(this->costModel.dupUnits);
        const auto b = static_cast<std::int64_t>(this->costModel.lossUnits);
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
            const std::int32_t dup = baseDup + x.dup;
            const std::int32_t loss = baseLoss + x.accFirst + x.counter1 + x.accStep2;
            const std::int64_t total = a * dup + b * loss;
            if (first || total < x.best) {
                x.best = total;
                RegionLinks& links = regionLinks[static_cast<std::size_t>(i)];
                links.bestDup = dup;
                links.bestLoss = loss;
            }
        }
    }

    // Every region's cheapest counts, weighted, onto its positions: the
    // positions of region x are the in-order range of top(x) minus those of
    // its relevant children, so x adds (own - parent's) on top(x)'s range.
    void spreadRegionMinima(SpeciesNode* s, Cost wd, Cost wl) {
        dupDiffUsed = true;
        const std::size_t k = regions.size();
        auto dupOf = [&](std::size_t i) { return this->times(regionLinks[i].bestDup, wd); };
        auto lossAt = [&](std::size_t i) { return this->times(regionLinks[i].bestLoss, wl); };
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

    // The first cheapest rooting of g in the order of the rooting walk, the
    // current one first (its counts `start`), every rooting counted in one
    // pass without rerooting; weighted counts.
    struct Cheapest {
        GeneNodeUnrooted* upper;
        GeneNodeUnrooted* lower;
        Cost duplications;
        Cost losses;
    };
    Cheapest cheapestRooting(GeneTreeUnrooted& g, const engine::RootingCount& start) {
        const Cost wd = this->dupWeightOf(g);
        const Cost wl = this->lossWeightOf(g);
        Cheapest best{g.root->child(0), g.root->child(1), this->times(start.duplications, wd),
                      this->times(start.losses, wl)};
        engine::RootingWalk<GeneTreeUnrooted> walk(g);
        walk.run(start, [&](GeneNodeUnrooted* upper, GeneNodeUnrooted* lower, const engine::RootingCount& c) {
            const Cost D = this->times(c.duplications, wd);
            const Cost L = this->times(c.losses, wl);
            if (D + L < best.duplications + best.losses) best = Cheapest{upper, lower, D, L};
        });
        return best;
    }

    // A gene tree without species on one side of the root (v's or the rest's)
    // costs, in each rooting, the same at every position: moving v leaves its
    // relevant tree as it is, no duplication counter is set and no loss delta
    // arises.  Every position then keeps the rooting the walk would keep
    // there, the first cheapest one, and gets its counts.
    void scoreCheapestRootingEverywhere(GeneTreeUnrooted& g, const engine::RootingCount& start, SpeciesNode* s) {
        if (s == nullptr) return;
        const Cheapest best = cheapestRooting(g, start);
        dupBase += best.duplications;
        lossBase += best.losses;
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
            if (core::isDuplication(m, m0, m1)) ++d;
            L += core::nodeLosses(m, m0, m1, static_cast<int>(m->depth), static_cast<int>(m0->depth),
                                  static_cast<int>(m1->depth));
        }
    }

    // For every relevant rest-tree node x: the positions whose edge leads to
    // x form the in-order range of top(x) minus its relevant children's, so
    // adding (delta(x) - delta(rp(x))) on top(x)'s range gives every position
    // its delta.  add(first, last, lossDelta(x), lossDelta(rp(x)) or 0).
    template <class Add>
    void forEachRegionRange(SpeciesNode* v, SpeciesNode* s, Add&& add) {
        SpeciesNode* rho = this->speciesTree->root;
        SpeciesNode* T = this->topNode(v);
        for (SpeciesNode* x : relevantNodes) {
            if (x == rho || this->isInside(x, v)) continue;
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
        auto* tree = this->speciesTree.get();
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
};

}  // namespace engine
