// The sparse evaluation: per gene tree only its relevant part is touched,
// and the per-node sums reach every position once per call.  Also the
// per-position rooting of an unrooted gene tree by regions, and the cheapest
// rooting of a gene tree counted in one walk.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Events.h"
#include "core/GeneTrees.h"

#include "engine/FlatGeneTree.h"
#include "engine/LossCounters.h"
#include "engine/RegionWalk.h"
#include "engine/RelevantTree.h"
#include "engine/RootingWalk.h"
#include "engine/StartRing.h"
#include "engine/Workspace.h"

namespace engine {

template <class Phase, class TreeSetT>
class SparseEvaluation : public LossCounters<Phase, TreeSetT> {
public:
    using LossCounters<Phase, TreeSetT>::LossCounters;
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

    // What a call writes: the workspace (see Workspace.h).  The
    // per-position rooting adds into its sums by these names.
    Workspace<Cost> workspace;
    std::vector<Cost>& lossDiff = workspace.lossDiff;
    std::vector<Cost>& dupDiff = workspace.dupDiff;
    bool& dupDiffUsed = workspace.dupDiffUsed;
    Cost& dupBase = workspace.dupBase;
    Cost& lossBase = workspace.lossBase;

    // ---- the flat layout of the ordinary evaluation ----------------------
    //
    // Each gene tree in its current rooting is laid out flat (FlatGeneTree,
    // rebuilt when its rooting or the leaf mapping changes), and the species
    // side of the evaluation is addressed by in-order number: mappings are
    // numbers, an LCA is one range-minimum query on them, and the relevant
    // tree lives in records by number.  One gene tree costs a few loops over
    // its arrays and touches no gene node.
    std::vector<FlatGeneTree<SpeciesNode>> flatRooted, flatUnrooted;  // by position in the tree lists
    std::size_t largestFlat = 0;                                      // nodes of the largest layout

    // The flat layout of every gene tree current (rebuilt where a tree was
    // rerooted or the leaves mapped again).
    void refreshFlat() {
        refreshFlat([](std::size_t count, auto&& task) {
            for (std::size_t k = 0; k < count; ++k) task(k, 0);
        });
    }

    // The same, the layouts rebuilt by forEach(count, task): task(k, w) for
    // every k in [0, count), distinct k possibly at the same time (w names
    // the worker).  Each layout is built from its own gene tree alone.
    template <class ForEach>
    void refreshFlat(ForEach&& forEach) {
        flatRooted.resize(this->rootedGeneTrees.size());
        flatUnrooted.resize(this->unrootedGeneTrees.size());
        const std::size_t rooted = flatRooted.size();
        forEach(rooted + flatUnrooted.size(), [&](std::size_t k, int) {
            auto refresh = [&](auto* g, auto& f) {
                if (!f.current(g->shapeStamp, this->leafMappingStamp)) f.build(*g, this->leafMappingStamp);
            };
            if (k < rooted)
                refresh(this->rootedGeneTrees[k], flatRooted[k]);
            else
                refresh(this->unrootedGeneTrees[k - rooted], flatUnrooted[k - rooted]);
        });
        largestFlat = 0;
        for (auto* flats : {&flatRooted, &flatUnrooted})
            for (const auto& f : *flats) largestFlat = std::max<std::size_t>(largestFlat, f.size());
    }

    // ws on the links it holds: numbered, its sums cleared, its gene scratch
    // large enough for every layout.
    void beginWorkspace(Workspace<Cost>& ws) const {
        ws.begin();
        if (ws.geneMap.size() < largestFlat) {
            ws.geneMap.resize(largestFlat);
            ws.geneSecondary.resize(largestFlat);
        }
    }

    // ---- the scan's base species tree ---------------------------------------
    //
    // A scan evaluates the pruned subtrees v of one species tree B, each on B
    // with v moved below the root.  There a gene node whose species all lie
    // on one side of v (inside or outside) keeps its mapping in B, and one
    // with species on both sides maps to the root; a gene tree with all its
    // species on one side keeps its relevant tree, so its duplications and
    // losses are those in B at every position.  beginScan takes the species
    // tree as it is for B and gives every layout its mappings, counts and
    // species there: a call on B with v moved then finds each mapping by a
    // lookup and such a gene tree's cost at once.  A call on any other tree
    // computes every mapping as before.
    Workspace<Cost> base;                // B's links, numbering and LCA table
    std::vector<std::int32_t> baseIdAt;  // by B's in-order number: the dense id
    std::uint64_t baseStamp = 0;         // 0: no base

    // B is the species tree as it is (dense ids current), every layout
    // current and made for it.
    void takeBase() {
        takeBase([](std::size_t count, auto&& task) {
            for (std::size_t k = 0; k < count; ++k) task(k, 0);
        }, nullptr);
    }

