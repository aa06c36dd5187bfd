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
// minimum of gapDepth over [x, y - 1]: two look-ups in a sparse table of the
// minima over windows of 2^j gaps (a range-minimum structure for trees deeper
// than 16 bits), or one look-up in a table of the LCA depths of all leaf
// pairs of T, kept for the gene trees that fit a memory budget.  Merging the sorted ranks of the leaves of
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
// triple trees directly.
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
// (b,c) the cherry; one depth look-up decides it, and the costs of that gene
// topology come from a table (a matching topology costs 0, each other one 4).
//
// One species with a few leaves.  When x has k = 2..4 leaves and the other
// two species one each, y's single leaf joins x's restricted tree R inside
// one edge (found from its LCA depths with its neighbours among x's leaves),
// and so does z's; h depends only on the shape of R, the two edges and, on a
// shared edge, whether y and z form a cherry there or which lies lower.  h is
// tabulated per shape once, and each single leaf's edge per (tree, x) once,
// so such triples cost two look-ups.
//
// A single leaf beside any pair.  When b or c has one leaf z and a and the
// other one, y, any number, the restricted tree of a and y is built once per
// gene tree and a (a pair shape), with the costs of that tree with one more
// leaf above each of its nodes; each such z then costs the search for its
// edge (its LCA depths with two neighbours and a walk up) and one look-up.
// The other triples (a single leaf of a with several of b and c, or several
// leaves each) go through the merge and the stack.
#include "buildtree/LEAFADD/FastTriplets.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "core/Events.h"
#include "core/RangeMinimum.h"
#include "tree/Globals.h"
#include "tree/WorkerPool.h"

namespace buildtree {

namespace tripletcost {

using Costs = FastTripletScorer::Costs;

constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t noTable = std::numeric_limits<std::size_t>::max();

// The costs of the cost model in its whole units: a per duplication, b per
// loss.
struct Tables {
    // node[present][m0][m1][topology], see FastTripletScorer::nodeCost.
    std::uint32_t node[8][8][8][3] = {};
    // Per gene topology g (0: cherry (a,b), 1: cherry (a,c), 2: cherry (b,c))
    // the costs of the three species topologies for one leaf each.
    Costs oneEach[3] = {};
    std::uint32_t dupUnits, lossUnits;

    Tables(std::uint32_t a, std::uint32_t b) : dupUnits(a), lossUnits(b) {
        fillNodes();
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
                        const unsigned dup = core::isDuplication(t, u, v) ? 1u : 0u;
                        const auto loss = static_cast<unsigned>(core::nodeLosses(t, u, v, depth[t], depth[u], depth[v]));
                        node[present][m0][m1][topology] = dupUnits * dup + lossUnits * loss;
                    }
            }
        }
    }
};

// Cost of a gene tree restricted to one species with `count` leaves: every
// internal node is a duplication of that species.
std::uint32_t selfCost(const Tables& tables, std::uint32_t count) {
    return (count - 1) * tables.node[4][4][4][0];
}

void add(Costs& sum, const std::uint32_t* c) {
    sum[0] += c[0];
    sum[1] += c[1];
    sum[2] += c[2];
}

// Costs of a restricted tree whose leaves arrive left to right, each with
// the LCA depth to the previous leaf: the stack holds the internal nodes whose
// right side is still open (their left side's species set and depth), cur the
// species set of the open right side.
struct StackCost {
    const std::uint32_t (*tab)[8][3];
    std::uint32_t* mask;
    std::uint32_t* depth;
    std::uint32_t sp = 0;
    std::uint32_t cur = 0;
    Costs sum{0, 0, 0};

    StackCost(const Tables& tables, unsigned present, std::uint32_t* maskBuf, std::uint32_t* depthBuf,
              std::uint32_t firstBit)
        : tab(tables.node[present]), mask(maskBuf), depth(depthBuf), cur(firstBit) {}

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

// Species with at most this many leaves in a gene tree get the tables for
// the triples with two single-leaf species (the edge table grows with the
// square of the count).
constexpr std::uint32_t maxAttached = 4;

// A small rooted binary tree of species masks: the restricted tree of one
// species' leaves with single leaves of the other two attached.
struct SmallTree {
    static constexpr int capacity = 2 * maxAttached + 4;
    int size = 0;
    int root = -1;
    int child[capacity][2];
    int parent[capacity];
    unsigned mask[capacity];

