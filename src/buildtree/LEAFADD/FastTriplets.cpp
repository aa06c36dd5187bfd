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
// minimum of gapDepth over [x, y - 1] (a range-minimum query).  Merging the
// sorted ranks of the leaves of a, b and c gives the leaves of the restricted
// tree in order, and the LCAs of neighbouring leaves are its internal nodes:
// the restricted tree is the Cartesian tree of these LCA depths, built left
// to right with a monotonic stack (two distinct LCAs of neighbours at equal
// depth always have a shallower one between them, so ties never meet).
//
// Node costs by table.  The mapping of a restricted node is the LCA of the
// species it holds, so its duplication and loss cost depends only on the
// species sets (3-bit masks) of its two children, on which of a, b, c occur
// in T (the restricted species tree that measures the losses) and on the
// topology.  nodeCost tabulates this once by reconciling against the three
// triple trees directly.
//
// Decomposition over triples.  Write f_X(T) for the cost of T restricted to
// the species set X.  A gene tree lacking c costs f_ab(T) on every topology,
// one lacking a and b costs f_c(T) (its leaves of c are all duplications),
// and with two species present the restricted species tree is the same for
// all three topologies.  Hence, summing over the gene trees,
//   cost(a,b,c) = F_ab + S_c + sum over T holding c and (a or b) of
//                 [f_abc(T) - f_ab(T) - f_c(T)]
// with F_ab = sum of f_ab and S_c = sum of f_c.  scorePair(a, b) visits each
// gene tree holding a or b once, builds its (a, b) restriction once and then
// adds the correction for every species c > b of the tree; the sums wrap
// modulo 2^32 exactly like the engine's.
//
// Fast cases.  With one leaf each of a, b and c the restricted tree is a
// triple: with d(x,y) the LCA depth, d(a,c) > d(a,b) makes (a,c) the cherry,
// d(a,c) < d(a,b) makes (a,b) the cherry and equality makes (b,c) the cherry.
// The depths from a's single leaf to every leaf of T are computed once per a,
// so this costs one look-up; a matching topology costs 0 and each other one
// 4 (taken from the table).  With one leaf of a (or b) and one of c the
// restriction is a cherry, which costs nothing on every topology, so such
// trees are only visited for the species c with several leaves.
#include "buildtree/LEAFADD/FastTriplets.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <unordered_map>

#include "core/RangeMinimum.h"
#include "tree/Globals.h"

namespace buildtree {

namespace {

using Costs = FastTripletScorer::Costs;

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

// nodeTable[present][m0][m1][topology], see FastTripletScorer::nodeCost.
struct NodeTable {
    std::uint8_t cost[8][8][8][3] = {};

    NodeTable() {
        for (int topology = 0; topology < 3; ++topology) {
            // Nodes of the triple tree: leaves 0, 1, 2 (species bits 0, 1, 2),
            // the cherry 3 and the root 4.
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
                        cost[present][m0][m1][topology] = static_cast<std::uint8_t>(c);
                    }
            }
        }
    }
};

const NodeTable& table() {
    static const NodeTable t;
    return t;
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

    StackCost(unsigned present, std::vector<std::uint32_t>& maskBuf, std::vector<std::uint32_t>& depthBuf,
              std::uint32_t firstBit)
        : tab(table().cost[present]), mask(maskBuf.data()), depth(depthBuf.data()), cur(firstBit) {}

    void node(std::uint32_t m0, std::uint32_t m1) {
        const std::uint8_t* c = tab[m0][m1];
        sum[0] += c[0];
        sum[1] += c[1];
        sum[2] += c[2];
    }
    void next(std::uint32_t d, std::uint32_t bit) {
        while (sp != 0 && depth[sp - 1] > d) {
            --sp;
            node(mask[sp], cur);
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
            node(mask[sp], cur);
            cur |= mask[sp];
        }
        return sum;
    }
};

// Per gene-tree topology g (0: cherry (a,b), 1: cherry (a,c), 2: cherry (b,c))
// the costs of the three species topologies for one leaf each.
struct OneEachCosts {
    Costs byGene[3];
    OneEachCosts() {
        const unsigned cherries[3] = {3u, 5u, 6u};
        for (int g = 0; g < 3; ++g) {
            const unsigned inner = cherries[g];
            const unsigned x = inner & (0u - inner), y = inner & ~x, z = 7u & ~inner;
            for (int k = 0; k < 3; ++k)
                byGene[g][static_cast<std::size_t>(k)] =
                    FastTripletScorer::nodeCost(7, k, x, y) + FastTripletScorer::nodeCost(7, k, inner, z);
        }
    }
};