    // The same, the layouts and their counts in B worked out by
    // forEach(count, task) (see refreshFlat), worker w counting in
    // (*scratch)[w], given B's links and numbering here (in B itself when
    // scratch is null): the results are those of one thread.
    template <class ForEach>
    void takeBase(ForEach&& forEach, std::vector<Workspace<Cost>>* scratch) {
        refreshFlat(forEach);
        base.copyTopology(*this->speciesTree);
        beginWorkspace(base);
        baseIdAt.assign(base.size(), 0);
        for (std::size_t id = 0; id < base.size(); ++id)
            baseIdAt[static_cast<std::size_t>(base.number[id])] = static_cast<std::int32_t>(id);
        baseStamp = nextShapeStamp();
        if (scratch != nullptr)
            for (Workspace<Cost>& ws : *scratch) {
                ws.copyTopology(*this->speciesTree);
                beginWorkspace(ws);
                ws.pruned = -1;  // B itself, as base
            }
        const std::size_t rooted = flatRooted.size();
        forEach(rooted + flatUnrooted.size(), [&](std::size_t k, int w) {
            Workspace<Cost>& ws = scratch == nullptr ? base : (*scratch)[static_cast<std::size_t>(w)];
            countOnBase(ws, k < rooted ? flatRooted[k] : flatUnrooted[k - rooted]);
        });
        // The gene trees grouped by species set, in list order within a
        // set (rooted trees first): consecutive ones share a relevant tree.
        std::map<std::vector<std::uint64_t>, std::int32_t> sets;
        std::vector<std::pair<std::int32_t, std::uint32_t>> bySet;
        std::uint32_t k = 0;
        for (auto* flats : {&flatRooted, &flatUnrooted})
            for (auto& f : *flats) {
                if (f.baseMap[f.root()] >= 0)
                    f.baseSet = sets.emplace(f.baseSpecies, static_cast<std::int32_t>(sets.size())).first->second;
                bySet.emplace_back(f.baseSet, k++);
            }
        std::stable_sort(bySet.begin(), bySet.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Each set's relevant tree in B.
        baseRelevant.assign(sets.size(), {});
        std::vector<std::int32_t> parentsFirst;  // B's dense ids
        if (base.root >= 0) parentsFirst.push_back(base.root);
        for (std::size_t at = 0; at < parentsFirst.size(); ++at)
            for (const std::int32_t c : {base.child0[static_cast<std::size_t>(parentsFirst[at])],
                                         base.child1[static_cast<std::size_t>(parentsFirst[at])]})
                if (c >= 0) parentsFirst.push_back(c);
        // Each set from its first tree in list order that has one (bySet
        // lists a set's trees in list order), the sets spread by forEach.
        std::vector<std::size_t> setStart(sets.size() + 1, bySet.size());
        for (std::size_t at = bySet.size(); at-- > 0;)
            if (bySet[at].first >= 0) setStart[static_cast<std::size_t>(bySet[at].first)] = at;
        forEach(sets.size(), [&](std::size_t set, int w) {
            Workspace<Cost>& ws = scratch == nullptr ? base : (*scratch)[static_cast<std::size_t>(w)];
            for (std::size_t at = setStart[set];
                 at < bySet.size() && bySet[at].first == static_cast<std::int32_t>(set); ++at) {
                const std::uint32_t k = bySet[at].second;
                const FlatGeneTree<SpeciesNode>& f = k < rooted ? flatRooted[k] : flatUnrooted[k - rooted];
                if (!buildRelevantTree(ws, f)) continue;
                BaseRelevantTree& tree = baseRelevant[set];
                tree.lowestAt.assign(ws.size(), -1);
                for (const std::int32_t x : ws.nodes) {
                    const FlatRelevantNode<Cost>& r = ws.relevant[static_cast<std::size_t>(x)];
                    tree.lowestAt[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(tree.nodes.size());
                    tree.nodes.push_back({x, r.relevantParent, r.relevantChild0, r.relevantChild1, r.depth});
                }
                for (const std::int32_t id : parentsFirst) {
                    const std::int32_t up = ws.parent[static_cast<std::size_t>(id)];
                    const auto x = static_cast<std::size_t>(ws.number[static_cast<std::size_t>(id)]);
                    if (tree.lowestAt[x] < 0 && up >= 0)
                        tree.lowestAt[x] = tree.lowestAt[static_cast<std::size_t>(ws.number[static_cast<std::size_t>(up)])];
                }
                endGeneTrees(ws);
                break;
            }
        });
        baseOrder.clear();
        for (const auto& [set, at] : bySet) baseOrder.push_back(at);
        oneSidedState = std::vector<std::atomic<std::uint8_t>>(flatUnrooted.size());
        oneSidedRootings.assign(flatUnrooted.size(), OneSidedRooting{});
    }

    // The positions of the gene trees in the scan's base order: k below the
    // number of rooted trees is rooted tree k, else unrooted tree k - that.
    std::vector<std::uint32_t> baseOrder;

    // visit(g, f) for every gene tree g and its layout f: in the base order
    // when withBase (the trees as they were when the base was taken), else
    // rooted trees then unrooted ones.
    template <class Visit>
    void forEachGeneTree(bool withBase, Visit&& visit) const {
        const std::size_t rooted = this->rootedGeneTrees.size();
        const std::size_t all = rooted + this->unrootedGeneTrees.size();
        auto at = [&](std::size_t k) {
            if (k < rooted)
                visit(*this->rootedGeneTrees[k], flatRooted[k]);
            else
                visit(*this->unrootedGeneTrees[k - rooted], flatUnrooted[k - rooted]);
        };
        if (withBase && baseOrder.size() == all) {
            for (const std::uint32_t k : baseOrder) at(k);
        } else {
            for (std::size_t k = 0; k < all; ++k) at(k);
        }
    }

    // f's mappings, counts and species in B, counted in ws (B's links and
    // numbering).
    void countOnBase(Workspace<Cost>& ws, FlatGeneTree<SpeciesNode>& f) const {
        const Counts c = evaluateFlat<Mode::counts>(ws, f, -1, Cost{}, Cost{});
        const std::uint32_t n = f.size();
        f.baseMap.resize(n);
        const std::int32_t* map = ws.geneMap.data();
        for (std::uint32_t i = 0; i < n; ++i) f.baseMap[i] = map[i] < 0 ? -1 : baseIdAt[static_cast<std::size_t>(map[i])];
        f.baseSpecies.assign((base.size() + 63) / 64, 0);
        for (std::uint32_t i = 0; i < f.leafCount; ++i)
            if (map[i] >= 0) f.baseSpecies[static_cast<std::size_t>(map[i]) / 64] |= std::uint64_t(1) << (map[i] % 64);
        f.baseDuplications = c.duplications;
        f.baseLosses = c.losses;
        f.baseSet = -1;
        f.baseStamp = baseStamp;
    }

    // Weighted duplications and losses of every gene tree in its current
    // rooting on the species tree as it is, added in list order (rooted
    // trees first), from the flat layouts: the trees are only read.
    Cost flatCurrentCost() {
        refreshFlat();
        Workspace<Cost>& ws = workspace;
        beginCurrentCost(ws);
        Cost total{};
        const std::size_t rooted = flatRooted.size();
        for (std::size_t k = 0; k < rooted + flatUnrooted.size(); ++k) total += flatCostOf(ws, k);
        return total;
    }

    // The same, the layouts and the gene trees' costs worked out by
    // forEach(count, task) as refreshFlat takes it, worker w in
    // workspaces[w]; the costs are added here in list order.
    template <class ForEach>
    Cost flatCurrentCost(ForEach&& forEach, std::vector<Workspace<Cost>>& workspaces) {
        refreshFlat(forEach);
        for (Workspace<Cost>& ws : workspaces) beginCurrentCost(ws);
        std::vector<Cost> costs(flatRooted.size() + flatUnrooted.size());
        forEach(costs.size(), [&](std::size_t k, int w) {
            costs[k] = flatCostOf(workspaces[static_cast<std::size_t>(w)], k);
        });
        Cost total{};
        for (const Cost& c : costs) total += c;
        return total;
    }

    // How evaluateFlat finds the mappings and what it computes: every one
    // by LCA queries (plain), or B's looked up where a node's species lie
    // on one side of v (fromBase, f made for B); or, with no v, only the
    // mappings and counts in the tree as it is (counts).
    enum class Mode : std::uint8_t { plain, fromBase, counts };
    struct Counts {
        std::uint32_t duplications = 0;
        std::int32_t losses = 0;
    };
    // ws holding the species tree as it is, nothing pruned, for flatCostOf.
    void beginCurrentCost(Workspace<Cost>& ws) const {
        ws.copyTopology(*this->speciesTree);
        beginWorkspace(ws);
        ws.pruned = -1;
    }

    // Weighted duplications + losses of gene tree k (rooted trees first) in
    // its current rooting, from its flat layout, into ws (prepared by
    // beginCurrentCost).
    Cost flatCostOf(Workspace<Cost>& ws, std::size_t k) const {
        auto costOf = [&](auto* g, const auto& flat) {
            const Counts c = evaluateFlat<Mode::counts>(ws, flat, -1, Cost{}, Cost{});
            return this->times(c.duplications, this->dupWeightOf(*g)) + this->times(c.losses, this->lossWeightOf(*g));
        };
        const std::size_t rooted = flatRooted.size();
        return k < rooted ? costOf(this->rootedGeneTrees[k], flatRooted[k])
                          : costOf(this->unrootedGeneTrees[k - rooted], flatUnrooted[k - rooted]);
    }

    // ---- the cheapest rooting of an unrooted gene tree, read-only ----------
    //
    // From the layout of its current rooting: the mappings of that rooting
    // (one loop, children first), the mapping of every node's parent side
    // (parents first), so every directed mapping, and the rooting walk over
    // them; the relevant depths are those of the tree's relevant tree in ws.

    // A rooting of an unrooted gene tree: the ends of its root edge by their
    // positions in the tree's node list (upper the parent-side end, as
    // reroot(upper, lower) takes them), and its weighted counts.
    struct FlatRooting {
        std::uint32_t upper = 0, lower = 0;
        Cost duplications{}, losses{};
    };

    // The walk's view of a layout: neighbours by slot, directed mappings
    // and relevant depths by in-order number.
    struct FlatRootingView {
        using Node = std::int32_t;
        static constexpr Node none = -1;
        const std::int32_t* slots;     // 3 * node + slot
        const std::int32_t* directed;  // 3 * node + slot: the mapping with that neighbour as parent
        const FlatRelevantNode<Cost>* rel;
        Node first, second;            // the ends of the root edge
        std::int32_t whole;            // the whole tree's mapping

        Node c0() const { return first; }
        Node c1() const { return second; }
        Node neighbour(Node u, int k) const { return slots[3 * u + k]; }
        std::int32_t mapping(Node u, int k) const { return directed[3 * u + k]; }
        std::int32_t rootMapping() const { return whole; }
        RootingCount cost(std::int32_t m, std::int32_t m0, std::int32_t m1) const {
            if constexpr (Phase::nullNeutral) {
                if (m < 0 || m0 < 0 || m1 < 0) return {};  // a side of no placed species
            }
            return rootingNodeCost(m, m0, m1, rel[m].depth, rel[m0].depth, rel[m1].depth);
        }
    };

    // The first cheapest rooting of unrooted gene tree i (of more than one
    // leaf, its layout current) in the order of the rooting walk, the
    // current one first, on the species tree held in ws (numbered, no v).
    // Only ws is written.
    FlatRooting flatCheapestRooting(Workspace<Cost>& ws, std::size_t i) const {
        const GeneTreeUnrooted& g = *this->unrootedGeneTrees[i];
        const FlatGeneTree<SpeciesNode>& f = flatUnrooted[i];
        const Counts start = mapEveryDirection(ws, f);
        return firstCheapestRooting(ws, f, start, this->dupWeightOf(g), this->lossWeightOf(g));
    }

    // Every directed mapping of unrooted layout f (more than one leaf) on the
    // species tree of ws, by in-order number, into ws.geneDirected (3 * node
    // + slot: the node's mapping with that neighbour as its parent), the
    // mappings of the current rooting in ws.geneMap and the relevant tree of
    // its species in ws's records (its list left empty); returns the counts
    // of the current rooting.  The pruned subtree plays no part.
    Counts mapEveryDirection(Workspace<Cost>& ws, const FlatGeneTree<SpeciesNode>& f) const {
        const std::int32_t pruned = ws.pruned;
        ws.pruned = -1;  // no counters to carry to positions
        const Counts start = evaluateFlat<Mode::counts>(ws, f, -1, Cost{}, Cost{});
        ws.pruned = pruned;
        mapAwayFromRooting(ws, f);
        return start;
    }

    // Every directed mapping of unrooted layout f (more than one leaf) into
    // ws.geneDirected from the mappings of its current rooting in
    // ws.geneMap.
    void mapAwayFromRooting(Workspace<Cost>& ws, const FlatGeneTree<SpeciesNode>& f) const {
        const std::uint32_t n = f.size();
        const std::uint32_t leaves = f.leafCount;
        const std::uint32_t root = f.root();
        if (ws.geneUp.size() < n) ws.geneUp.resize(n);
        if (ws.geneDirected.size() < 3 * static_cast<std::size_t>(n)) ws.geneDirected.resize(3 * static_cast<std::size_t>(n));
        const std::int32_t* map = ws.geneMap.data();
        std::int32_t* up = ws.geneUp.data();
        std::int32_t* directed = ws.geneDirected.data();
        const std::uint32_t* children = f.children.data();
        auto combine = [&ws](std::int32_t a, std::int32_t b) {
            if constexpr (Phase::nullNeutral) {
                if (a < 0) return b;
                if (b < 0) return a;
            }
            return ws.lca(a, b);
        };
        // The parent side of each node: across the root edge the other end's
        // subtree, below it the parent's parent side with the sibling's subtree.
        for (std::uint32_t k = n - leaves; k-- > 0;) {
            const std::uint32_t x = leaves + k;
            const std::uint32_t c0 = children[2 * k], c1 = children[2 * k + 1];
            up[c0] = x == root ? map[c1] : combine(up[x], map[c1]);
            up[c1] = x == root ? map[c0] : combine(up[x], map[c0]);
        }
        for (std::uint32_t x = 0; x < n; ++x) {
            if (x == root) continue;
            const bool internal = x >= leaves;
            const std::uint32_t c0 = internal ? children[2 * (x - leaves)] : 0;
            const std::uint32_t c1 = internal ? children[2 * (x - leaves) + 1] : 0;
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::int32_t y = f.slots[3 * x + k];
                std::int32_t m = -1;
                if (y >= 0) {
                    if (internal && static_cast<std::uint32_t>(y) == c0)
                        m = combine(up[x], map[c1]);
                    else if (internal && static_cast<std::uint32_t>(y) == c1)
                        m = combine(up[x], map[c0]);
                    else
                        m = map[x];  // the parent side: the subtree below x
                }
                directed[3 * x + k] = m;
            }
        }
    }

    // The rooting walk's view of layout f after mapEveryDirection in ws.
    FlatRootingView rootingView(const Workspace<Cost>& ws, const FlatGeneTree<SpeciesNode>& f) const {
        const std::uint32_t root = f.root();
        const std::uint32_t* children = f.children.data();
        const auto r0 = static_cast<std::int32_t>(children[2 * (root - f.leafCount)]);
        const auto r1 = static_cast<std::int32_t>(children[2 * (root - f.leafCount) + 1]);
        return FlatRootingView{f.slots.data(), ws.geneDirected.data(), ws.relevant.data(), r0, r1, ws.geneMap[root]};
    }

    // The first cheapest rooting of layout f after mapEveryDirection in ws,
    // the current one (its counts `start`) first, in the order of the
    // rooting walk; duplications weighted wd, losses wl.
    FlatRooting firstCheapestRooting(const Workspace<Cost>& ws, const FlatGeneTree<SpeciesNode>& f, const Counts& start,
                                     Cost wd, Cost wl) const {
        const FlatRootingView view = rootingView(ws, f);
        std::int32_t upper = view.first, lower = view.second;
        Cost bestD = this->times(start.duplications, wd), bestL = this->times(start.losses, wl);
        RootingWalkOn<FlatRootingView>(view).run(
            {start.duplications, start.losses}, [&](std::int32_t a, std::int32_t b, const RootingCount& c) {
                const Cost D = this->times(c.duplications, wd);
                const Cost L = this->times(c.losses, wl);
                if (D + L < bestD + bestL) {
                    upper = a;
                    lower = b;
                    bestD = D;
                    bestL = L;
                }
            });
        return {f.nodeAt[static_cast<std::size_t>(upper)], f.nodeAt[static_cast<std::size_t>(lower)], bestD, bestL};
    }

    // True when ws holds B with v moved below its root (the tree's
    // moveSubtree(v, root)): the calls may use the layouts' base records.
    bool onBase(const Workspace<Cost>& ws, std::int32_t v) const {
        const std::size_t n = base.size();
        if (baseStamp == 0 || ws.size() != n || v < 0 || static_cast<std::size_t>(v) >= n) return false;
        // The links that the move changes, as moveBelowRoot changes them.
        const std::int32_t p = base.parent[static_cast<std::size_t>(v)];
        std::int32_t moved[3] = {-1, -1, -1};  // s, p's parent g, the old root
        std::int32_t root = base.root;
        if (p >= 0 && p != base.root) {
            moved[0] = base.sibling(v);
            moved[1] = base.parent[static_cast<std::size_t>(p)];
            moved[2] = base.root;
            root = p;
        }
        if (ws.root != root) return false;
        for (std::size_t k = 0; k < n; ++k) {
            const auto id = static_cast<std::int32_t>(k);
            std::int32_t parent = base.parent[k], c0 = base.child0[k], c1 = base.child1[k];
            if (root != base.root) {
                if (id == moved[0]) parent = moved[1];
                if (id == p) {
                    parent = -1;
                    (c0 == v ? c1 : c0) = moved[2];
                }
                if (id == moved[2]) parent = p;
                if (id == moved[1]) (c0 == p ? c0 : c1) = moved[0];
            }
            if (ws.parent[k] != parent || ws.child0[k] != c0 || ws.child1[k] != c1) return false;
        }
        return true;
    }

    // Whether any bit from a to b (inclusive) is set.
    static bool anyInRange(const std::vector<std::uint64_t>& bits, std::size_t a, std::size_t b) {
        const std::size_t wa = a / 64, wb = b / 64;
        const std::uint64_t from = ~std::uint64_t(0) << (a % 64);
        const std::uint64_t to = ~std::uint64_t(0) >> (63 - b % 64);
        if (wa == wb) return (bits[wa] & from & to) != 0;
        if ((bits[wa] & from) != 0) return true;
        for (std::size_t w = wa + 1; w < wb; ++w)
            if (bits[w] != 0) return true;
        return (bits[wb] & to) != 0;
    }

    // Whether layout f (made for the base B, with a leaf of a placed
    // species) has all its species on one side of v in B: none inside v's
    // subtree, or none outside it.
    bool oneSidedOnBase(const FlatGeneTree<SpeciesNode>& f, std::int32_t v) const {
        const std::int32_t rootId = f.baseMap[f.root()];
        const auto r = static_cast<std::size_t>(base.number[static_cast<std::size_t>(rootId)]);
        const auto vb = static_cast<std::size_t>(base.number[static_cast<std::size_t>(v)]);
        const auto vFirst = static_cast<std::size_t>(base.firstAt[vb]);
        const auto vLast = static_cast<std::size_t>(base.lastAt[vb]);
        const bool aboveV =
            r != vb && static_cast<std::size_t>(base.firstAt[r]) <= vb && vb <= static_cast<std::size_t>(base.lastAt[r]);
        return !aboveV || !anyInRange(f.baseSpecies, vFirst, vLast);
    }

    // Per-position rooting of an unrooted gene tree with all its species on
    // one side of v costs the same at every position, and the same for every
    // such v of a scan: its first cheapest rooting in B, the species tree
    // restricted to its species being the same.  The first call that counts
    // it keeps it, by unrooted layout, until the next base: state 0 not
    // counted, 1 being kept (other calls count it themselves meanwhile), 2
    // kept.
    struct OneSidedRooting {
        Cost duplications{}, losses{};
    };
    mutable std::vector<std::atomic<std::uint8_t>> oneSidedState;
    mutable std::vector<OneSidedRooting> oneSidedRootings;

    // One gene tree in its current rooting (laid out as f), into the sums
    // of ws, on ws's species tree with v (a dense id) a child of its root;
    // withBase: that tree is B with v moved (see onBase).  Reads the gene
    // tree's weight and the leaves' species' dense ids only.
    template <class GeneTree>
    void scoreSparse(Workspace<Cost>& ws, const GeneTree& g, const FlatGeneTree<SpeciesNode>& f, std::int32_t v,
                     bool withBase = false) const {
        const Cost w = this->dupWeightOf(g);
        const Cost wl = this->lossWeightOf(g);
        if (withBase && f.baseStamp == baseStamp) {
            // All the species on one side of v: the counts in B.
            if (f.baseMap[f.root()] < 0) return;  // no leaf of a placed species
            if (oneSidedOnBase(f, v)) {
                ws.dupBase += this->times(f.baseDuplications, w);
                ws.lossBase += this->times(f.baseLosses, wl);
                return;
            }
            evaluateFlat<Mode::fromBase>(ws, f, v, w, wl);
            return;
        }
        evaluateFlat<Mode::plain>(ws, f, v, w, wl);
    }


    // The relevant tree of f's leaves' species on ws's species tree, built
    // in ws (its nodes in ws.nodes: the top, then the child-1 side, then the
    // child-0 side, each parents first), and the leaves' mappings in
    // ws.geneMap; false when no leaf has a placed species.
    template <class Layout>
    bool buildRelevantTree(Workspace<Cost>& ws, const Layout& f) const {
        const std::int32_t rho = ws.number[static_cast<std::size_t>(ws.root)];
        const std::int32_t* numberOf = ws.number.data();
        std::int32_t* map = ws.geneMap.data();
        // The leaves' species, each distinct one listed once.
        if (++ws.stampValue == 0) {
            std::fill(ws.stamp.begin(), ws.stamp.end(), 0);
            ws.stampValue = 1;
        }
        const std::uint32_t mark = ws.stampValue;
        std::uint32_t* stamped = ws.stamp.data();
        auto& flatLeaves = ws.leaves;
        flatLeaves.clear();
        for (std::uint32_t i = 0; i < f.leafCount; ++i) {
            const SpeciesNode* species = f.leafSpecies[i];
            const std::int32_t m = species == nullptr ? -1 : numberOf[species->idx];
            map[i] = m;
            if (m >= 0 && stamped[m] != mark) {
                stamped[m] = mark;
                flatLeaves.push_back(m);
            }
        }
        if (flatLeaves.empty()) return false;
        // The build clears each node it takes in; rho, read whether or not
        // it is taken in, is cleared here.
        const FlatLinks<Cost> rt{ws.relevant.data(), rho, 0, -1};
        rt.reset(rho);
        buildRelevantTreeOn(
            rt, ws.size(), ws.depthAt.data(), flatLeaves, [stamped, mark](std::int32_t x) { return stamped[x] == mark; },
            [](std::size_t p) { return static_cast<std::int32_t>(p); },
            [&ws](std::int32_t a, std::int32_t b) { return ws.lca(a, b); }, ws.nodes, ws.stack, &ws.popped);
        return true;
    }

    // The relevant tree of a species set in B, by B's in-order numbers, its
    // nodes parents first (the top first), for every set of the scan.
    struct BaseRelevantNode {
        std::int32_t number, parent, child0, child1, depth;  // -1: none
    };
    struct BaseRelevantTree {
        std::vector<BaseRelevantNode> nodes;
        // By B's in-order number: the lowest node of the tree at or above
        // that species node, by its place in nodes (-1 for none).
        std::vector<std::int32_t> lowestAt;
    };
    std::vector<BaseRelevantTree> baseRelevant;  // by set

    // The relevant tree in ws (B with v moved below its root) of a set with
    // species on both sides of v, from its tree in B: moving v takes out
    // one node, the lowest one above v (its side towards v holds v's species
    // only); v's side hangs below the new root unchanged, the rest keeps
    // its shape with that node's other child in its place.  Depths follow:
    // below the new root by one, the rest side one level deeper except
    // below the node taken out.  The tree's nodes into ws.nodes as
    // buildRelevantTree lists them.
    void deriveRelevantTree(Workspace<Cost>& ws, const BaseRelevantTree& set, std::int32_t v) const {
        const std::vector<BaseRelevantNode>& tree = set.nodes;
        const std::size_t n = ws.size();
        if (!ws.numberFromBaseReady) {
            ws.numberFromBase.resize(n);
            for (std::size_t b = 0; b < n; ++b)
                ws.numberFromBase[b] = ws.number[static_cast<std::size_t>(baseIdAt[b])];
            ws.numberFromBaseReady = true;
        }
        const std::int32_t* to = ws.numberFromBase.data();
        const std::int32_t* firstAt = base.firstAt.data();
        const std::int32_t* lastAt = base.lastAt.data();
        const std::int32_t vb = base.number[static_cast<std::size_t>(v)];
        const std::int32_t vFirst = firstAt[vb], vLast = lastAt[vb];
        const std::size_t size = tree.size();
        // The lowest node above v: at or above v's parent.
        const std::int32_t lowest = set.lowestAt[static_cast<std::size_t>(
            base.number[static_cast<std::size_t>(base.parent[static_cast<std::size_t>(v)])])];
        if (lowest < 0) internalCheckFailed("no relevant node above the pruned subtree");
        const auto out = static_cast<std::size_t>(lowest);
        const BaseRelevantNode& a = tree[out];
        const bool child0Inside = vFirst <= a.child0 && a.child0 <= vLast;  // a's children: v's side's top, the other
        const std::int32_t topV = child0Inside ? a.child0 : a.child1;
        const std::int32_t other = child0Inside ? a.child1 : a.child0;  // takes a's place
        const std::int32_t outFirst = firstAt[a.number], outLast = lastAt[a.number];
        const std::int32_t rho = ws.number[static_cast<std::size_t>(ws.root)];
        const std::int32_t restTop = to[out == 0 ? other : tree[0].number];
        const std::int32_t restAbove = out == 0 ? rho : to[a.parent];  // the new parent of `other`
        FlatRelevantNode<Cost>* rel = ws.relevant.data();
        const std::int32_t vTop = to[topV];
        const bool vLeft = vTop < restTop;
        FlatRelevantNode<Cost>& top = rel[rho];
        top = FlatRelevantNode<Cost>{};
        top.relevant = true;
        top.depth = 1;
        top.relevantChild0 = vLeft ? vTop : restTop;
        top.relevantChild1 = vLeft ? restTop : vTop;
        // The top, then the child-1 side, then the child-0 side; of v's
        // side only its top (no pass reads v's side but for its depths).
        auto& nodes = ws.nodes;
        nodes.clear();
        nodes.push_back(rho);
        if (!vLeft) nodes.push_back(vTop);
        for (std::size_t i = 0; i < size; ++i) {
            if (i == out) continue;
            const BaseRelevantNode& x = tree[i];
            if (vFirst <= x.number && x.number <= vLast) {
                rel[to[x.number]].depth = x.depth - a.depth + 1;
                continue;
            }
            const std::int32_t k = to[x.number];
            FlatRelevantNode<Cost>& r = rel[k];
            r = FlatRelevantNode<Cost>{};
            r.relevant = true;
            r.depth = outFirst <= x.number && x.number <= outLast ? x.depth : x.depth + 1;
            r.relevantParent = x.parent < 0 ? rho : x.number == other ? restAbove : to[x.parent];
            if (x.child0 >= 0) {
                r.relevantChild0 = to[x.child0 == a.number ? other : x.child0];
                r.relevantChild1 = to[x.child1 == a.number ? other : x.child1];
            }
            nodes.push_back(k);
        }
        if (vLeft) nodes.push_back(vTop);
    }

    // With write false only the mappings, the secondary mappings and the
    // relevant tree are made (the relevant tree left for a call that
    // writes, with keepRelevant), nothing added to ws's sums.
    template <Mode mode, bool write = true, class Layout>
    Counts evaluateFlat(Workspace<Cost>& ws, const Layout& f, std::int32_t v, Cost w, Cost wl,
                        bool keepRelevant = false) const {
        const std::int32_t rho = ws.number[static_cast<std::size_t>(ws.root)];
        const std::int32_t vNumber = mode == Mode::counts ? -1 : ws.number[static_cast<std::size_t>(v)];
        const bool positions = write && mode != Mode::counts && ws.sibling(v) >= 0;
        const std::uint32_t leaves = f.leafCount;
        const std::uint32_t internal = f.size() - leaves;
        std::int32_t* map = ws.geneMap.data();
        const std::int32_t* numberOf = ws.number.data();
        FlatRelevantNode<Cost>* rel = ws.relevant.data();
        const FlatLinks<Cost> rt{rel, rho, mode == Mode::counts ? 0 : ws.firstAt[static_cast<std::size_t>(vNumber)],
                                 mode == Mode::counts ? -1 : ws.lastAt[static_cast<std::size_t>(vNumber)]};
        auto lca = [&ws](std::int32_t a, std::int32_t b) { return ws.lca(a, b); };
        // The relevant tree of the species set, kept from the gene tree
        // before when it had the same set (on the base, where sets are known).
        const std::int32_t set = mode == Mode::fromBase ? f.baseSet : -1;
        if (keepRelevant || (set >= 0 && set == ws.relevantSet)) {
            for (std::uint32_t i = 0; i < leaves; ++i) {
                const SpeciesNode* species = f.leafSpecies[i];
                map[i] = species == nullptr ? -1 : numberOf[species->idx];
            }
        } else {
            endGeneTrees(ws);
            if (mode == Mode::fromBase && static_cast<std::size_t>(set) < baseRelevant.size() &&
                !baseRelevant[static_cast<std::size_t>(set)].nodes.empty()) {
                for (std::uint32_t i = 0; i < leaves; ++i) {
                    const SpeciesNode* species = f.leafSpecies[i];
                    map[i] = species == nullptr ? -1 : numberOf[species->idx];
                }
                deriveRelevantTree(ws, baseRelevant[static_cast<std::size_t>(set)], v);
            } else if (!buildRelevantTree(ws, f)) {  // no leaf of a placed species
                if constexpr (mode == Mode::counts || !write)
                    for (std::uint32_t k = 0; k < internal; ++k) map[leaves + k] = -1;
                return {};
            }
            ws.relevantSet = set;
        }

        // One loop over the internal nodes, children first: the mapping, the
        // duplications and losses, and when rho is relevant (the root maps
        // to it) the secondary mappings (v's species left out: the mapping
        // itself outside v, the LCA of the children's below rho), the
        // border-node rule (see forEachBorderCount) and the loss counters,
        // weighted.
        const std::uint32_t* children = f.children.data();
        const std::int32_t* baseMap = f.baseMap.data();
        std::int32_t* sec = ws.geneSecondary.data();
        Cost* accCount = ws.accCount.data();
        Cost* accCount0 = ws.accCount0.data();
        Cost* accCount1 = ws.accCount1.data();
        auto own = [&](std::int32_t m) { return m >= 0 && m != rho && !rt.inside(m) ? m : -1; };
        auto& carried = ws.carried;
        auto counters = [rel, wl, &carried](int counter, std::int32_t x) {
            LossCounters<Phase, TreeSetT>::counterOf(rel[x], counter) += wl;
            if (counter == 4 || counter == 5) carried.push_back(x);
        };
        std::uint32_t d = 0;
        int L = 0;
        auto loop = [&](auto withSecondary) {
            constexpr bool secondary = decltype(withSecondary)::value;
            if constexpr (secondary)
                for (std::uint32_t i = 0; i < leaves; ++i) sec[i] = own(map[i]);
            for (std::uint32_t k = 0; k < internal; ++k) {
                const std::uint32_t n = leaves + k;
                const std::uint32_t c0 = children[2 * k];
                const std::uint32_t c1 = children[2 * k + 1];
                const std::int32_t m0 = map[c0];
                const std::int32_t m1 = map[c1];
                std::int32_t m;
                if constexpr (Phase::nullNeutral) {
                    if (m0 < 0 || m1 < 0) {  // never a duplication, no loss
                        m = m0 < 0 ? m1 : m0;
                        map[n] = m;
                        // Below rho the secondary mapping is the placed side's.
                        if constexpr (secondary) sec[n] = m != rho ? own(m) : (m0 < 0 ? sec[c1] : sec[c0]);
                        continue;
                    }
                }
                if constexpr (mode == Mode::fromBase) {
                    // Species on both sides of v map to rho, else B's mapping.
                    const bool split = m0 == rho || m1 == rho || rt.inside(m0) != rt.inside(m1);
                    m = split ? rho : numberOf[baseMap[n]];
                } else {
                    m = lca(m0, m1);
                }
                map[n] = m;
                const bool duplication = core::isDuplication(m, m0, m1);
                if (duplication) ++d;
                L += core::nodeLosses(m, m0, m1, rel[m].depth, rel[m0].depth, rel[m1].depth);
                if constexpr (secondary) {
                    if (m != rho) {
                        sec[n] = own(m);
                    } else {
                        const std::int32_t a = sec[c0];
                        const std::int32_t b = sec[c1];
                        const std::int32_t P = a < 0 ? b : (b < 0 ? a : lca(a, b));
                        sec[n] = P;
                        auto border = [&](std::int32_t mg, std::int32_t sg, std::int32_t st) {
                            if (mg == rho || sg < 0) return;
                            if (st < 0)
                                accCount[static_cast<std::size_t>(sg)] += w;
                            else if (st < P && P < sg)
                                accCount0[static_cast<std::size_t>(P)] += w;
                            else if (sg < P && P < st)
                                accCount1[static_cast<std::size_t>(P)] += w;
                        };
                        if constexpr (write) {
                            border(m0, a, b);
                            border(m1, b, a);
                        }
                    }
                    if (!positions) continue;
                    if (m != rho) {
                        // The rule's first case, the common one, here:
                        // counter 1 on the paths up from m0 and m1 to m (on
                        // the rest side: v's side is never read), as marks
                        // in lossDelta that endGeneTrees sums up the tree.
                        if (!rt.inside(m)) {
                            if (m0 != m) {
                                rel[m0].lossDelta += wl;
                                rel[m].lossDelta -= wl;
                            }
                            if (m1 != m) {
                                rel[m1].lossDelta += wl;
                                rel[m].lossDelta -= wl;
                            }
                        }
                    } else {
                        this->lossCountersOn(rt, m, m0, m1, sec[n], sec[c0], sec[c1], counters);
                    }
                }
            }
        };
        if (mode != Mode::counts && rel[rho].relevant)
            loop(std::true_type{});
        else
            loop(std::false_type{});
        if constexpr (mode != Mode::counts && write) {
            ws.dupBase += this->times(d, w);
            ws.lossBase += this->times(L, wl);
        }
        if (write && set < 0) endGeneTrees(ws);  // no gene tree after it shares its relevant tree
        return {d, L};
    }

    // The counters of the gene trees on the relevant tree in ws (weighted,
    // summed) made the loss change of every position, and the tree taken
    // down.  Call it after the last gene tree of an evaluation.
    void endGeneTrees(Workspace<Cost>& ws) const {
        auto& flatNodes = ws.nodes;
        auto& carried = ws.carried;
        if (flatNodes.empty()) return;
        FlatRelevantNode<Cost>* rel = ws.relevant.data();
        const std::int32_t rho = ws.number[static_cast<std::size_t>(ws.root)];
        const std::int32_t v = ws.pruned;
        const std::int32_t sNode = v < 0 ? -1 : ws.sibling(v);
        if (rel[rho].relevant && sNode >= 0) {  // the loss change of every position
            const std::int32_t vNumber = ws.number[static_cast<std::size_t>(v)];
            const FlatLinks<Cost> rt{rel, rho, ws.firstAt[static_cast<std::size_t>(vNumber)],
                                     ws.lastAt[static_cast<std::size_t>(vNumber)]};
            const std::int32_t T = ws.child0[static_cast<std::size_t>(ws.root)] == v ? rel[rho].relevantChild1
                                                                                     : rel[rho].relevantChild0;
            const std::int32_t sNumber = ws.number[static_cast<std::size_t>(sNode)];
            const std::int32_t* rangeFirst = ws.firstAt.data();
            const std::int32_t* rangeLast = ws.lastAt.data();
            Cost* lossDiff = ws.lossDiff.data();
            // rho tops the relevant tree: in its pre-order (as the build
            // gives it) rho, then the child-1 side, then the child-0 side;
            // T's side in one piece.
            const std::int32_t* order = flatNodes.data();
            const std::size_t size = flatNodes.size();
            const std::int32_t c0 = rel[rho].relevantChild0;
            std::size_t split = 1;
            while (order[split] != c0) ++split;
            // The positions whose edge leads to a relevant rest node x form
            // the in-order range of top(x) minus its relevant children's, so
            // adding (delta(x) - delta(rp(x))) on top(x)'s range gives every
            // position its delta: added as the pre-order walk gives delta.
            auto spread = [&](std::int32_t x, Cost delta, Cost above) {
                std::size_t first = static_cast<std::size_t>(rangeFirst[sNumber]);
                std::size_t last = static_cast<std::size_t>(rangeLast[sNumber]);
                if (x != T) {
                    const std::int32_t up = rel[x].relevantParent;
                    const auto u = static_cast<std::size_t>(up);
                    first = x < up ? static_cast<std::size_t>(rangeFirst[u]) : u + 1;
                    last = x < up ? u - 1 : static_cast<std::size_t>(rangeLast[u]);
                }
                const Cost change = delta - above;
                lossDiff[first] += change;
                lossDiff[last + 1] -= change;
            };
            const std::int32_t* first = T == c0 ? order + split : order + 1;
            const std::int32_t* last = T == c0 ? order + size : order + split;
            // Counter 1 of the first case came as marks in lossDelta (one
            // at the lower end of a path, its negative at the top): each
            // node's sum over its subtree is its count, children first.
            for (const std::int32_t* it = last; it != first;) {
                const std::int32_t x = *--it;
                const std::int32_t up = rel[x].relevantParent;
                if (up != rho) rel[up].lossDelta += rel[x].lossDelta;
            }
            // Counters 4 and 5 carried up by the post-order pass, or, when
            // their paths up to T are shorter than that pass, along them.
            std::size_t path = 0;
            const std::int32_t top = rel[T].depth;
            for (const std::int32_t x : carried) path += static_cast<std::size_t>(rel[x].depth - top);
            if (path < static_cast<std::size_t>(last - first)) {
                for (const std::int32_t x : carried) this->carryFiveAndFourUp(rt, x);
                this->preOrderSumsOn(rt, first, last, spread);
            } else {
                this->runCounterPassesOn(rt, first, last, spread);
            }
        }
        dropRelevantTree(ws);
    }

    // The relevant tree in ws taken down without its passes.
    static void dropRelevantTree(Workspace<Cost>& ws) {
        ws.carried.clear();
        ws.nodes.clear();  // its records are cleared as a later build takes them in
        ws.relevantSet = -1;
    }

    // Per-position rooting of one unrooted gene tree (laid out as f, more
    // than one leaf), into the sums of ws, on ws's species tree with v (a
    // dense id) a child of its root: per position the first rooting, in the
    // order of the rerooting walk (scoreEveryRooting), of the smallest total.
    // Reads the gene tree's weight and its layout only (see RegionWalk);
    // withBase: ws's tree is the scan's base B with v moved (see onBase).
    template <class GeneTree>
    void scoreEveryRootingSparse(Workspace<Cost>& ws, const GeneTree& g, const FlatGeneTree<SpeciesNode>& f,
                                 std::int32_t v, bool withBase) const {
        endGeneTrees(ws);  // the relevant tree of the gene trees before, if kept
        // The cheapest rooting of a tree with its species on one side of v,
        // if kept (see OneSidedRooting).
        std::atomic<std::uint8_t>* state = nullptr;
        OneSidedRooting* kept = nullptr;
        const std::ptrdiff_t index = unrootedIndex(f);
        if (withBase && f.baseStamp == baseStamp && f.baseMap[f.root()] >= 0 && oneSidedOnBase(f, v)) {
            if (index >= 0) {
                const auto k = static_cast<std::size_t>(index);
                if (ws.sibling(v) < 0) return;  // no positions
                state = &oneSidedState[k];
                kept = &oneSidedRootings[k];
                if (state->load(std::memory_order_acquire) == 2) {
                    ws.dupBase += kept->duplications;
                    ws.lossBase += kept->losses;
                    return;
                }
            }
        }
        const bool positions = ws.sibling(v) >= 0;
        const Cost wd = this->dupWeightOf(g);
        const Cost wl = this->lossWeightOf(g);
        const bool fromBase = withBase && f.baseStamp == baseStamp;
        if (state == nullptr && positions && !(fromBase && f.baseMap[f.root()] < 0)) {
            // The mappings of the current rooting and their secondary
            // mappings as the evaluation with fixed rootings finds them (on
            // the base by lookups), the relevant tree with them, nothing
            // added yet.
            const Counts counts = fromBase ? evaluateFlat<Mode::fromBase, false>(ws, f, v, wd, wl)
                                           : evaluateFlat<Mode::plain, false>(ws, f, v, wd, wl);
            const std::int32_t rho = ws.number[static_cast<std::size_t>(ws.root)];
            if (ws.geneMap[f.root()] >= 0 && ws.relevant[static_cast<std::size_t>(rho)].relevant) {
                // When losses count and no rooting next to the current one
                // is cheaper at any region, the current one is the cheapest
                // at every position (see StartRing), added as with a fixed
                // rooting.
                // A tree whose check failed waits some calls before the next
                // (1, 3, 7, up to 15 after failures in a row, back to none
                // when it holds): on most sets nearly every call has a region
                // that a rooting further on makes cheaper.
                const bool check = this->options().startRing && this->costModel.lossUnits > 0;
                RootingScratch::RingTrial* trial = nullptr;
                if (check && index >= 0) {
                    auto& trials = ws.rooting.ringTrials;
                    if (trials.size() != flatUnrooted.size()) trials.assign(flatUnrooted.size(), {});
                    trial = &trials[static_cast<std::size_t>(index)];
                }
                const bool due = check && (trial == nullptr || trial->wait == 0);
                if (check && !due) --trial->wait;
                const bool holds =
                    due && StartRing<Phase, TreeSetT>(ws, f, v, static_cast<std::int64_t>(this->costModel.dupUnits),
                                                      static_cast<std::int64_t>(this->costModel.lossUnits))
                               .holds();
                if (due && trial != nullptr) {
                    trial->backoff = holds ? 0 : static_cast<std::uint8_t>(std::min(2 * trial->backoff + 1, 15));
                    trial->wait = trial->backoff;
                }
                if (holds) {
                    if (fromBase)
                        evaluateFlat<Mode::fromBase>(ws, f, v, wd, wl, true);
                    else
                        evaluateFlat<Mode::plain>(ws, f, v, wd, wl, true);
                    ++ws.rooting.startKept;
                    return;
                }
                mapAwayFromRooting(ws, f);
                walkEveryRooting(ws, f, v, counts, wd, wl, true);
                dropRelevantTree(ws);  // no counters on it
                return;
            }
        }
        const Counts counts = mapEveryDirection(ws, f);
        if (ws.geneMap[f.root()] < 0) return;  // no leaf of a placed species
        if (!ws.relevant[static_cast<std::size_t>(ws.number[static_cast<std::size_t>(ws.root)])].relevant) {
            // No species on one side of the root (v's or the rest's): in each
            // rooting the same cost at every position (moving v leaves the
            // relevant tree as it is, no duplication counter is set and no
            // loss delta arises), so every position keeps the first cheapest.
            if (!positions) return;
            const FlatRooting best = firstCheapestRooting(ws, f, counts, wd, wl);
            ws.dupBase += best.duplications;
            ws.lossBase += best.losses;
            if (std::uint8_t expected = 0;
                state != nullptr && state->compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
                *kept = OneSidedRooting{best.duplications, best.losses};
                state->store(2, std::memory_order_release);
            }
            return;
        }
        if (state != nullptr) internalCheckFailed("a gene tree on one side of v has species on both!!");
        if (!positions) return;
        walkEveryRooting(ws, f, v, counts, wd, wl, false);
    }

    // The rooting walk by regions of layout f in ws (its directed mappings
    // made, the counts of its current rooting `counts`); withSecondary:
    // ws.geneSecondary holds the secondary mappings of the current rooting.
    void walkEveryRooting(Workspace<Cost>& ws, const FlatGeneTree<SpeciesNode>& f, std::int32_t v,
                          const Counts& counts, Cost wd, Cost wl, bool withSecondary) const {
        typename RegionWalk<Phase, TreeSetT>::Settings settings;
        settings.dupUnits = static_cast<std::int64_t>(this->costModel.dupUnits);
        settings.lossUnits = static_cast<std::int64_t>(this->costModel.lossUnits);
        settings.prunedPassRegions = this->options().prunedPassRegions;
        settings.checkSkippedRegions = this->options().checkSkippedRegions;
        settings.rootedSecondary = withSecondary;
        RegionWalk<Phase, TreeSetT>(ws, f, v, settings)
            .run(wd, wl, RootingCount{counts.duplications, counts.losses}, rootingView(ws, f));
    }

    // The place of layout f among the unrooted layouts, -1 when it is none
    // of them.
    std::ptrdiff_t unrootedIndex(const FlatGeneTree<SpeciesNode>& f) const {
        const std::less<const void*> before;
        if (flatUnrooted.empty() || before(&f, flatUnrooted.data()) ||
            !before(&f, flatUnrooted.data() + flatUnrooted.size()))
            return -1;
        return &f - flatUnrooted.data();
    }

    // One gene tree into the sums of ws: in its current rooting, or with
    // perPosition (an unrooted tree of more than one leaf) its cheapest
    // rooting per position.
    template <class GeneTree>
    void scoreGeneTree(Workspace<Cost>& ws, const GeneTree& g, const FlatGeneTree<SpeciesNode>& f, std::int32_t v,
                       bool withBase, bool perPosition) const {
        if constexpr (GeneTree::GeneNode::unrooted) {
            if (perPosition && f.size() > 1) {
                scoreEveryRootingSparse(ws, g, f, v, withBase);
                return;
            }
        }
        scoreSparse(ws, g, f, v, withBase);
    }
};

}  // namespace engine
