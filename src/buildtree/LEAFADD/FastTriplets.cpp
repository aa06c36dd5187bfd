// Costs of all rooted triples of species.
//
// Restriction.  When only the species a, b and c are placed, every gene leaf
// of another species maps to nothing, a gene node with one empty side maps
// like its other child and is neither a duplication nor counts losses, and
// losses are measured in the species tree restricted to the species present
// in the gene tree.  So the cost of a gene tree T on a tree of the three
// species is the duplication + loss cost of T restricted to its leaves of a,
// b and c (nodes with one side empty suppressed).  A gene tree with fewer
// than two such leaves costs nothing.
//
// Restricted trees from in-order ranks.  Gene trees are binary.  Numbering
// the leaves of T from left to right, the LCA of the leaves of ranks x < y is
// the shallowest internal node between them in in-order; with gapDepth[i] the
// depth of the internal node between leaves i and i + 1, its depth is the
// minimum of gapDepth over [x, y - 1]: a range-minimum query, or one look-up
// in a table of the LCA depths of all leaf pairs of T, kept for the gene
// trees that fit a memory budget.  Merging the sorted ranks of the leaves of
// a, b and c gives the leaves of the restricted tree in order, and the LCAs
// of neighbouring leaves are its internal nodes: the restricted tree is the
// Cartesian tree of these LCA depths, built left to right with a monotonic
// stack (two distinct LCAs of neighbours at equal depth always have a
// shallower one between them, so ties never meet).
//
// Node costs by table.  The mapping of a restricted node is the LCA of the
// species it holds, so its duplication and loss cost depends only on the
// species sets (3-bit masks) of its two children, on which of a, b, c occur
// in T (the restricted species tree that measures the losses) and on the
// topology.  nodeCost tabulates this once by reconciling against the three
// triple trees directly.  Restricted trees of four leaves (one species with
// two copies), the common case after the fast one, are costed without the
// stack: the leaves are sorted by a fixed network, the order of the three
// neighbour depths picks the shape, and one table indexed by shape and leaf
// species gives the costs.
//
// Decomposition over triples.  Write f_X(T) for the cost of T restricted to
// the species set X, and g_xy(T) = f_xy(T) - f_x(T) - f_y(T).  A gene tree
// lacking one of a, b, c costs the same on the three topologies (with two
// species present the restricted species tree is the same for all of them),
// f_x(T) is (leaves of x - 1) duplications, and g_xy(T) = 0 when x and y have
// one leaf each (a cherry costs nothing).  Checking the cases of which
// species a gene tree holds, the cost of topology k is
//   S_a + S_b + S_c + G_ab + G_ac + G_bc + sum over T holding a, b and c of
//   h(T) = f_abc(T)[k] - f_ab(T) - f_c(T) - g_ac(T) - g_bc(T)
// with S_x the sum of f_x and G_xy the sum of g_xy over the gene trees.  S
// and G are computed once (G only over gene trees where x or y has several
// leaves, with g kept per such tree for h).  scoreFirst(a) then visits every
// gene tree holding a once and, while that tree's tables are at hand, adds h
// for every pair b < c of its species above a.  The sums wrap modulo 2^32
// exactly like the engine's.
//
// Fast case.  With one leaf each of a, b and c the restricted tree is a
// triple and h its cost: with d(x,y) the LCA depth, d(a,c) > d(a,b) makes
// (a,c) the cherry, d(a,c) < d(a,b) makes (a,b) the cherry and equality makes
// (b,c) the cherry; one depth look-up decides it, and such gene trees are
// only counted per gene topology (a matching topology costs 0, each other one
// 4, from the table).
#include "buildtree/LEAFADD/FastTriplets.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "core/RangeMinimum.h"
#include "tree/Globals.h"