    int leaf(unsigned m) {
        child[size][0] = child[size][1] = -1;
        parent[size] = -1;
        mask[size] = m;
        return size++;
    }
    int join(int u, int v) {
        child[size][0] = u;
        child[size][1] = v;
        parent[size] = -1;
        parent[u] = parent[v] = size;
        mask[size] = 0;
        return size++;
    }
    // A new node on the edge above e with x as its other child.
    int insertAbove(int e, int x) {
        const int p = parent[e];
        const int q = join(e, x);
        parent[q] = p;
        if (p < 0)
            root = q;
        else
            child[p][child[p][0] == e ? 0 : 1] = q;
        return q;
    }
    unsigned fill(int v) {
        if (child[v][0] < 0) return mask[v];
        return mask[v] = fill(child[v][0]) | fill(child[v][1]);
    }
    // Costs of the internal nodes under `present` on topology k.
    std::uint32_t cost(const Tables& tables, unsigned present, int k) {
        fill(root);
        std::uint32_t c = 0;
        for (int v = 0; v < size; ++v)
            if (child[v][0] >= 0) c += tables.node[present][mask[child[v][0]]][mask[child[v][1]]][k];
        return c;
    }
};

// The restricted tree of k leaves 0..k-1 from the depths of the k - 1 LCAs
// of neighbours: the Cartesian tree, internal node k - 1 + i for gap i
// (1-based), so that a node's number depends only on its gap, and the
// shape only on the order of the gap depths.  depth[v] is the gap depth of
// an internal node, none for a leaf.
void buildRestricted(SmallTree& r, std::uint32_t* depth, const std::uint32_t* gaps, std::uint32_t k) {
    r = SmallTree{};
    for (std::uint32_t i = 0; i < k; ++i) {
        r.leaf(1u);
        depth[i] = none;
    }
    int stack[maxAttached];
    int sp = 0;
    int cur = 0;
    auto close = [&](int v, int right) {
        r.child[v][1] = right;
        r.parent[right] = v;
    };
    for (std::uint32_t i = 1; i < k; ++i) {
        const std::uint32_t d = gaps[i - 1];
        while (sp != 0 && depth[stack[sp - 1]] > d) {
            const int top = stack[--sp];
            close(top, cur);
            cur = top;
        }
        const int v = r.size++;
        r.child[v][0] = cur;
        r.parent[v] = -1;
        r.parent[cur] = v;
        r.mask[v] = 0;
        depth[v] = d;
        stack[sp++] = v;
        cur = static_cast<int>(i);
    }
    while (sp != 0) {
        const int top = stack[--sp];
        close(top, cur);
        cur = top;
    }
    r.root = cur;
}

// The order of the gap depths of k leaves: one bit per pair of gaps i < j,
// set when gap i is the shallower.
std::uint32_t shapeKey(const std::uint32_t* gaps, std::uint32_t k) {
    std::uint32_t key = 0, bit = 0;
    for (std::uint32_t i = 0; i + 1 < k; ++i)
        for (std::uint32_t j = i + 1; j + 1 < k; ++j, ++bit)
            if (gaps[i] < gaps[j]) key |= 1u << bit;
    return key;
}

// The tables of h for one species x with k leaves and two single leaves y, z
// attached to its restricted tree R (node v of R names the edge above it),
// per shape of R: by x's place in the triple (role 0, 1, 2 for a, b, c; y
// then takes the smaller of the two other places), by the pair of edges
// (e1 * E + e2 for different edges, E = 2k - 1; E * E + 3 e + r for both on
// edge e, r = 0 when y and z form a cherry there, 1 when y attaches below z,
// 2 when above), by topology.  h = f_xyz - f_x - g_xy - g_xz, the other terms
// of the triple correction being 0.
struct AttachTables {
    const Tables& tables;
    std::vector<std::int32_t> data;
    std::uint32_t offset[maxAttached + 1][64];  // by k and shape key; none for orders no tree has

    explicit AttachTables(const Tables& costs) : tables(costs) {
        for (auto& row : offset)
            for (std::uint32_t& o : row) o = none;
        for (std::uint32_t k = 2; k <= maxAttached; ++k) {
            // Every order of the gap depths, ties included, from depths 1..k-1.
            const std::uint32_t gapCount = k - 1;
            std::uint32_t total = 1;
            for (std::uint32_t i = 0; i < gapCount; ++i) total *= gapCount;
            for (std::uint32_t code = 0; code < total; ++code) {
                std::uint32_t gaps[maxAttached];
                for (std::uint32_t i = 0, c = code; i < gapCount; ++i, c /= gapCount) gaps[i] = 1 + c % gapCount;
                const std::uint32_t key = shapeKey(gaps, k);
                if (offset[k][key] != none || !valid(gaps, gapCount)) continue;
                offset[k][key] = static_cast<std::uint32_t>(data.size());
                fill(gaps, k);
            }
        }
    }

    // Neighbour LCAs at equal depth need a shallower one between them.
    static bool valid(const std::uint32_t* gaps, std::uint32_t n) {
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i + 1; j < n; ++j)
                if (gaps[i] == gaps[j] && *std::min_element(gaps + i, gaps + j) >= gaps[i]) return false;
        return true;
    }

    void fill(const std::uint32_t* gaps, std::uint32_t k) {
        SmallTree r;
        std::uint32_t depth[2 * maxAttached];
        buildRestricted(r, depth, gaps, k);
        const int edges = static_cast<int>(2 * k - 1);
        const int combos = edges * edges + 3 * edges;
        const std::size_t base = data.size();
        data.resize(base + static_cast<std::size_t>(3 * combos * 3), 0);
        const std::uint32_t fx = selfCost(tables, k);
        for (int role = 0; role < 3; ++role) {
            const unsigned xb = 1u << role, yb = role == 0 ? 2u : 1u, zb = role == 2 ? 2u : 4u;
            SmallTree plain = r;
            for (std::uint32_t v = 0; v < k; ++v) plain.mask[v] = xb;
            // g of x and one leaf attached on edge e.
            std::uint32_t gy[2 * maxAttached], gz[2 * maxAttached];
            for (int e = 0; e < edges; ++e) {
                SmallTree w = plain;
                w.insertAbove(e, w.leaf(yb));
                gy[e] = w.cost(tables, xb | yb, 0) - fx;
                w = plain;
                w.insertAbove(e, w.leaf(zb));
                gz[e] = w.cost(tables, xb | zb, 0) - fx;
            }
            for (int combo = 0; combo < combos; ++combo) {
                int e1, e2, rel = -1;
                if (combo < edges * edges) {
                    e1 = combo / edges;
                    e2 = combo % edges;
                    if (e1 == e2) continue;
                } else {
                    e1 = e2 = (combo - edges * edges) / 3;
                    rel = (combo - edges * edges) % 3;
                }
                SmallTree w = plain;
                const int y = w.leaf(yb), z = w.leaf(zb);
                if (rel < 0) {
                    w.insertAbove(e1, y);
                    w.insertAbove(e2, z);
                } else if (rel == 0) {
                    w.insertAbove(e1, w.join(y, z));
                } else if (rel == 1) {
                    w.insertAbove(w.insertAbove(e1, y), z);
                } else {
                    w.insertAbove(w.insertAbove(e1, z), y);
                }
                const std::uint32_t rest = fx + gy[e1] + gz[e2];
                for (int topology = 0; topology < 3; ++topology) {
                    const std::uint32_t h = w.cost(tables, 7u, topology) - rest;
                    data[base + static_cast<std::size_t>((role * combos + combo) * 3 + topology)] =
                        static_cast<std::int32_t>(h);
                }
            }
        }
    }
};

}  // namespace tripletcost