const OneEachCosts& oneEachCosts() {
    static const OneEachCosts c;
    return c;
}

// The restriction to one leaf of a species with bit 1 and one with bit 4
// (a or b, and c) costs nothing on every topology.
bool cherriesAreFree() {
    for (int k = 0; k < 3; ++k)
        if (FastTripletScorer::nodeCost(5, k, 1, 4) != 0 || FastTripletScorer::nodeCost(6, k, 2, 4) != 0) return false;
    return true;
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
    return table().cost[present][m0][m1][topology];
}

FastTripletScorer::FastTripletScorer(const std::vector<LEAFADD::GeneTreeRooted*>& geneTrees,
                                     const std::vector<std::string>& species) {
    using Node = LEAFADD::GeneNodeRooted;
    const std::size_t n = species.size();
    bySpecies_.assign(n, {});
    selfTotal_.assign(n, 0);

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
        std::uint32_t rank = 0;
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
            }
            cur = node->child(1);
            d = depth + 1;
        }
        t.leafCount = rank;
        if (gapDepth_.size() - t.gapOffset + 1 != std::max<std::uint32_t>(rank, 1))
            fatalError("the triplet scorer needs binary gene trees");
        maxLeaves_ = std::max(maxLeaves_, rank);
        std::sort(touched.begin(), touched.end());
        t.firstEntry = static_cast<std::uint32_t>(entries_.size());
        t.entryCount = static_cast<std::uint32_t>(touched.size());
        const std::uint32_t treeIndex = static_cast<std::uint32_t>(trees_.size());
        for (std::uint32_t s : touched) {
            Entry e{s, static_cast<std::uint32_t>(ranksOf[s].size()), static_cast<std::uint32_t>(ranks_.size()), 0};
            ranks_.insert(ranks_.end(), ranksOf[s].begin(), ranksOf[s].end());
            adjDepth_.resize(ranks_.size(), 0);  // filled once the range-minimum structures exist
            bySpecies_[s].push_back({treeIndex, static_cast<std::uint32_t>(entries_.size())});
            entries_.push_back(e);
            ranksOf[s].clear();
        }
        touched.clear();
        trees_.push_back(t);
    }

    // Range-minimum structures over the gap depths (the array is complete now,
    // so the pointers into it stay valid).
    const std::uint32_t oneSpeciesNode = nodeCost(4, 0, 4, 4);
    for (GeneTree& t : trees_) {
        t.rmq = t.leafCount >= 2 ? rm_query_preprocess(gapDepth_.data() + t.gapOffset, t.leafCount - 1) : nullptr;
        t.firstMulti = static_cast<std::uint32_t>(multiEntries_.size());
        for (std::uint32_t i = t.firstEntry; i < t.firstEntry + t.entryCount; ++i) {
            Entry& e = entries_[i];
            for (std::uint32_t j = 0; j + 1 < e.count; ++j)
                adjDepth_[e.offset + j] = lcaDepth(t, ranks_[e.offset + j], ranks_[e.offset + j + 1]);
            e.selfCost = (e.count - 1) * oneSpeciesNode;
            selfTotal_[e.species] += e.selfCost;
            if (e.count >= 2) multiEntries_.push_back(i);
        }
        t.multiCount = static_cast<std::uint32_t>(multiEntries_.size()) - t.firstMulti;
    }

    fromAOffset_.assign(trees_.size(), none);
    acc_.assign(n, Costs{});
    oneEach_.assign(n, {});
    result_.assign(n, Costs{});
    stackMask_.assign(maxLeaves_ + 1, 0);
    stackDepth_.assign(maxLeaves_ + 1, 0);
    mergedRank_.assign(maxLeaves_ + 1, 0);
    mergedBit_.assign(maxLeaves_ + 1, 0);
    mergedDepth_.assign(maxLeaves_ + 1, 0);
}

FastTripletScorer::~FastTripletScorer() {
    for (GeneTree& t : trees_)
        if (t.rmq != nullptr) rm_free(t.rmq);
}

inline std::uint32_t FastTripletScorer::lcaDepth(const GeneTree& t, std::uint32_t x, std::uint32_t y) const {
    if (x > y) std::swap(x, y);
    const std::uint32_t* gaps = gapDepth_.data() + t.gapOffset;
    return gaps[rm_query(t.rmq, x, y - 1)];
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
        // Three-way merge by rank.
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
        StackCost eval(present, stackMask, stackDepth, 1u << s0);
        std::uint32_t prev = r0;
        for (std::uint32_t k = 1; k < leaves; ++k) {
            auto [s, r] = pick();
            eval.next(lcaDepth(t, prev, r), 1u << s);
            prev = r;
        }
        const Costs& c = eval.finish();
        for (int k = 0; k < 3; ++k) total[static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(k)];
    }
    return total;
}