namespace buildtree {

namespace {

using Costs = FastTripletScorer::Costs;

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// Memory for the tables of leaf-pair LCA depths, over all gene trees; trees
// beyond it answer by range-minimum queries.
constexpr std::size_t depthTableBudget = std::size_t{256} << 20;

// The restricted trees of four leaves 0..3 in left-to-right order, by
// shape; leaf i has species code c_i (0 = a, 1 = b, 2 = c).
//   0: ((0,1),(2,3))  1: (0,(1,(2,3)))  2: (0,((1,2),3))
//   3: ((0,(1,2)),3)  4: (((0,1),2),3)
// The shape of four leaves follows from the neighbour depths d1, d2, d3
// (neighbours are never equally deep): the smallest is the root's gap, and
// the order of the other two on its longer side decides that side.
int shapeOfFour(bool d1BelowD2, bool d2BelowD3, bool d1BelowD3) {
    if (!d1BelowD2 && d2BelowD3) return 0;  // d2 smallest
    if (d1BelowD3) return d2BelowD3 ? 1 : 2;  // d1 smallest
    return d1BelowD2 ? 3 : 4;                 // d3 smallest
}

struct Tables {
    // node[present][m0][m1][topology], see FastTripletScorer::nodeCost.
    std::uint8_t node[8][8][8][3] = {};
    // four[present][shape][c0 + 3 c1 + 9 c2 + 27 c3][topology]
    std::uint8_t four[8][5][81][3] = {};
    // Shape of four leaves by (d1 < d2) + 2 (d2 < d3) + 4 (d1 < d3).
    std::uint8_t fourShape[8] = {};
    // Per gene topology g (0: cherry (a,b), 1: cherry (a,c), 2: cherry (b,c))
    // the costs of the three species topologies for one leaf each.
    Costs oneEach[3] = {};

    Tables() {
        fillNodes();
        for (unsigned present = 1; present < 8; ++present)
            for (int k = 0; k < 3; ++k) {
                auto n = [&](unsigned m0, unsigned m1) { return node[present][m0][m1][k]; };
                for (int code = 0; code < 81; ++code) {
                    const unsigned b0 = 1u << (code % 3), b1 = 1u << (code / 3 % 3), b2 = 1u << (code / 9 % 3),
                                   b3 = 1u << (code / 27);
                    if (((b0 | b1 | b2 | b3) & ~present) != 0) continue;
                    auto set = [&](int shape, unsigned c) {
                        four[present][shape][code][k] = static_cast<std::uint8_t>(c);
                    };
                    set(0, n(b0, b1) + n(b2, b3) + n(b0 | b1, b2 | b3));
                    set(1, n(b2, b3) + n(b1, b2 | b3) + n(b0, b1 | b2 | b3));
                    set(2, n(b1, b2) + n(b1 | b2, b3) + n(b0, b1 | b2 | b3));
                    set(3, n(b1, b2) + n(b0, b1 | b2) + n(b0 | b1 | b2, b3));
                    set(4, n(b0, b1) + n(b0 | b1, b2) + n(b0 | b1 | b2, b3));
                }
            }
        for (int i = 0; i < 8; ++i)
            fourShape[i] = static_cast<std::uint8_t>(shapeOfFour((i & 1) != 0, (i & 2) != 0, (i & 4) != 0));
        const unsigned cherries[3] = {3u, 5u, 6u};
        for (int g = 0; g < 3; ++g) {
            const unsigned inner = cherries[g];
            const unsigned x = inner & (0u - inner), y = inner & ~x, z = 7u & ~inner;
            for (int k = 0; k < 3; ++k)
                oneEach[g][static_cast<std::size_t>(k)] = node[7][x][y][k] + node[7][inner][z][k];
        }
    }