using namespace tripletcost;

// The tables of one cost model.
struct FastTripletScorer::CostTables {
    Tables nodes;
    AttachTables attach;
    CostTables(std::uint32_t a, std::uint32_t b) : nodes(a, b), attach(nodes) {}
};

struct FastTripletScorer::Merged {
    std::uint32_t size = 0;
    std::uint32_t present = 0;
    std::uint32_t* rank = nullptr;
    std::uint32_t* bit = nullptr;
    std::uint32_t* depth = nullptr;  // depth[i]: LCA depth of leaves i and i + 1
};

std::uint32_t FastTripletScorer::nodeCost(unsigned present, int topology, unsigned m0, unsigned m1,
                                          const core::CostModel& model) {
    if (present > 7 || m0 > 7 || m1 > 7 || topology < 0 || topology > 2) return 0;
    const Tables tables(model.dupUnits, model.lossUnits);
    return tables.node[present][m0][m1][topology];
}

FastTripletScorer::FastTripletScorer(const std::vector<LEAFADD::GeneTreeRooted*>& geneTrees,
                                     const std::vector<std::string>& species, const core::CostModel& model,
                                     std::size_t depthTableBytes, WorkerPool* pool)
    : costTables_(std::make_unique<CostTables>(model.dupUnits, model.lossUnits)), depthTableBytes_(depthTableBytes) {
    const Tables& tables = costTables_->nodes;
    using Node = LEAFADD::GeneNodeRooted;
    const std::size_t n = species.size();
    bySpecies_.assign(n, {});
    self_.assign(n, 0);
    const std::size_t count = geneTrees.size();
    // Work per gene tree, on the pool's workers when there is one.
    auto perTree = [&](const auto& job) { forEachOn(pool, count, [&](std::size_t i, int) { job(i); }); };

    // The species of a leaf by its interned name (leaves of other names have
    // none), read only while the trees are walked.
    std::unordered_map<const std::string*, std::uint32_t> byKey;
    for (std::size_t i = 0; i < n; ++i) {
        const auto it = NodeID::namelist.find(species[i]);
        if (it != NodeID::namelist.end()) byKey.emplace(&it->first, static_cast<std::uint32_t>(i));
    }

    // Each tree on its own: in-order walk, leaves get consecutive ranks,
    // each internal node the gap between the last leaf of its left side and
    // the first of its right; its species in ascending order with their
    // ranks.
    struct Walked {
        std::vector<std::uint32_t> gaps;
        std::vector<std::uint32_t> speciesOrder;  // ascending
        std::vector<std::uint32_t> counts;        // leaves per species of speciesOrder
        std::vector<std::uint32_t> ranks;         // by species, ascending ranks within each
        std::uint32_t leafCount = 0, maxDepth = 0;
    };
    std::vector<Walked> walked(count);
    perTree([&](std::size_t i) {
        Walked& w = walked[i];
        std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;  // (species, rank)
        std::vector<std::pair<Node*, std::uint32_t>> stack;
        std::uint32_t rank = 0;
        Node* cur = geneTrees[i]->root;
        std::uint32_t d = 0;
        while (cur != nullptr || !stack.empty()) {
            while (cur != nullptr) {
                stack.emplace_back(cur, d);
                cur = cur->child(0);
                ++d;
            }
            auto [node, depth] = stack.back();
            stack.pop_back();
            if (node->isLeaf()) {
                const auto found = byKey.find(static_cast<LEAFADD::NamedGeneNodeRooted*>(node)->nameKey());
                if (found != byKey.end()) leaves.emplace_back(found->second, rank);
                ++rank;
            } else if (node->child(0) != nullptr && node->child(1) != nullptr) {
                w.gaps.push_back(depth);
                w.maxDepth = std::max(w.maxDepth, depth);
            }
            cur = node->child(1);
            d = depth + 1;
        }
        w.leafCount = rank;
        std::sort(leaves.begin(), leaves.end());
        w.ranks.reserve(leaves.size());
        for (std::size_t k = 0; k < leaves.size(); ++k) {
            if (k == 0 || leaves[k].first != leaves[k - 1].first) {
                w.speciesOrder.push_back(leaves[k].first);
                w.counts.push_back(0);
            }
            ++w.counts.back();
            w.ranks.push_back(leaves[k].second);
        }
    });

    // The trees joined in order.
    trees_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Walked& w = walked[i];
        if (w.gaps.size() + 1 != std::max<std::uint32_t>(w.leafCount, 1))
            fatalError("the triplet scorer needs binary gene trees");
        GeneTree t{};
        t.gapOffset = static_cast<std::uint32_t>(gapDepth_.size());
        gapDepth_.insert(gapDepth_.end(), w.gaps.begin(), w.gaps.end());
        t.leafCount = w.leafCount;
        t.maxDepth = w.maxDepth;
        t.wideDepths = w.maxDepth > 255;
        maxLeaves_ = std::max(maxLeaves_, w.leafCount);
        t.firstEntry = static_cast<std::uint32_t>(entries_.size());
        t.entryCount = static_cast<std::uint32_t>(w.speciesOrder.size());
        const auto treeIndex = static_cast<std::uint32_t>(trees_.size());
        std::size_t from = 0;
        for (std::size_t k = 0; k < w.speciesOrder.size(); ++k) {
            const std::uint32_t s = w.speciesOrder[k];
            const std::uint32_t c = w.counts[k];
            Entry e{s, c, static_cast<std::uint32_t>(ranks_.size()), w.ranks[from],
                    static_cast<std::uint32_t>(entries_.size()) - t.firstEntry, none, none};
            ranks_.insert(ranks_.end(), w.ranks.begin() + static_cast<std::ptrdiff_t>(from),
                          w.ranks.begin() + static_cast<std::ptrdiff_t>(from + c));
            from += c;
            bySpecies_[s].push_back({treeIndex, static_cast<std::uint32_t>(entries_.size())});
            self_[s] += selfCost(tables, e.count);
            entries_.push_back(e);
        }
        trees_.push_back(t);
        w = Walked();
    }

    // Sparse tables of the gap depths, L log L entries of 16 bits per tree
    // of L leaves (two look-ups a query, a few kilobytes a tree), placed in
    // tree order and filled on their own; trees deeper than 16 bits get
    // range-minimum structures (gapDepth_ is complete now, so pointers into
    // it stay valid).
    std::size_t sparseCells = 0;
    for (GeneTree& t : trees_) {
        t.depthOffset = noTable;
        t.sparseOffset = noTable;
        t.rmq = nullptr;
        if (t.leafCount < 2) continue;
        const std::uint32_t gaps = t.leafCount - 1;
        if (t.maxDepth > 65535) {
            rmqs_.push_back(rm_query_preprocess(gapDepth_.data() + t.gapOffset, gaps));
            t.rmq = rmqs_.back().get();
            continue;
        }
        t.sparseOffset = sparseCells;
        sparseCells += std::size_t{32u - static_cast<std::uint32_t>(__builtin_clz(gaps))} * gaps;
    }
    sparse16_.assign(sparseCells, 0);
    perTree([&](std::size_t i) {
        const GeneTree& t = trees_[i];
        if (t.sparseOffset == noTable) return;
        const std::uint32_t gaps = t.leafCount - 1;
        const std::uint32_t* depth = gapDepth_.data() + t.gapOffset;
        const std::uint32_t levels = 32u - static_cast<std::uint32_t>(__builtin_clz(gaps));
        std::uint16_t* level = sparse16_.data() + t.sparseOffset;
        for (std::uint32_t k = 0; k < gaps; ++k) level[k] = static_cast<std::uint16_t>(depth[k]);
        for (std::uint32_t j = 1; j < levels; ++j, level += gaps) {
            const std::uint32_t half = 1u << (j - 1);
            for (std::uint32_t k = 0; k + 2 * half <= gaps; ++k) level[gaps + k] = std::min(level[k], level[k + half]);
        }
    });
}