// The depths of the LCAs of a's leaf with every leaf, in each gene tree
// holding exactly one leaf of a.
void FastTripletScorer::prepareFirst(int a) {
    if (first_ == a) return;
    if (first_ >= 0)
        for (const Occurrence& o : bySpecies_[static_cast<std::size_t>(first_)]) fromAOffset_[o.tree] = none;
    first_ = a;
    fromA_.clear();
    for (const Occurrence& o : bySpecies_[static_cast<std::size_t>(a)]) {
        const Entry& e = entries_[o.entry];
        if (e.count != 1) continue;
        const GeneTree& t = trees_[o.tree];
        const std::uint32_t offset = static_cast<std::uint32_t>(fromA_.size());
        fromAOffset_[o.tree] = offset;
        fromA_.resize(offset + t.leafCount, 0);
        const std::uint32_t* gaps = gapDepth_.data() + t.gapOffset;
        const std::uint32_t ra = ranks_[e.offset];
        std::uint32_t m = none;
        for (std::uint32_t r = ra + 1; r < t.leafCount; ++r) {
            m = std::min(m, gaps[r - 1]);
            fromA_[offset + r] = m;
        }
        m = none;
        for (std::uint32_t r = ra; r-- > 0;) {
            m = std::min(m, gaps[r]);
            fromA_[offset + r] = m;
        }
    }
}

// The leaves of a and b in rank order with their neighbour LCA depths.
void FastTripletScorer::mergePair(const GeneTree& t, const Entry* ea, const Entry* eb, const std::uint32_t* fromA,
                                  Merged& ab) const {
    const std::uint32_t na = ea != nullptr ? ea->count : 0, nb = eb != nullptr ? eb->count : 0;
    ab.size = na + nb;
    ab.present = (na != 0 ? 1u : 0u) | (nb != 0 ? 2u : 0u);
    std::uint32_t i = 0, j = 0, k = 0;
    int prevFrom = -1;  // 0: a, 1: b
    while (i < na || j < nb) {
        const bool takeA = j >= nb || (i < na && ranks_[ea->offset + i] < ranks_[eb->offset + j]);
        const std::uint32_t r = takeA ? ranks_[ea->offset + i] : ranks_[eb->offset + j];
        if (k != 0) {
            std::uint32_t d;
            if (takeA && prevFrom == 0)
                d = adjDepth_[ea->offset + i - 1];
            else if (!takeA && prevFrom == 1)
                d = adjDepth_[eb->offset + j - 1];
            else if (fromA != nullptr)  // a has a single leaf, one of the two
                d = fromA[takeA ? ab.rank[k - 1] : r];
            else
                d = lcaDepth(t, ab.rank[k - 1], r);
            ab.depth[k - 1] = d;
        }
        ab.rank[k] = r;
        ab.bit[k] = takeA ? 1u : 2u;
        ++k;
        if (takeA)
            ++i;
        else
            ++j;
        prevFrom = takeA ? 0 : 1;
    }
}

// The restriction of t to a, b and c: the (a, b) leaves merged with c's.
void FastTripletScorer::addThird(const GeneTree& t, const Merged& ab, const Entry& ec, const std::uint32_t* fromA,
                                 Costs& sums) {
    const std::uint32_t* rc = ranks_.data() + ec.offset;
    const std::uint32_t* dc = adjDepth_.data() + ec.offset;
    const std::uint32_t nab = ab.size, nc = ec.count;
    std::uint32_t i = 0, j = 0;
    // The first leaf.
    bool prevC = nab == 0 || rc[0] < ab.rank[0];
    std::uint32_t prevRank = prevC ? rc[j++] : ab.rank[i++];
    StackCost eval(ab.present | 4u, stackMask_, stackDepth_, prevC ? 4u : ab.bit[0]);
    bool prevIsA = !prevC && ab.bit[0] == 1u;
    while (i < nab || j < nc) {
        const bool takeC = i >= nab || (j < nc && rc[j] < ab.rank[i]);
        std::uint32_t d, r, bit;
        if (takeC) {
            r = rc[j];
            bit = 4u;
            if (prevC)
                d = dc[j - 1];
            else if (fromA != nullptr && prevIsA)
                d = fromA[r];
            else
                d = lcaDepth(t, prevRank, r);
            ++j;
        } else {
            r = ab.rank[i];
            bit = ab.bit[i];
            if (!prevC)
                d = ab.depth[i - 1];
            else if (fromA != nullptr && bit == 1u)
                d = fromA[prevRank];
            else
                d = lcaDepth(t, prevRank, r);
            ++i;
        }
        eval.next(d, bit);
        prevC = takeC;
        prevRank = r;
        prevIsA = !takeC && bit == 1u;
    }
    sums = eval.finish();
}