    // Reconciles one node against each triple tree.  Nodes of the triple
    // tree: leaves 0, 1, 2 (species bits 0, 1, 2), the cherry 3, the root 4.
    void fillNodes() {
        for (int topology = 0; topology < 3; ++topology) {
            const unsigned outgroup = topology == 0 ? 4u : (topology == 1 ? 2u : 1u);
            const unsigned cherry = 7u & ~outgroup;
            auto lca = [&](unsigned mask) -> int {
                if ((mask & (mask - 1)) == 0) return __builtin_ctz(mask);
                return mask == cherry ? 3 : 4;
            };
            for (unsigned present = 1; present < 8; ++present) {
                // The relevant tree: a leaf is relevant when its species is
                // present, an internal node when both its sides hold a present
                // species; depths count relevant nodes from the root (depth 1).
                const bool rootRelevant = (present & outgroup) != 0 && (present & cherry) != 0;
                const bool cherryRelevant = (present & cherry) == cherry;
                int depth[5];
                depth[4] = 1;
                const int belowRoot = rootRelevant ? 2 : 1;
                depth[3] = belowRoot;
                const int belowCherry = cherryRelevant ? belowRoot + 1 : belowRoot;
                for (int leaf = 0; leaf < 3; ++leaf) depth[leaf] = (1u << leaf) == outgroup ? belowRoot : belowCherry;
                for (unsigned m0 = 1; m0 < 8; ++m0)
                    for (unsigned m1 = 1; m1 < 8; ++m1) {
                        if ((m0 & ~present) != 0 || (m1 & ~present) != 0) continue;
                        const int t = lca(m0 | m1), u = lca(m0), v = lca(m1);
                        unsigned c = (t == u || t == v) ? 1u : 0u;
                        if (t == u && t != v)
                            c += static_cast<unsigned>(depth[v] - depth[t]);
                        else if (t == v && t != u)
                            c += static_cast<unsigned>(depth[u] - depth[t]);
                        else if (t != u && t != v)
                            c += static_cast<unsigned>(depth[u] + depth[v] - 2 * depth[t] - 2);
                        node[present][m0][m1][topology] = static_cast<std::uint8_t>(c);
                    }
            }
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

void add(Costs& sum, const std::uint8_t* c) {
    sum[0] += c[0];
    sum[1] += c[1];
    sum[2] += c[2];
}

// Costs of a restricted tree whose leaves arrive left to right, each with
// the LCA depth to the previous leaf: the stack holds the internal nodes whose
// right side is still open (their left side's species set and depth), cur the
// species set of the open right side.
struct StackCost {
    const std::uint8_t (*tab)[8][3];
    std::uint32_t* mask;
    std::uint32_t* depth;
    std::uint32_t sp = 0;
    std::uint32_t cur = 0;
    Costs sum{0, 0, 0};

    StackCost(unsigned present, std::uint32_t* maskBuf, std::uint32_t* depthBuf, std::uint32_t firstBit)
        : tab(tables().node[present]), mask(maskBuf), depth(depthBuf), cur(firstBit) {}

    void next(std::uint32_t d, std::uint32_t bit) {
        while (sp != 0 && depth[sp - 1] > d) {
            --sp;
            add(sum, tab[mask[sp]][cur]);
            cur |= mask[sp];
        }
        mask[sp] = cur;
        depth[sp] = d;
        ++sp;
        cur = bit;
    }
    const Costs& finish() {
        while (sp != 0) {
            --sp;
            add(sum, tab[mask[sp]][cur]);
            cur |= mask[sp];
        }
        return sum;
    }
};

// Leaf keys, rank * 4 + species code, in ascending order.
inline void sortKeys(std::uint32_t& x, std::uint32_t& y) {
    const std::uint32_t lo = std::min(x, y), hi = std::max(x, y);
    x = lo;
    y = hi;
}

}  // namespace

struct FastTripletScorer::Merged {
    std::uint32_t size = 0;
    std::uint32_t present = 0;
    std::uint32_t* rank = nullptr;
    std::uint32_t* bit = nullptr;
    std::uint32_t* depth = nullptr;  // depth[i]: LCA depth of leaves i and i + 1
};

std::uint32_t FastTripletScorer::nodeCost(unsigned present, int topology, unsigned m0, unsigned m1) {
    if (present > 7 || m0 > 7 || m1 > 7 || topology < 0 || topology > 2) return 0;
    return tables().node[present][m0][m1][topology];
}

namespace {

// Cost of a gene tree restricted to one species with `count` leaves: every
// internal node is a duplication of that species.
std::uint32_t selfCost(std::uint32_t count) { return (count - 1) * FastTripletScorer::nodeCost(4, 0, 4, 4); }

}  // namespace

FastTripletScorer::FastTripletScorer(const std::vector<LEAFADD::GeneTreeRooted*>& geneTrees,
                                     const std::vector<std::string>& species) {
    using Node = LEAFADD::GeneNodeRooted;
    const std::size_t n = species.size();
    bySpecies_.assign(n, {});
    self_.assign(n, 0);
    pairTotal_.assign(n * n, 0);

    std::unordered_map<std::string, std::uint32_t> indexOf;
    for (std::size_t i = 0; i < n; ++i) indexOf.emplace(species[i], static_cast<std::uint32_t>(i));
    std::unordered_map<const std::string*, std::uint32_t> byKey;  // interned name -> species or none
    auto speciesOf = [&](Node* leaf) {
        auto* named = static_cast<LEAFADD::NamedGeneNodeRooted*>(leaf);
        auto [it, fresh] = byKey.emplace(named->nameKey(), none);
        if (fresh) {
            auto found = indexOf.find(named->getName());
            if (found != indexOf.end()) it->second = found->second;
        }
        return it->second;
    };

    std::vector<std::vector<std::uint32_t>> ranksOf(n);  // scratch: ranks of each species in the current tree
    std::vector<std::uint32_t> touched;
    std::vector<std::pair<Node*, std::uint32_t>> stack;
    trees_.reserve(geneTrees.size());
    for (LEAFADD::GeneTreeRooted* g : geneTrees) {
        GeneTree t{};
        t.gapOffset = static_cast<std::uint32_t>(gapDepth_.size());
        // In-order walk: leaves get consecutive ranks, each internal node the
        // gap between the last leaf of its left side and the first of its right.
        std::uint32_t rank = 0, maxDepth = 0;
        Node* cur = g->root;
        std::uint32_t d = 0;
        stack.clear();
        while (cur != nullptr || !stack.empty()) {
            while (cur != nullptr) {
                stack.emplace_back(cur, d);
                cur = cur->child(0);
                ++d;
            }
            auto [node, depth] = stack.back();
            stack.pop_back();
            if (node->isLeaf()) {
                const std::uint32_t s = speciesOf(node);
                if (s != none) {
                    if (ranksOf[s].empty()) touched.push_back(s);
                    ranksOf[s].push_back(rank);
                }
                ++rank;
            } else if (node->child(0) != nullptr && node->child(1) != nullptr) {
                gapDepth_.push_back(depth);
                maxDepth = std::max(maxDepth, depth);
            }
            cur = node->child(1);
            d = depth + 1;
        }
        t.leafCount = rank;
        if (gapDepth_.size() - t.gapOffset + 1 != std::max<std::uint32_t>(rank, 1))
            fatalError("the triplet scorer needs binary gene trees");
        t.wideDepths = maxDepth > 255;
        maxLeaves_ = std::max(maxLeaves_, rank);
        std::sort(touched.begin(), touched.end());
        t.firstEntry = static_cast<std::uint32_t>(entries_.size());
        t.entryCount = static_cast<std::uint32_t>(touched.size());
        const std::uint32_t treeIndex = static_cast<std::uint32_t>(trees_.size());
        for (std::uint32_t s : touched) {
            const std::vector<std::uint32_t>& r = ranksOf[s];
            Entry e{s,    static_cast<std::uint32_t>(r.size()), static_cast<std::uint32_t>(ranks_.size()),
                    r[0], static_cast<std::uint32_t>(entries_.size()) - t.firstEntry, none};
            ranks_.insert(ranks_.end(), r.begin(), r.end());
            bySpecies_[s].push_back({treeIndex, static_cast<std::uint32_t>(entries_.size())});
            self_[s] += selfCost(e.count);
            entries_.push_back(e);
            ranksOf[s].clear();
        }
        touched.clear();
        trees_.push_back(t);
    }

    // LCA depths of all leaf pairs while the budget lasts, range-minimum
    // structures for the other trees (gapDepth_ is complete now, so pointers
    // into it stay valid).
    std::size_t tableBytes = 0;
    for (GeneTree& t : trees_) {
        const std::size_t cells = std::size_t{t.leafCount} * t.leafCount;
        const std::size_t bytes = cells * (t.wideDepths ? 2 : 1);
        const std::uint32_t* gaps = gapDepth_.data() + t.gapOffset;
        if (t.leafCount >= 2 && tableBytes + bytes <= depthTableBudget) {
            tableBytes += bytes;
            t.depthOffset = t.wideDepths ? depths16_.size() : depths8_.size();
            if (t.wideDepths)
                depths16_.resize(depths16_.size() + cells);
            else
                depths8_.resize(depths8_.size() + cells);
            for (std::uint32_t x = 0; x < t.leafCount; ++x) {
                std::uint32_t m = none;
                for (std::uint32_t y = x + 1; y < t.leafCount; ++y) {
                    m = std::min(m, gaps[y - 1]);
                    const std::size_t xy = t.depthOffset + std::size_t{x} * t.leafCount + y;
                    const std::size_t yx = t.depthOffset + std::size_t{y} * t.leafCount + x;
                    if (t.wideDepths) {
                        depths16_[xy] = depths16_[yx] = static_cast<std::uint16_t>(m);
                    } else {
                        depths8_[xy] = depths8_[yx] = static_cast<std::uint8_t>(m);
                    }
                }
            }
            t.rmq = nullptr;
        } else {
            t.depthOffset = none;
            t.rmq = t.leafCount >= 2 ? rm_query_preprocess(gaps, t.leafCount - 1) : nullptr;
        }
    }

    stackMask_.assign(maxLeaves_ + 1, 0);
    stackDepth_.assign(maxLeaves_ + 1, 0);
    mergedRank_.assign(maxLeaves_ + 1, 0);
    mergedBit_.assign(maxLeaves_ + 1, 0);
    mergedDepth_.assign(maxLeaves_ + 1, 0);

    // g of the pairs with a species of several leaves, per gene tree, and
    // their sums.
    Merged xy;
    xy.rank = mergedRank_.data();
    xy.bit = mergedBit_.data();
    xy.depth = mergedDepth_.data();
    for (const GeneTree& t : trees_) {
        Entry* first = entries_.data() + t.firstEntry;
        for (std::uint32_t i = 0; i < t.entryCount; ++i)
            if (first[i].count >= 2) {
                first[i].pairRow = static_cast<std::uint32_t>(pairExtra_.size());
                pairExtra_.resize(pairExtra_.size() + t.entryCount, 0);
            }
        for (std::uint32_t i = 0; i < t.entryCount; ++i) {
            const Entry& x = first[i];
            if (x.count < 2) continue;
            for (std::uint32_t j = 0; j < t.entryCount; ++j) {
                const Entry& y = first[j];
                if (j == i || (y.count >= 2 && j < i)) continue;  // the latter done from y's row
                mergePair(t, x, &y, xy);
                const std::uint32_t g = pairCost(xy) - selfCost(x.count) - selfCost(y.count);
                pairExtra_[x.pairRow + j] = g;
                if (y.pairRow != none) pairExtra_[y.pairRow + i] = g;
                pairTotal_[x.species * n + y.species] += g;
                pairTotal_[y.species * n + x.species] += g;
            }
        }
    }

    acc_.assign(n * n, Costs{});
    oneEach_.assign(n * n, {});
    result_.assign(n * n, Costs{});
}

FastTripletScorer::~FastTripletScorer() {
    for (GeneTree& t : trees_)
        if (t.rmq != nullptr) rm_free(t.rmq);
}

inline std::uint32_t FastTripletScorer::lcaDepth(const GeneTree& t, std::uint32_t x, std::uint32_t y) const {
    if (t.depthOffset != none) {
        const std::size_t at = t.depthOffset + std::size_t{x} * t.leafCount + y;
        return t.wideDepths ? depths16_[at] : depths8_[at];
    }
    if (x > y) std::swap(x, y);
    return gapDepth_[t.gapOffset + rm_query(t.rmq, x, y - 1)];
}

// g_xy of the gene tree of the two entries.
inline std::uint32_t FastTripletScorer::pairExtra(const Entry& x, const Entry& y) const {
    if (x.pairRow != none) return pairExtra_[x.pairRow + y.index];
    if (y.pairRow != none) return pairExtra_[y.pairRow + x.index];
    return 0;
}

FastTripletScorer::Costs FastTripletScorer::scoreTriple(int i1, int i2, int i3) const {
    Costs total{0, 0, 0};
    const std::vector<Occurrence>* lists[3] = {&bySpecies_[static_cast<std::size_t>(i1)],
                                               &bySpecies_[static_cast<std::size_t>(i2)],
                                               &bySpecies_[static_cast<std::size_t>(i3)]};
    std::size_t at[3] = {0, 0, 0};
    std::vector<std::uint32_t> stackMask(maxLeaves_ + 1), stackDepth(maxLeaves_ + 1);
    for (;;) {
        // The next gene tree holding any of the three species.
        std::uint32_t tree = none;
        for (int s = 0; s < 3; ++s)
            if (at[s] < lists[s]->size()) tree = std::min(tree, (*lists[s])[at[s]].tree);
        if (tree == none) break;
        const Entry* e[3] = {nullptr, nullptr, nullptr};
        std::uint32_t leaves = 0, present = 0;
        for (int s = 0; s < 3; ++s)
            if (at[s] < lists[s]->size() && (*lists[s])[at[s]].tree == tree) {
                e[s] = &entries_[(*lists[s])[at[s]++].entry];
                leaves += e[s]->count;
                present |= 1u << s;
            }
        if (leaves < 2) continue;
        const GeneTree& t = trees_[tree];
        // Three-way merge by rank, costed by the stack.
        std::uint32_t pos[3] = {0, 0, 0};
        auto pick = [&]() {
            int best = -1;
            std::uint32_t bestRank = none;
            for (int s = 0; s < 3; ++s)
                if (e[s] != nullptr && pos[s] < e[s]->count && ranks_[e[s]->offset + pos[s]] < bestRank) {
                    best = s;
                    bestRank = ranks_[e[s]->offset + pos[s]];
                }
            ++pos[best];
            return std::pair<int, std::uint32_t>(best, bestRank);
        };
        auto [s0, r0] = pick();
        StackCost eval(present, stackMask.data(), stackDepth.data(), 1u << s0);
        std::uint32_t prev = r0;
        for (std::uint32_t k = 1; k < leaves; ++k) {
            auto [s, r] = pick();
            eval.next(lcaDepth(t, prev, r), 1u << s);
            prev = r;
        }
        const Costs& c = eval.finish();
        for (std::size_t k = 0; k < 3; ++k) total[k] += c[k];
    }
    return total;
}

// The leaves of a (bit 1) and b (bit 2, if any) in rank order with their
// neighbour LCA depths.
void FastTripletScorer::mergePair(const GeneTree& t, const Entry& ea, const Entry* eb, Merged& ab) const {
    const std::uint32_t na = ea.count, nb = eb != nullptr ? eb->count : 0;
    const std::uint32_t* ra = ranks_.data() + ea.offset;
    const std::uint32_t* rb = nb != 0 ? ranks_.data() + eb->offset : nullptr;
    ab.size = na + nb;
    ab.present = 1u | (nb != 0 ? 2u : 0u);
    std::uint32_t i = 0, j = 0;
    for (std::uint32_t k = 0; k < ab.size; ++k) {
        const bool takeA = j >= nb || (i < na && ra[i] < rb[j]);
        const std::uint32_t r = takeA ? ra[i++] : rb[j++];
        if (k != 0) ab.depth[k - 1] = lcaDepth(t, ab.rank[k - 1], r);
        ab.rank[k] = r;
        ab.bit[k] = takeA ? 1u : 2u;
    }
}

// The cost of a merged restriction with at most two species (the same on
// every topology).
std::uint32_t FastTripletScorer::pairCost(const Merged& ab) {
    if (ab.size < 2) return 0;
    StackCost eval(ab.present, stackMask_.data(), stackDepth_.data(), ab.bit[0]);
    for (std::uint32_t k = 1; k < ab.size; ++k) eval.next(ab.depth[k - 1], ab.bit[k]);
    return eval.finish()[0];
}

// The cost of t restricted to a, b and c: the (a, b) leaves merged with c's.
void FastTripletScorer::tripleCost(const GeneTree& t, const Merged& ab, const Entry& ec, Costs& sums) {
    const std::uint32_t* rc = ranks_.data() + ec.offset;
    const std::uint32_t nab = ab.size, nc = ec.count;
    const unsigned present = ab.present | 4u;

    if (nab + nc == 4) {
        // Sorted leaf keys, rank * 4 + species code (a 0, b 1, c 2).
        std::uint32_t key[4];
        std::uint32_t k = 0;
        for (std::uint32_t i = 0; i < nab; ++i) key[k++] = ab.rank[i] * 4 + (ab.bit[i] >> 1);
        for (std::uint32_t j = 0; j < nc; ++j) key[k++] = rc[j] * 4 + 2;
        sortKeys(key[0], key[1]);
        sortKeys(key[2], key[3]);
        sortKeys(key[0], key[2]);
        sortKeys(key[1], key[3]);
        sortKeys(key[1], key[2]);
        const std::uint32_t d1 = lcaDepth(t, key[0] >> 2, key[1] >> 2);
        const std::uint32_t d2 = lcaDepth(t, key[1] >> 2, key[2] >> 2);
        const std::uint32_t d3 = lcaDepth(t, key[2] >> 2, key[3] >> 2);
        const Tables& tab = tables();
        const int shape = tab.fourShape[(d1 < d2 ? 1 : 0) | (d2 < d3 ? 2 : 0) | (d1 < d3 ? 4 : 0)];
        const int code = static_cast<int>((key[0] & 3) + 3 * (key[1] & 3) + 9 * (key[2] & 3) + 27 * (key[3] & 3));
        const std::uint8_t* c = tab.four[present][shape][code];
        sums = {c[0], c[1], c[2]};
        return;
    }

    std::uint32_t i = 0, j = 0;
    const bool firstC = nab == 0 || rc[0] < ab.rank[0];
    std::uint32_t prevRank = firstC ? rc[j++] : ab.rank[i++];
    StackCost eval(present, stackMask_.data(), stackDepth_.data(), firstC ? 4u : ab.bit[0]);
    while (i < nab || j < nc) {
        const bool takeC = i >= nab || (j < nc && rc[j] < ab.rank[i]);
        const std::uint32_t r = takeC ? rc[j++] : ab.rank[i++];
        eval.next(lcaDepth(t, prevRank, r), takeC ? 4u : ab.bit[i - 1]);
        prevRank = r;
    }
    sums = eval.finish();
}

const std::vector<FastTripletScorer::Costs>& FastTripletScorer::scoreFirst(int a) {
    const std::size_t n = self_.size();
    const std::size_t ua = static_cast<std::size_t>(a);
    for (std::size_t b = ua + 1; b < n; ++b)
        for (std::size_t c = b + 1; c < n; ++c) {
            acc_[b * n + c] = Costs{0, 0, 0};
            oneEach_[b * n + c] = {0, 0, 0};
        }
    Merged ab;
    ab.rank = mergedRank_.data();
    ab.bit = mergedBit_.data();
    ab.depth = mergedDepth_.data();

    for (const Occurrence& o : bySpecies_[ua]) {
        const GeneTree& t = trees_[o.tree];
        const Entry& ea = entries_[o.entry];
        // The species above a in this tree follow a's entry.
        const Entry* end = entries_.data() + t.firstEntry + t.entryCount;
        for (const Entry* eb = &ea + 1; eb < end; ++eb) {
            const std::size_t row = std::size_t{eb->species} * n;
            if (ea.count == 1 && eb->count == 1) {
                const std::uint32_t ra = ea.firstRank;
                const std::uint32_t dab = lcaDepth(t, ra, eb->firstRank);
                bool merged = false;
                for (const Entry* ec = eb + 1; ec < end; ++ec) {
                    if (ec->count == 1) {
                        const std::uint32_t dac = lcaDepth(t, ra, ec->firstRank);
                        const std::size_t g = dac > dab ? 1 : (dac < dab ? 0 : 2);
                        ++oneEach_[row + ec->species][g];
                        continue;
                    }
                    if (!merged) {
                        mergePair(t, ea, eb, ab);
                        merged = true;
                    }
                    // f_ab = 0 and g_ab = 0 for single a and b.
                    Costs sums;
                    tripleCost(t, ab, *ec, sums);
                    const std::uint32_t minus = selfCost(ec->count) + pairExtra(ea, *ec) + pairExtra(*eb, *ec);
                    Costs& acc = acc_[row + ec->species];
                    for (std::size_t k = 0; k < 3; ++k) acc[k] += sums[k] - minus;
                }
                continue;
            }
            mergePair(t, ea, eb, ab);
            const std::uint32_t fab = pairCost(ab);
            for (const Entry* ec = eb + 1; ec < end; ++ec) {
                Costs sums;
                tripleCost(t, ab, *ec, sums);
                const std::uint32_t minus = fab + selfCost(ec->count) + pairExtra(ea, *ec) + pairExtra(*eb, *ec);
                Costs& acc = acc_[row + ec->species];
                for (std::size_t k = 0; k < 3; ++k) acc[k] += sums[k] - minus;
            }
        }
    }

    const Tables& tab = tables();
    for (std::size_t b = ua + 1; b < n; ++b)
        for (std::size_t c = b + 1; c < n; ++c) {
            const std::uint32_t base = self_[ua] + self_[b] + self_[c] + pairTotal_[ua * n + b] +
                                       pairTotal_[ua * n + c] + pairTotal_[b * n + c];
            const std::size_t bc = b * n + c;
            for (std::size_t k = 0; k < 3; ++k) {
                std::uint32_t v = base + acc_[bc][k];
                for (std::size_t g = 0; g < 3; ++g) v += oneEach_[bc][g] * tab.oneEach[g][k];
                result_[bc][k] = v;
            }
        }
    return result_;
}

}  // namespace buildtree