FastTripletScorer::Scratch& FastTripletScorer::scratch(std::size_t k) {
    while (scratch_.size() <= k) {
        Scratch w;
        const std::size_t leaves = std::size_t{maxLeaves_} + 1;
        w.stackMask.assign(leaves, 0);
        w.stackDepth.assign(leaves, 0);
        w.mergedRank.assign(leaves, 0);
        w.mergedBit.assign(leaves, 0);
        w.mergedDepth.assign(leaves, 0);
        w.pairRank.assign(leaves, 0);
        w.pairBit.assign(leaves, 0);
        w.pairDepth.assign(leaves, 0);
        w.rowA.assign(leaves, 0);
        w.shapeOf.assign(self_.size(), none);
        scratch_.push_back(std::move(w));
    }
    Scratch& w = scratch_[k];
    if (prepared_ && w.result.empty()) {
        const std::size_t n = self_.size();
        w.result.assign(n * n, Costs{});
    }
    return w;
}

// What only the pass over all triples needs: the LCA depth tables, g and the
// attachments per gene tree, the sums S and G, the accumulators.
void FastTripletScorer::prepareAllTriples(WorkerPool* pool, int workers) {
    if (prepared_) return;
    prepared_ = true;
    const std::size_t n = self_.size();

    // LCA depths of all leaf pairs while the budget lasts; the other trees
    // keep answering by range-minimum queries.  The places in tree order,
    // then every tree's table filled on its own.
    std::size_t tableBytes = 0;
    std::size_t cells8 = 0, cells16 = 0;
    for (GeneTree& t : trees_) {
        const std::size_t cells = std::size_t{t.leafCount} * t.leafCount;
        const std::size_t bytes = cells * (t.wideDepths ? 2 : 1);
        if (t.leafCount < 2 || t.maxDepth > 65535 || tableBytes + bytes > depthTableBytes_) continue;
        tableBytes += bytes;
        std::size_t& used = t.wideDepths ? cells16 : cells8;
        t.depthOffset = used;
        used += cells;
    }
    depths8_.assign(cells8, 0);
    depths16_.assign(cells16, 0);
    auto fillDepths = [this](const GeneTree& t) {
        if (t.depthOffset == noTable) return;
        const std::uint32_t* gaps = gapDepth_.data() + t.gapOffset;
        const std::size_t offset = t.depthOffset;
        for (std::uint32_t x = 0; x < t.leafCount; ++x) {
            std::uint32_t m = none;
            for (std::uint32_t y = x + 1; y < t.leafCount; ++y) {
                m = std::min(m, gaps[y - 1]);
                const std::size_t xy = offset + std::size_t{x} * t.leafCount + y;
                const std::size_t yx = offset + std::size_t{y} * t.leafCount + x;
                if (t.wideDepths)
                    depths16_[xy] = depths16_[yx] = static_cast<std::uint16_t>(m);
                else
                    depths8_[xy] = depths8_[yx] = static_cast<std::uint8_t>(m);
            }
        }
    };

    // g of the pairs with a species of several leaves, per gene tree, and
    // their sums (exact in unsigned arithmetic, so in any order).  The rows
    // in tree order, then every tree's rows and attachments on their own.
    pairTotal_.assign(n * n, 0);
    std::size_t rows = 0;
    for (const GeneTree& t : trees_) {
        Entry* first = entries_.data() + t.firstEntry;
        for (std::uint32_t i = 0; i < t.entryCount; ++i)
            if (first[i].count >= 2) {
                first[i].pairRow = static_cast<std::uint32_t>(rows);
                rows += t.entryCount;
            }
    }
    pairExtra_.assign(rows, 0);
    attach_.assign(rows, 0);
    auto pairsOf = [this, n](const GeneTree& t, Scratch& w) {
        Merged xy;
        xy.rank = w.mergedRank.data();
        xy.bit = w.mergedBit.data();
        xy.depth = w.mergedDepth.data();
        Entry* first = entries_.data() + t.firstEntry;
        for (std::uint32_t i = 0; i < t.entryCount; ++i) {
            const Entry& x = first[i];
            if (x.count < 2) continue;
            for (std::uint32_t j = 0; j < t.entryCount; ++j) {
                const Entry& y = first[j];
                if (j == i || (y.count >= 2 && j < i)) continue;  // the latter done from y's row
                mergePair(t, x, &y, xy);
                const std::uint32_t g = pairCost(xy, w) - selfCost(costTables_->nodes, x.count) -
                                        selfCost(costTables_->nodes, y.count);
                pairExtra_[x.pairRow + j] = g;
                if (y.pairRow != none) pairExtra_[y.pairRow + i] = g;
                std::atomic_ref<std::uint32_t>(pairTotal_[x.species * n + y.species])
                    .fetch_add(g, std::memory_order_relaxed);
                std::atomic_ref<std::uint32_t>(pairTotal_[y.species * n + x.species])
                    .fetch_add(g, std::memory_order_relaxed);
            }
        }
        for (std::uint32_t i = 0; i < t.entryCount; ++i)
            if (first[i].count >= 2 && first[i].count <= maxAttached) prepareAttachments(t, first[i]);
    };

    // A tree's pairs read its own depth table alone: each tree's table and
    // then its pairs, in one pass.
    for (int k = 0; k < workers; ++k) scratch(static_cast<std::size_t>(k));
    const std::size_t count = trees_.size();
    if (pool == nullptr || workers < 2) {
        for (const GeneTree& t : trees_) {
            fillDepths(t);
            pairsOf(t, scratch_[0]);
        }
    } else {
        // Blocks of trees taken by whichever worker is free.
        constexpr std::size_t block = 16;
        std::atomic<std::size_t> next{0};
        onWorkers(*pool, workers, [&](int w) {
            Scratch& mine = scratch_[static_cast<std::size_t>(w)];
            for (std::size_t from = next.fetch_add(block); from < count; from = next.fetch_add(block))
                for (std::size_t i = from; i < std::min(count, from + block); ++i) {
                    fillDepths(trees_[i]);
                    pairsOf(trees_[i], mine);
                }
        });
    }

    attachData_ = costTables_->attach.data.data();
}