const std::vector<FastTripletScorer::Costs>& FastTripletScorer::scorePair(int a, int b) {
    const std::size_t n = bySpecies_.size();
    prepareFirst(a);
    for (std::size_t c = static_cast<std::size_t>(b) + 1; c < n; ++c) {
        acc_[c] = Costs{0, 0, 0};
        oneEach_[c] = {0, 0, 0};
    }
    static const bool freeCherries = cherriesAreFree();
    const std::uint32_t ub = static_cast<std::uint32_t>(b);
    std::uint32_t pairTotal = 0;
    Merged ab;
    ab.rank = mergedRank_.data();
    ab.bit = mergedBit_.data();
    ab.depth = mergedDepth_.data();

    const std::vector<Occurrence>& la = bySpecies_[static_cast<std::size_t>(a)];
    const std::vector<Occurrence>& lb = bySpecies_[static_cast<std::size_t>(b)];
    std::size_t ia = 0, ib = 0;
    while (ia < la.size() || ib < lb.size()) {
        const std::uint32_t tree = std::min(ia < la.size() ? la[ia].tree : none, ib < lb.size() ? lb[ib].tree : none);
        const Entry* ea = ia < la.size() && la[ia].tree == tree ? &entries_[la[ia++].entry] : nullptr;
        const Entry* eb = ib < lb.size() && lb[ib].tree == tree ? &entries_[lb[ib++].entry] : nullptr;
        const GeneTree& t = trees_[tree];
        const std::uint32_t* fromA = ea != nullptr && ea->count == 1 ? fromA_.data() + fromAOffset_[tree] : nullptr;

        mergePair(t, ea, eb, fromA, ab);
        std::uint32_t pairCost = 0;
        if (ab.size >= 2) {
            StackCost eval(ab.present, stackMask_, stackDepth_, ab.bit[0]);
            for (std::uint32_t k = 1; k < ab.size; ++k) eval.next(ab.depth[k - 1], ab.bit[k]);
            pairCost = eval.finish()[0];  // the same on every topology
        }
        pairTotal += pairCost;

        // The species c > b of this tree: first among all entries, and among
        // those with several leaves.
        const Entry* firstEntry = entries_.data() + t.firstEntry;
        const Entry* endEntry = firstEntry + t.entryCount;
        const Entry* from = std::upper_bound(firstEntry, endEntry, ub,
                                             [](std::uint32_t s, const Entry& e) { return s < e.species; });
        if (from == endEntry) continue;

        auto general = [&](const Entry& ec) {
            Costs sums;
            addThird(t, ab, ec, fromA, sums);
            Costs& acc = acc_[ec.species];
            const std::uint32_t minus = pairCost + ec.selfCost;
            acc[0] += sums[0] - minus;
            acc[1] += sums[1] - minus;
            acc[2] += sums[2] - minus;
        };

        const std::uint32_t na = ea != nullptr ? ea->count : 0, nb = eb != nullptr ? eb->count : 0;
        if (na == 1 && nb == 1) {
            const std::uint32_t dab = ab.depth[0];
            for (const Entry* e = from; e != endEntry; ++e) {
                if (e->count == 1) {
                    const std::uint32_t dac = fromA[ranks_[e->offset]];
                    const std::size_t g = dac > dab ? 1 : (dac < dab ? 0 : 2);
                    ++oneEach_[e->species][g];
                } else {
                    general(*e);
                }
            }
        } else if (na + nb == 1 && freeCherries) {
            const std::uint32_t* firstMulti = multiEntries_.data() + t.firstMulti;
            const std::uint32_t* endMulti = firstMulti + t.multiCount;
            const std::uint32_t* m = std::upper_bound(
                firstMulti, endMulti, ub, [this](std::uint32_t s, std::uint32_t i) { return s < entries_[i].species; });
            for (; m != endMulti; ++m) general(entries_[*m]);
        } else {
            for (const Entry* e = from; e != endEntry; ++e) general(*e);
        }
    }

    const OneEachCosts& one = oneEachCosts();
    for (std::size_t c = static_cast<std::size_t>(b) + 1; c < n; ++c) {
        const std::uint32_t base = pairTotal + selfTotal_[c];
        for (std::size_t k = 0; k < 3; ++k) {
            std::uint32_t v = base + acc_[c][k];
            for (std::size_t g = 0; g < 3; ++g) v += oneEach_[c][g] * one.byGene[g][k];
            result_[c][k] = v;
        }
    }
    return result_;
}

}  // namespace buildtree