FastTripletScorer::~FastTripletScorer() = default;

inline std::uint32_t FastTripletScorer::lcaDepth(const GeneTree& t, std::uint32_t x, std::uint32_t y) const {
    if (t.depthOffset != noTable) {
        const std::size_t at = t.depthOffset + std::size_t{x} * t.leafCount + y;
        return t.wideDepths ? depths16_[at] : depths8_[at];
    }
    if (x > y) std::swap(x, y);
    if (t.sparseOffset != noTable) {
        // The gaps x .. y - 1 as two overlapping windows of 2^j gaps.
        const std::uint32_t j = 31u - static_cast<std::uint32_t>(__builtin_clz(y - x));
        const std::uint16_t* level = sparse16_.data() + t.sparseOffset + std::size_t{j} * (t.leafCount - 1);
        return std::min(level[x], level[y - (1u << j)]);
    }
    return gapDepth_[t.gapOffset + rm_query(t.rmq, x, y - 1)];
}

// g_xy of the gene tree of the two entries.
inline std::uint32_t FastTripletScorer::pairExtra(const Entry& x, const Entry& y) const {
    if (x.pairRow != none) return pairExtra_[x.pairRow + y.index];
    if (y.pairRow != none) return pairExtra_[y.pairRow + x.index];
    return 0;
}

void FastTripletScorer::prepareAttachments(const GeneTree& t, Entry& x) {
    const std::uint32_t k = x.count;
    const std::uint32_t* rx = ranks_.data() + x.offset;
    std::uint32_t gaps[maxAttached];
    for (std::uint32_t i = 1; i < k; ++i) gaps[i - 1] = lcaDepth(t, rx[i - 1], rx[i]);
    const std::uint32_t table = costTables_->attach.offset[k][shapeKey(gaps, k)];
    if (table == none) return;
    SmallTree r;
    std::uint32_t depth[2 * maxAttached];
    buildRestricted(r, depth, gaps, k);

    const Entry* first = entries_.data() + t.firstEntry;
    for (std::uint32_t j = 0; j < t.entryCount; ++j) {
        if (first[j].count != 1) continue;
        const std::uint32_t ry = first[j].firstRank;
        std::uint32_t d;
        const std::uint32_t u = attachedAbove(t, rx, k, ry, [&](std::uint32_t v) { return r.parent[v]; }, depth, d);
        if (d >= 1u << 24) return;  // no room beside the edge; the triples take the general way
        attach_[x.pairRow + j] = u | d << 8;
    }
    x.tripleRow = table;
}

// The leaf's deeper LCA with its neighbours among the tree's leaves (the
// depth of the attachment, into d) lies on the path up from that neighbour,
// inside the edge whose upper end is shallower.
template <class ParentOf>
inline std::uint32_t FastTripletScorer::attachedAbove(const GeneTree& t, const std::uint32_t* ranks, std::uint32_t k,
                                                      std::uint32_t r, ParentOf parentOf, const std::uint32_t* depth,
                                                      std::uint32_t& d) const {
    const std::uint32_t p = static_cast<std::uint32_t>(std::lower_bound(ranks, ranks + k, r) - ranks);
    const std::uint32_t dl = p > 0 ? lcaDepth(t, ranks[p - 1], r) : 0;
    const std::uint32_t dr = p < k ? lcaDepth(t, r, ranks[p]) : 0;
    const bool left = p == k || (p > 0 && dl > dr);
    d = left ? dl : dr;
    std::uint32_t u = left ? p - 1 : p;
    for (auto v = parentOf(u); v >= 0 && depth[v] > d; v = parentOf(u)) u = static_cast<std::uint32_t>(v);
    return u;
}

FastTripletScorer::PairShape& FastTripletScorer::pairShape(const GeneTree& t, const Entry& ea, const Entry& ey,
                                                           Scratch& w) const {
    std::uint32_t& slot = w.shapeOf[ey.index];
    if (slot != none) return w.shapes[slot];
    slot = static_cast<std::uint32_t>(w.shapes.size());
    Merged ay;
    ay.rank = w.pairRank.data();
    ay.bit = w.pairBit.data();
    ay.depth = w.pairDepth.data();
    mergePair(t, ea, &ey, ay);
    const std::uint32_t m = ay.size, nodes = 2 * m - 1;
    PairShape s{m, static_cast<std::uint32_t>(w.arena.size()), pairCost(ay, w), {none, none}};
    w.arena.resize(w.arena.size() + m + 4 * std::size_t{nodes});
    std::uint32_t* ranks = w.arena.data() + s.ranks;
    std::uint32_t *parent = ranks + m, *sibling = parent + nodes, *depth = sibling + nodes, *mask = depth + nodes;
    // The Cartesian tree of the neighbour LCA depths, as in StackCost: the
    // stack holds the internal nodes whose right side is still open.
    std::uint32_t* stack = w.stackDepth.data();
    std::uint32_t sp = 0, cur = 0;
    auto join = [&](std::uint32_t v, std::uint32_t left, std::uint32_t right) {
        parent[left] = parent[right] = v;
        sibling[left] = right;
        sibling[right] = left;
        mask[v] = mask[left] | mask[right];
    };
    std::uint32_t* leftOf = w.stackMask.data();  // left side of each open node
    for (std::uint32_t i = 0; i < m; ++i) {
        ranks[i] = ay.rank[i];
        mask[i] = ay.bit[i];
        depth[i] = none;
        parent[i] = none;
    }
    for (std::uint32_t i = 1; i < m; ++i) {
        const std::uint32_t d = ay.depth[i - 1];
        while (sp != 0 && depth[stack[sp - 1]] > d) {
            const std::uint32_t top = stack[--sp];
            join(top, leftOf[sp], cur);
            cur = top;
        }
        const std::uint32_t v = m + i - 1;
        depth[v] = d;
        parent[v] = none;
        leftOf[sp] = cur;
        stack[sp++] = v;
        cur = i;
    }
    while (sp != 0) {
        const std::uint32_t top = stack[--sp];
        join(top, leftOf[sp], cur);
        cur = top;
    }
    w.shapes.push_back(s);
    return w.shapes.back();
}

const std::uint32_t* FastTripletScorer::attachToPair(const GeneTree& t, PairShape& s, bool zAfterY, std::uint32_t r,
                                                     Scratch& w) const {
    const std::uint32_t m = s.size, nodes = 2 * m - 1;
    std::uint32_t& table = s.attached[zAfterY ? 1 : 0];
    if (table == none) {
        // z after y: a, y, z are bits 1, 2, 4 as merged; z between: y is 4.
        const std::uint32_t zb = zAfterY ? 4u : 2u;
        auto place = [zAfterY](std::uint32_t mask) { return zAfterY ? mask : (mask & 1u) | (mask & 2u) << 1; };
        table = static_cast<std::uint32_t>(w.arena.size());
        w.arena.resize(w.arena.size() + 3 * std::size_t{nodes});
        const std::uint32_t* parent = w.arena.data() + s.ranks + m;
        const std::uint32_t *sibling = parent + nodes, *mask = sibling + 2 * std::size_t{nodes};
        const std::uint32_t(*node)[8][3] = costTables_->nodes.node[7];
        // The tree without z, on each topology (all three species present).
        Costs base{0, 0, 0};
        for (std::uint32_t u = 0; u < nodes; ++u)
            if (parent[u] != none && u < sibling[u]) add(base, node[place(mask[u])][place(mask[sibling[u]])]);
        std::uint32_t* out = w.arena.data() + table;
        for (std::uint32_t e = 0; e < nodes; ++e) {
            // z joins e below a new node; the nodes above gain z's species.
            Costs c = base;
            add(c, node[place(mask[e])][zb]);
            for (std::uint32_t u = e; parent[u] != none; u = parent[u]) {
                const std::uint32_t mu = place(mask[u]), ms = place(mask[sibling[u]]);
                for (std::size_t k = 0; k < 3; ++k) c[k] += node[mu | zb][ms][k] - node[mu][ms][k];
            }
            for (std::size_t k = 0; k < 3; ++k) out[3 * e + k] = c[k] - s.cost;
        }
    }
    const std::uint32_t* ranks = w.arena.data() + s.ranks;
    const std::uint32_t* parent = ranks + m;
    const std::uint32_t* depth = parent + 2 * std::size_t{nodes};
    std::uint32_t d;
    const std::uint32_t e = attachedAbove(
        t, ranks, m, r, [parent](std::uint32_t v) { return parent[v] == none ? -1 : static_cast<int>(parent[v]); },
        depth, d);
    return w.arena.data() + table + 3 * e;
}

// h of the triple of x (several leaves, in the given role) with the single
// leaves of y and z (y the earlier of the two in the triple).
inline const std::int32_t* FastTripletScorer::oneMultiple(const GeneTree& t, const Entry& x, int role, const Entry& y,
                                                       const Entry& z) const {
    const std::uint32_t ay = attach_[x.pairRow + y.index], az = attach_[x.pairRow + z.index];
    const std::uint32_t edges = 2 * x.count - 1, e1 = ay & 255u, e2 = az & 255u;
    std::uint32_t combo;
    if (e1 != e2) {
        combo = e1 * edges + e2;
    } else {
        const std::uint32_t d1 = ay >> 8, d2 = az >> 8;
        const std::uint32_t rel = lcaDepth(t, y.firstRank, z.firstRank) > d1 ? 0 : (d1 > d2 ? 1 : 2);
        combo = edges * edges + e1 * 3 + rel;
    }
    const std::uint32_t combos = edges * edges + 3 * edges;
    return attachData_ + x.tripleRow + (static_cast<std::uint32_t>(role) * combos + combo) * 3;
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
        StackCost eval(costTables_->nodes, present, stackMask.data(), stackDepth.data(), 1u << s0);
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
std::uint32_t FastTripletScorer::pairCost(const Merged& ab, Scratch& w) const {
    if (ab.size < 2) return 0;
    StackCost eval(costTables_->nodes, ab.present, w.stackMask.data(), w.stackDepth.data(), ab.bit[0]);
    for (std::uint32_t k = 1; k < ab.size; ++k) eval.next(ab.depth[k - 1], ab.bit[k]);
    return eval.finish()[0];
}

// The cost of t restricted to a, b and c: the (a, b) leaves merged with c's.
void FastTripletScorer::tripleCost(const GeneTree& t, const Merged& ab, const Entry& ec, Costs& sums,
                                   Scratch& w) const {
    const std::uint32_t* rc = ranks_.data() + ec.offset;
    const std::uint32_t nab = ab.size, nc = ec.count;
    const unsigned present = ab.present | 4u;
    std::uint32_t i = 0, j = 0;
    const bool firstC = nab == 0 || rc[0] < ab.rank[0];
    if (nc == 1 && nab != 0) {
        // One leaf of c, after the first p leaves of ab: the gaps between a
        // and b leaves are ab's own, only the two beside c are looked up.
        const std::uint32_t r = rc[0];
        const auto p = static_cast<std::uint32_t>(std::lower_bound(ab.rank, ab.rank + nab, r) - ab.rank);
        StackCost eval(costTables_->nodes, present, w.stackMask.data(), w.stackDepth.data(), p == 0 ? 4u : ab.bit[0]);
        for (std::uint32_t k = 1; k < p; ++k) eval.next(ab.depth[k - 1], ab.bit[k]);
        if (p > 0) eval.next(lcaDepth(t, ab.rank[p - 1], r), 4u);
        if (p < nab) eval.next(lcaDepth(t, r, ab.rank[p]), ab.bit[p]);
        for (std::uint32_t k = p + 1; k < nab; ++k) eval.next(ab.depth[k - 1], ab.bit[k]);
        sums = eval.finish();
        return;
    }
    std::uint32_t prevRank = firstC ? rc[j++] : ab.rank[i++];
    StackCost eval(costTables_->nodes, present, w.stackMask.data(), w.stackDepth.data(), firstC ? 4u : ab.bit[0]);
    while (i < nab || j < nc) {
        const bool takeC = i >= nab || (j < nc && rc[j] < ab.rank[i]);
        const std::uint32_t r = takeC ? rc[j++] : ab.rank[i++];
        eval.next(lcaDepth(t, prevRank, r), takeC ? 4u : ab.bit[i - 1]);
        prevRank = r;
    }
    sums = eval.finish();
}

const std::vector<FastTripletScorer::Costs>& FastTripletScorer::scoreFirst(int a) {
    prepareAllTriples(nullptr, 1);
    Scratch& w = scratch(0);
    scoreFirstInto(a, w);
    return w.result;
}

int FastTripletScorer::prepareWorkers(WorkerPool* pool) {
    const std::size_t n = self_.size();
    // The workers' tables of n x n costs within 512 MiB.
    const std::size_t perWorker = n * n * sizeof(Costs);
    const int room = static_cast<int>(std::max<std::size_t>(1, (std::size_t{512} << 20) / std::max<std::size_t>(perWorker, 1)));
    const int count = std::min({pool != nullptr ? pool->size() : 1, room, std::max(1, static_cast<int>(n) - 2)});
    prepareAllTriples(pool, count);
    for (int k = 0; k < count; ++k) scratch(static_cast<std::size_t>(k));
    return count;
}

void FastTripletScorer::onWorkers(WorkerPool& pool, int workers, const std::function<void(int)>& job) {
    pool.onEveryWorker([&](int w) {
        if (w < workers) job(w);
    });
}

void FastTripletScorer::scoreFirstInto(int a, Scratch& w) const {
    const std::size_t n = self_.size();
    const std::size_t ua = static_cast<std::size_t>(a);
    // The triple corrections, summed where the costs end up (one table of
    // n^2 costs a worker keeps the memory traffic of a pass small).
    std::vector<Costs>& corrections = w.result;
    const Tables& tab = costTables_->nodes;
    for (std::size_t b = ua + 1; b < n; ++b)
        for (std::size_t c = b + 1; c < n; ++c) corrections[b * n + c] = Costs{0, 0, 0};
    Merged ab;
    ab.rank = w.mergedRank.data();
    ab.bit = w.mergedBit.data();
    ab.depth = w.mergedDepth.data();

    auto addH = [](Costs& acc, const std::int32_t* h) {
        for (std::size_t k = 0; k < 3; ++k) acc[k] += static_cast<std::uint32_t>(static_cast<std::int32_t>(h[k]));
    };
    for (const Occurrence& o : bySpecies_[ua]) {
        const GeneTree& t = trees_[o.tree];
        const Entry& ea = entries_[o.entry];
        // The species above a in this tree follow a's entry.
        const Entry* end = entries_.data() + t.firstEntry + t.entryCount;
        for (std::uint32_t i = ea.index + 1; i < t.entryCount; ++i) w.shapeOf[i] = none;
        w.shapes.clear();
        w.arena.clear();
        bool rowMade = false;  // w.rowA holds a's row of this gene tree
        for (const Entry* eb = &ea + 1; eb < end; ++eb) {
            const std::size_t row = std::size_t{eb->species} * n;
            // A triple with a single leaf z of b or c, through the pair
            // shape of a with the other one, y.
            auto viaPair = [&](const Entry& ey, const Entry& ez, bool zAfterY) {
                const std::uint32_t* h = attachToPair(t, pairShape(t, ea, ey, w), zAfterY, ez.firstRank, w);
                const std::uint32_t minus = pairExtra(ea, ez) + pairExtra(ey, ez);
                Costs& acc = corrections[row + (zAfterY ? ez : ey).species];
                for (std::size_t k = 0; k < 3; ++k) acc[k] += h[k] - minus;
            };
            // Any triple, through the merged restriction.
            bool merged = false;
            std::uint32_t fab = 0;
            auto general = [&](const Entry& ec) {
                if (!merged) {
                    mergePair(t, ea, eb, ab);
                    fab = pairCost(ab, w);
                    merged = true;
                }
                Costs sums;
                tripleCost(t, ab, ec, sums, w);
                const std::uint32_t minus =
                    fab + selfCost(costTables_->nodes, ec.count) + pairExtra(ea, ec) + pairExtra(*eb, ec);
                Costs& acc = corrections[row + ec.species];
                for (std::size_t k = 0; k < 3; ++k) acc[k] += sums[k] - minus;
            };
            if (ea.count == 1 && eb->count == 1) {
                const std::uint32_t ra = ea.firstRank;
                const std::uint32_t dab = lcaDepth(t, ra, eb->firstRank);
                // Depths from a's leaf: a row of the tree's table when it has one.
                auto scan = [&](auto depthFromA) {
                    for (const Entry* ec = eb + 1; ec < end; ++ec) {
                        if (ec->count == 1) {
                            const std::uint32_t dac = depthFromA(ec->firstRank);
                            const std::size_t g = dac > dab ? 1 : (dac < dab ? 0 : 2);
                            add(corrections[row + ec->species], tab.oneEach[g].data());
                        } else if (ec->tripleRow != none) {
                            addH(corrections[row + ec->species], oneMultiple(t, *ec, 2, ea, *eb));
                        } else {
                            viaPair(*ec, *eb, false);
                        }
                    }
                };
                const std::size_t rowA = t.depthOffset + std::size_t{ra} * t.leafCount;
                if (t.depthOffset == noTable) {
                    // a's row of LCA depths, by running minima of the gaps
                    // out from its leaf, once per gene tree.
                    std::uint16_t* depthFromA = w.rowA.data();
                    if (!rowMade && t.sparseOffset != noTable) {
                        const std::uint32_t* gaps = gapDepth_.data() + t.gapOffset;
                        std::uint32_t m = none;
                        for (std::uint32_t r = ra; r-- > 0;)
                            depthFromA[r] = static_cast<std::uint16_t>(m = std::min(m, gaps[r]));
                        m = none;
                        for (std::uint32_t r = ra + 1; r < t.leafCount; ++r)
                            depthFromA[r] = static_cast<std::uint16_t>(m = std::min(m, gaps[r - 1]));
                        rowMade = true;
                    }
                    if (rowMade)
                        scan([depthFromA](std::uint32_t r) -> std::uint32_t { return depthFromA[r]; });
                    else
                        scan([&](std::uint32_t r) { return lcaDepth(t, ra, r); });
                } else if (t.wideDepths)
                    scan([p = depths16_.data() + rowA](std::uint32_t r) -> std::uint32_t { return p[r]; });
                else
                    scan([p = depths8_.data() + rowA](std::uint32_t r) -> std::uint32_t { return p[r]; });
            } else if (ea.count == 1 && eb->tripleRow != none) {
                for (const Entry* ec = eb + 1; ec < end; ++ec) {
                    if (ec->count == 1)
                        addH(corrections[row + ec->species], oneMultiple(t, *eb, 1, ea, *ec));
                    else
                        general(*ec);
                }
            } else if (eb->count == 1 && ea.tripleRow != none) {
                for (const Entry* ec = eb + 1; ec < end; ++ec) {
                    if (ec->count == 1)
                        addH(corrections[row + ec->species], oneMultiple(t, ea, 0, *eb, *ec));
                    else
                        viaPair(*ec, *eb, false);
                }
            } else {
                for (const Entry* ec = eb + 1; ec < end; ++ec) {
                    if (ec->count == 1)
                        viaPair(*eb, *ec, true);
                    else if (eb->count == 1)
                        viaPair(*ec, *eb, false);
                    else
                        general(*ec);
                }
            }
        }
    }

    for (std::size_t b = ua + 1; b < n; ++b)
        for (std::size_t c = b + 1; c < n; ++c) {
            const std::uint32_t base = self_[ua] + self_[b] + self_[c] + pairTotal_[ua * n + b] +
                                       pairTotal_[ua * n + c] + pairTotal_[b * n + c];
            for (std::uint32_t& v : corrections[b * n + c]) v += base;
        }
}

}  // namespace buildtree
