// Branch support by nearest-neighbour interchange, scored from the gene
// nodes the interchange touches.
//
// The branch above v, with v's children A and B, v's sibling C and parent p:
// an alternative moves one child of v ("up", B or A) to be p's child and C
// down to be v's, the other child ("stay") remaining.  The tree keeps every
// clade but v's, so the mapping of a gene subtree (the LCA of its species)
// changes only where its species lie in A, B and C together:
//     species in stay and up only: v becomes p (one level up);
//     species in stay and C only:  p becomes v' = (stay, C) (one level down);
// and the relevant depth (in the species tree restricted to the gene tree's
// species) drops by one below up and rises by one below C; elsewhere nothing
// changes.  A node mapped to p becomes a duplication exactly when its
// children's species are (stay and up) and (C only), and stops being one
// when they are (stay and C) and (up only); no other node changes.
//
// Each edge of a rooted binary gene tree, from x to child c, loses
// d(c) - d(x) - 1 levels, one more below a duplication, in relevant depths d
// of the mappings; summed, the losses are
//     sum over non-root nodes of d - 2 x sum over internal nodes of d
//       - edges + 2 x duplications,
// so the change is a sum of terms of single nodes.  For an unrooted gene
// tree every rooting is a choice of one direction per internal node: the
// change of a rooting sums the terms of the directed subtrees it uses, each
// used on a range of rootings that is one subtree (or the complement of one)
// of the tree rooted as reported.  The alternative's cheapest rooting is the
// least over those ranges' pieces of (cost of the rooting in the tree as
// reported, from one pass over every rooting) plus the piece's change.
//
// Only directed subtrees mapped inside p's subtree take part, and of those
// the ones below stay add nothing, so a branch costs each gene tree the
// subtrees mapped in up, C, v or p, not the tree.  Gene trees are scored on
// workers, each gene tree's results kept apart, and summed afterwards in one
// fixed order: the output is the same for any number of workers.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "engine/RelevantTree.h"
#include "genedupreport/Annotation.h"

namespace genedupreport {

namespace {

// The shape of a gene tree over its species as a text of numbers, the
// same for trees equal up to the order of children and different for any
// others: an unrooted tree's starts with unrootedMark (a rooted one's with
// rootedMark), then its nodes in preorder, a leaf as its species node's idx
// and an internal node as internalMark, the child of the smaller subtree
// number first (a subtree number depends only on the subtree's shape, so
// equal trees order their children alike).  The tree's number comes with
// it: trees of different numbers differ.  The text is one number longer
// than the tree has nodes.
class ShapeWriter {
public:
    static constexpr std::uint32_t unrootedMark = 0xffffffffu, rootedMark = 0xfffffffeu, internalMark = 0xfffffffdu;

    std::uint64_t write(const FlatGenes::Tree& g, std::uint32_t* text) {
        const FlatGenes::Chunk& c = *g.chunk;
        const std::uint32_t n = g.size, f = g.first;
        // Positions in the tree: node i's child 0 is i + 1, child 1 follows
        // child 0's subtree.  Subtree numbers bottom-up.
        auto child1 = [&](std::uint32_t i) { return c.end[f + i + 1] - f; };
        numbers.assign(n, 0);
        for (std::uint32_t i = n; i-- > 0;) {
            if (c.label[f + i] != nullptr) {
                numbers[i] = mix(c.species[f + i]);
                continue;
            }
            const std::uint32_t c0 = i + 1, c1 = child1(i);
            const std::uint64_t a = std::min(numbers[c0], numbers[c1]), b = std::max(numbers[c0], numbers[c1]);
            numbers[i] = mix(a ^ mix(b + 0x632be59bd9b4e019u));
        }
        const bool unrooted = g.unrooted;
        *text++ = unrooted ? unrootedMark : rootedMark;
        todo.clear();
        todo.push_back(0);
        while (!todo.empty()) {
            const std::uint32_t i = todo.back();
            todo.pop_back();
            if (c.label[f + i] != nullptr) {
                *text++ = c.species[f + i];
                continue;
            }
            *text++ = internalMark;
            std::uint32_t c0 = i + 1, c1 = child1(i);
            if (numbers[c1] < numbers[c0]) std::swap(c0, c1);
            todo.push_back(c1);
            todo.push_back(c0);
        }
        return mix(numbers[0] + unrooted);
    }

private:
    std::vector<std::uint32_t> todo;
    std::vector<std::uint64_t> numbers;

    static std::uint64_t mix(std::uint64_t x) {
        x += 0x9e3779b97f4a7c15u;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
        return x ^ (x >> 31);
    }
};

// For each of n gene trees the first one of the same shape, from their
// shape numbers and texts (tree k's at texts[starts[k]] .. texts[starts[k + 1]] - 1).
std::vector<std::size_t> firstOfSameShape(const std::vector<std::uint32_t>& texts, const std::vector<std::size_t>& starts,
                                          const std::vector<std::uint64_t>& numbers) {
    const std::size_t n = numbers.size();
    auto same = [&](std::size_t a, std::size_t b) {
        return std::equal(texts.begin() + static_cast<std::ptrdiff_t>(starts[a]),
                          texts.begin() + static_cast<std::ptrdiff_t>(starts[a + 1]),
                          texts.begin() + static_cast<std::ptrdiff_t>(starts[b]),
                          texts.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]));
    };
    std::vector<std::size_t> byNumber(n);
    for (std::size_t k = 0; k < n; ++k) byNumber[k] = k;
    std::sort(byNumber.begin(), byNumber.end(), [&](std::size_t a, std::size_t b) {
        return numbers[a] != numbers[b] ? numbers[a] < numbers[b] : a < b;
    });
    std::vector<std::size_t> out(n);
    std::vector<std::size_t> firsts;  // of the run of one number: the first tree of each shape
    for (std::size_t r = 0; r < n;) {
        std::size_t end = r + 1;
        while (end < n && numbers[byNumber[end]] == numbers[byNumber[r]]) ++end;
        firsts.clear();
        for (std::size_t i = r; i < end; ++i) {
            const std::size_t k = byNumber[i];
            out[k] = k;
            for (std::size_t j : firsts)
                if (same(j, k)) {
                    out[k] = j;
                    break;
                }
            if (out[k] == k) firsts.push_back(k);
        }
        r = end;
    }
    return out;
}

// A branch as the scoring reads it: in-order numbers of v and p, and the
// number ranges of A, B (v's children) and C (v's sibling).
struct Branch {
    std::int32_t v, p;
    Order side[3];
};

// Bits of the sides a directed subtree's species touch.
constexpr unsigned bitA = 1, bitB = 2, bitC = 4;

struct Costs {
    std::uint64_t alt[2] = {0, 0};  // the cheapest cost of each alternative, in units
};

// Min over ranges of a fixed array, by a sparse table.
class RangeMin {
public:
    void build(const std::vector<std::int64_t>& values) {
        const std::size_t n = values.size();
        levels = 1;
        while ((std::size_t{1} << levels) <= n) ++levels;
        table.resize(levels * n);
        size = n;
        std::copy(values.begin(), values.end(), table.begin());
        for (std::size_t s = 1; s < levels; ++s) {
            const std::size_t half = std::size_t{1} << (s - 1);
            std::int64_t* level = &table[s * n];
            const std::int64_t* below = &table[(s - 1) * n];
            for (std::size_t i = 0; i + (half << 1) <= n; ++i) level[i] = std::min(below[i], below[i + half]);
        }
    }
    // Least value over positions lo..hi (lo <= hi).
    std::int64_t query(std::size_t lo, std::size_t hi) const {
        const std::size_t len = hi - lo + 1;
        const std::size_t s = static_cast<std::size_t>(63 - __builtin_clzll(len));
        const std::int64_t* level = &table[s * size];
        return std::min(level[lo], level[hi + 1 - (std::size_t{1} << s)]);
    }

private:
    std::vector<std::int64_t> table;
    std::size_t levels = 0, size = 0;
};

// One gene tree laid out for scoring, rooted as reported: nodes in preorder
// (for an unrooted tree, the virtual root's child 0 side first, then child
// 1's), and three directed subtrees ("halves") per node: 3x the subtree of
// x, 3x + 1 + j (unrooted trees, internal x) x's side away from its child j.
// A rooting of an unrooted tree is named by the lower node of its edge; the
// reported rooting is node 0's, and node `second` (the root's child 1),
// naming the same edge, is left out.
class GeneScorer {
public:
    // numberOf: by species node idx, its in-order number.
    GeneScorer(const std::vector<std::int32_t>& numberOf, const core::CostModel& model)
        : dupUnits(static_cast<std::int64_t>(model.dupUnits)),
          lossUnits(static_cast<std::int64_t>(model.lossUnits)), speciesNodes(numberOf.size()), numberOf(numberOf) {}

    // Scores tree g (reported cost `cost`) against every branch; voter[b]
    // tells whether it holds species on all three sides of branch b, and
    // costs[b] its alternatives' costs then.
    void score(const FlatGenes::Tree& g, std::uint64_t cost, const std::vector<Branch>& branches, std::uint8_t* voter,
               Costs* costs);

private:
    const std::int64_t dupUnits, lossUnits;
    bool unrooted = false;

    // By node.
    std::vector<std::int32_t> parent, childOf[2], size, leafCount, slotInParent;
    // By half: in-order number and relevant depth of the mapping, the two
    // halves below it (-1 for a leaf), the half on the other side of its edge
    // (unrooted), and its leaf count.
    std::vector<std::int32_t> num, depth, below[2], other, leaves;
    std::vector<std::int32_t> internalHalves;  // by (num, leaves)
    std::vector<std::int32_t> byLeaves, sortedByLeaves, fill;  // scratch of their sorting
    // By in-order number x (0 .. species nodes): where the internal halves
    // mapped at x or later start in internalHalves, and how many leaves are
    // mapped before x.
    std::vector<std::int32_t> halfStart, leafStart;
    std::size_t speciesNodes;
    std::vector<std::int64_t> rootingCost;     // unrooted: by rooting
    RangeMin rangeMin;
    std::int32_t second = -1;
    const std::vector<std::int32_t>& numberOf;
    std::int32_t rootNum = 0, rootDepth = 0;  // unrooted: the mapping of the virtual root
    std::vector<unsigned char> mask;  // by half: sides touched (p-mapped halves, per branch)

    // Scratch of computeRootingCosts.
    std::vector<std::int64_t> path;  // by node: the change of the nodes above it turned towards it

    // Unrooted trees, by rooting r: the change of each alternative's cost
    // starting at r (at 2r and 2r + 1, 0 at rest), and a bit for each
    // rooting where one starts.
    std::vector<std::int64_t> changeAt;
    std::vector<std::uint64_t> changed;
    void changeFrom(std::int32_t at, std::int64_t delta0, std::int64_t delta1) {
        const auto i = static_cast<std::size_t>(at);
        changeAt[2 * i] += delta0;
        changeAt[2 * i + 1] += delta1;
        changed[i >> 6] |= std::uint64_t{1} << (i & 63);
    }

    void layOut(const FlatGenes::Tree& g);
    void computeRootingCosts();
    std::int64_t nodeUnits(std::int32_t num0, std::int32_t d0, std::int32_t h1, std::int32_t h2) const {
        const bool dup = num0 == num[h1] || num0 == num[h2];
        const std::int64_t losses = (depth[h1] - d0 - 1 + dup) + (depth[h2] - d0 - 1 + dup);
        return dupUnits * dup + lossUnits * losses;
    }
    std::int64_t halfUnits(std::int32_t h) const { return nodeUnits(num[h], depth[h], below[0][h], below[1][h]); }
    // The sides half h touches (h mapped inside p's subtree; the p-mapped
    // halves' masks set).
    unsigned sidesOf(std::int32_t h, const Branch& b) const;
    // Position in internalHalves of the first half mapped at number x or later.
    std::int32_t firstHalfAt(std::int32_t x) const { return halfStart[static_cast<std::size_t>(x)]; }
    // Leaves of the gene tree whose species lie in o.
    std::int32_t leavesIn(const Order& o) const {
        return leafStart[static_cast<std::size_t>(o.last) + 1] - leafStart[static_cast<std::size_t>(o.first)];
    }
    void alternatives(const Branch& b, std::int32_t from, std::int32_t to, std::int64_t cost0, std::uint64_t (&out)[2]);
};

bool within(const Order& o, std::int32_t n) { return o.first <= n && n <= o.last; }

unsigned GeneScorer::sidesOf(std::int32_t h, const Branch& b) const {
    // In in-order, v's subtree is A, v, B; the rest of p's subtree is p and C.
    const std::int32_t x = num[h];
    if (x == b.p) return mask[h];
    if (x < b.side[0].first || x > b.side[1].last) return bitC;
    if (x <= b.side[0].last) return bitA;
    return x >= b.side[1].first ? bitB : bitA | bitB;
}

void GeneScorer::layOut(const FlatGenes::Tree& g) {
    const FlatGenes::Chunk& c = *g.chunk;
    unrooted = g.unrooted;
    // Node i is the flat copy's node f + i: an unrooted tree's virtual root
    // is left out, its children the two top nodes.
    const std::uint32_t f = g.first + (unrooted ? 1 : 0);
    const auto n = static_cast<std::int32_t>(g.size - (unrooted ? 1 : 0));
    for (auto* v : {&parent, &childOf[0], &childOf[1], &slotInParent}) v->assign(n, -1);
    second = -1;
    if (unrooted) {
        second = static_cast<std::int32_t>(c.end[f] - f);
        rootNum = numberOf[c.species[g.first]];
        rootDepth = static_cast<std::int32_t>(c.depth[g.first]);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        if (c.label[f + static_cast<std::uint32_t>(i)] != nullptr) continue;
        const std::int32_t c0 = i + 1, c1 = static_cast<std::int32_t>(c.end[f + static_cast<std::uint32_t>(c0)] - f);
        childOf[0][i] = c0;
        childOf[1][i] = c1;
        parent[c0] = parent[c1] = i;
        slotInParent[c0] = 0;
        slotInParent[c1] = 1;
    }
    size.assign(n, 1);
    leafCount.assign(n, 0);
    for (std::int32_t i = n - 1; i >= 0; --i) {
        if (childOf[0][i] < 0) leafCount[i] = 1;
        if (parent[i] >= 0) {
            size[parent[i]] += size[i];
            leafCount[parent[i]] += leafCount[i];
        }
    }
    const std::int32_t totalLeaves = unrooted ? leafCount[0] + leafCount[second] : leafCount[0];
    const std::size_t halves = static_cast<std::size_t>(n) * 3;
    for (auto* v : {&num, &depth, &below[0], &below[1], &other, &leaves}) v->assign(halves, -1);
    // The half above node i: its parent's side away from it, or across the
    // virtual root the other top node's subtree.
    auto above = [&](std::int32_t i) {
        if (parent[i] >= 0) return 3 * parent[i] + 1 + slotInParent[i];
        return 3 * (i == 0 ? second : 0);
    };
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t x = f + static_cast<std::uint32_t>(i);
        const std::int32_t number = numberOf[c.species[x]];
        num[3 * i] = number;
        depth[3 * i] = static_cast<std::int32_t>(c.depth[x]);
        leaves[3 * i] = leafCount[i];
        if (childOf[0][i] >= 0) {
            below[0][3 * i] = 3 * childOf[0][i];
            below[1][3 * i] = 3 * childOf[1][i];
        }
        if (unrooted) {
            other[3 * i] = above(i);
            if (childOf[0][i] >= 0) {
                for (int j = 0; j < 2; ++j) {
                    const std::int32_t h = 3 * i + 1 + j;
                    num[h] = numberOf[c.awaySpecies[2 * x + static_cast<std::uint32_t>(j)]];
                    depth[h] = static_cast<std::int32_t>(c.awayDepth[2 * x + static_cast<std::uint32_t>(j)]);
                    leaves[h] = totalLeaves - leafCount[childOf[j][i]];
                    below[0][h] = 3 * childOf[1 - j][i];
                    below[1][h] = above(i);
                    other[h] = 3 * childOf[j][i];
                }
            }
        }
    }
    // The internal halves by mapping number, and by leaf count among the
    // same number (a half after the halves below it), by two counting
    // sorts; the leaves counted by number.
    byLeaves.assign(static_cast<std::size_t>(totalLeaves) + 2, 0);
    halfStart.assign(speciesNodes + 1, 0);
    leafStart.assign(speciesNodes + 1, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        if (childOf[0][i] < 0) {
            ++leafStart[static_cast<std::size_t>(num[3 * i]) + 1];
            continue;
        }
        for (std::int32_t h = 3 * i, last = unrooted ? 3 * i + 2 : 3 * i; h <= last; ++h) {
            ++byLeaves[static_cast<std::size_t>(leaves[h]) + 1];
            ++halfStart[static_cast<std::size_t>(num[h]) + 1];
        }
    }
    for (std::size_t x = 1; x < byLeaves.size(); ++x) byLeaves[x] += byLeaves[x - 1];
    for (std::size_t x = 1; x <= speciesNodes; ++x) {
        halfStart[x] += halfStart[x - 1];
        leafStart[x] += leafStart[x - 1];
    }
    const auto internal = static_cast<std::size_t>(halfStart[speciesNodes]);
    sortedByLeaves.resize(internal);
    for (std::int32_t i = 0; i < n; ++i) {
        if (childOf[0][i] < 0) continue;
        for (std::int32_t h = 3 * i, last = unrooted ? 3 * i + 2 : 3 * i; h <= last; ++h)
            sortedByLeaves[static_cast<std::size_t>(byLeaves[static_cast<std::size_t>(leaves[h])]++)] = h;
    }
    internalHalves.resize(internal);
    fill.assign(halfStart.begin(), halfStart.end());
    for (const std::int32_t h : sortedByLeaves)
        internalHalves[static_cast<std::size_t>(fill[static_cast<std::size_t>(num[h])]++)] = h;
    if (unrooted) computeRootingCosts();
}

void GeneScorer::computeRootingCosts() {
    const auto n = static_cast<std::int32_t>(parent.size());
    std::int64_t down = 0;  // every internal node directed away from the reported root
    for (std::int32_t i = 0; i < n; ++i)
        if (childOf[0][i] >= 0) down += halfUnits(3 * i);
    path.assign(n, 0);
    rootingCost.assign(n, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t p = parent[i];
        if (p >= 0) path[i] = path[p] + halfUnits(3 * p + 1 + slotInParent[i]) - halfUnits(3 * p);
        rootingCost[i] = nodeUnits(rootNum, rootDepth, 3 * i, other[3 * i]) + down + path[i];
    }
    rootingCost[second] = std::numeric_limits<std::int64_t>::max() / 4;
    rangeMin.build(rootingCost);
    changeAt.assign(2 * (static_cast<std::size_t>(n) + 1), 0);
    changed.assign(static_cast<std::size_t>(n) / 64 + 1, 0);
}

void GeneScorer::score(const FlatGenes::Tree& g, std::uint64_t cost, const std::vector<Branch>& branches, std::uint8_t* voter,
                       Costs* costs) {
    layOut(g);
    mask.assign(num.size(), 0);
    auto holds = [&](const Order& o) { return leavesIn(o) > 0; };
    for (std::size_t bi = 0; bi < branches.size(); ++bi) {
        const Branch& b = branches[bi];
        voter[bi] = holds(b.side[0]) && holds(b.side[1]) && holds(b.side[2]);
        if (!voter[bi]) continue;
        // The sides of the p-mapped halves, smaller ones first.
        const std::int32_t from = firstHalfAt(b.p), to = firstHalfAt(b.p + 1);
        for (std::int32_t k = from; k < to; ++k) {
            const std::int32_t h = internalHalves[k];
            mask[h] = static_cast<unsigned char>(sidesOf(below[0][h], b) | sidesOf(below[1][h], b));
        }
        alternatives(b, from, to, static_cast<std::int64_t>(cost), costs[bi].alt);
    }
}

// The cheapest costs of both alternatives: alternative 0 moves B up (A
// stays), alternative 1 moves A up.  Their changes are marked together, each
// in its own column, and read off in one pass over the rootings.
void GeneScorer::alternatives(const Branch& b, std::int32_t from, std::int32_t to, std::int64_t cost0,
                              std::uint64_t (&out)[2]) {
    const Order& c = b.side[2];
    const Order* up[2] = {&b.side[1], &b.side[0]};
    // Leaves below up rise a level, leaves below C sink one.
    std::int64_t base[2];
    for (int a = 0; a < 2; ++a) base[a] = lossUnits * (leavesIn(c) - leavesIn(*up[a]));
    const std::int64_t dupTurn = dupUnits + 2 * lossUnits;  // one more duplication
    std::int64_t sum[2] = {0, 0};  // rooted trees: every term
    // Term w[a] of half h in alternative a.
    auto add = [&](std::int32_t h, std::int64_t w0, std::int64_t w1) {
        if (!unrooted) {
            sum[0] += w0;
            sum[1] += w1;
            return;
        }
        const std::int32_t i = h / 3, kind = h % 3;
        if (kind == 0) {
            // Used by every rooting but those strictly below i.
            base[0] += w0;
            base[1] += w1;
            changeFrom(i + 1, -w0, -w1);
            changeFrom(i + size[i], w0, w1);
        } else {
            const std::int32_t ch = childOf[kind - 1][i];
            changeFrom(ch, w0, w1);
            changeFrom(ch + size[ch], -w0, -w1);
        }
    };
    // A rooting on the edge between halves h and other[h] (h internal).
    auto addRoot = [&](std::int32_t h, std::int64_t w0, std::int64_t w1) {
        const std::int32_t i = h / 3, kind = h % 3;
        std::int32_t at = kind == 0 ? i : childOf[kind - 1][i];
        if (at == second) at = 0;
        changeFrom(at, w0, w1);
        changeFrom(at + 1, -w0, -w1);
    };
    // Halves mapped below up rise a level, below C sink one.
    auto range = [&](const Order& o, std::int64_t w0, std::int64_t w1) {
        for (std::int32_t k = firstHalfAt(o.first), end = firstHalfAt(o.last + 1); k < end; ++k)
            add(internalHalves[k], w0, w1);
    };
    range(*up[0], lossUnits, 0);
    range(*up[1], 0, lossUnits);
    range(c, -lossUnits, -lossUnits);
    // Halves mapped to v now map to p; below them C makes a duplication.
    for (std::int32_t k = firstHalfAt(b.v), end = firstHalfAt(b.v + 1); k < end; ++k) {
        const std::int32_t h = internalHalves[k];
        add(h, lossUnits, lossUnits);
        if (unrooted && within(c, num[other[h]])) addRoot(h, dupTurn, dupTurn);
    }
    for (std::int32_t k = from; k < to; ++k) {
        const std::int32_t h = internalHalves[k];
        const unsigned m = mask[h];
        if (m == (bitA | bitB | bitC)) {
            const unsigned m0 = sidesOf(below[0][h], b), m1 = sidesOf(below[1][h], b);
            auto pair = [&](unsigned x, unsigned y) { return (m0 == x && m1 == y) || (m0 == y && m1 == x); };
            if (pair(bitA | bitB, bitC)) add(h, dupTurn, dupTurn);
            // Alternative a, stay side a (bit 1 << a), up the other.
            if (pair(bitA | bitC, bitB)) add(h, -dupTurn, 0);
            if (pair(bitB | bitC, bitA)) add(h, 0, -dupTurn);
            continue;
        }
        for (int a = 0; a < 2; ++a) {
            if (m != ((1u << a) | bitC)) continue;
            add(h, a == 0 ? -lossUnits : 0, a == 1 ? -lossUnits : 0);
            if (unrooted && within(*up[a], num[other[h]]))
                addRoot(h, a == 0 ? -dupTurn : 0, a == 1 ? -dupTurn : 0);
        }
    }
    if (!unrooted) {
        for (int a = 0; a < 2; ++a) out[a] = static_cast<std::uint64_t>(cost0 + base[a] + sum[a]);
        return;
    }
    // The rootings in order, in runs of the same changes: each run's least
    // cost plus each alternative's change; the changes set back to rest on
    // the way.
    const auto n = static_cast<std::size_t>(rootingCost.size());
    std::int64_t best[2] = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
    std::int64_t current[2] = {base[0], base[1]};
    std::size_t start = 0;
    auto run = [&](std::size_t lo, std::size_t hi) {
        const std::int64_t least = rangeMin.query(lo, hi);
        for (int a = 0; a < 2; ++a) best[a] = std::min(best[a], least + current[a]);
    };
    for (std::size_t word = 0; word < changed.size(); ++word) {
        for (std::uint64_t bits = changed[word]; bits != 0; bits &= bits - 1) {
            const std::size_t at = (word << 6) + static_cast<std::size_t>(__builtin_ctzll(bits));
            if (at > start) run(start, at - 1);
            for (int a = 0; a < 2; ++a) {
                current[a] += changeAt[2 * at + static_cast<std::size_t>(a)];
                changeAt[2 * at + static_cast<std::size_t>(a)] = 0;
            }
            start = at;
        }
        changed[word] = 0;
    }
    if (start < n) run(start, n - 1);
    for (int a = 0; a < 2; ++a) out[a] = static_cast<std::uint64_t>(best[a]);
}

}  // namespace

void Annotation::computeSupport(int threads) {
    SpeciesTree& st = *report.speciesTree;
    const std::size_t n = st.nodes.size();
    support.assign(n, {});
    const FlatGenes& flatCopy = flatGenes(threads);
    st.numberTree();
    std::vector<std::int32_t> numberOf(n);
    for (SpeciesNode* x : st.nodes) numberOf[x->idx] = x->number;

    std::vector<Branch> branches;
    std::vector<SpeciesNode*> branchNodes;
    for (SpeciesNode* v : preorder) {
        if (v->isLeaf() || v->parent() == nullptr) continue;
        SpeciesNode* c = v->getSibling();
        branches.push_back({v->number, v->parent()->number, {*v->child(0), *v->child(1), *c}});
        branchNodes.push_back(v);
    }
    // Gene trees of the same shape over the same species (unrooted ones at
    // their chosen rooting) cost the same in every resolution: each is
    // scored once, for its first occurrence.  Rooted trees come first.
    const std::size_t rootedCount = report.rootedGeneTrees.size();
    const std::size_t genes = rootedCount + report.unrootedGeneTrees.size();
    std::vector<std::size_t> scoredAs;
    {
        // The texts side by side in one array.
        std::vector<std::size_t> starts(genes + 1, 0);
        for (std::size_t k = 0; k < genes; ++k) starts[k + 1] = starts[k] + flatCopy[k].size + 1;
        std::vector<std::uint32_t> shapes(starts[genes]);
        std::vector<std::uint64_t> shapeNumbers(genes);
        std::vector<ShapeWriter> writers(static_cast<std::size_t>(std::max(threads, 1)));
        workers(threads).forEach(genes, [&](std::size_t k, int worker) {
            shapeNumbers[k] = writers[static_cast<std::size_t>(worker)].write(flatCopy[k], &shapes[starts[k]]);
        });
        scoredAs = firstOfSameShape(shapes, starts, shapeNumbers);
    }
    const std::vector<GeneTotals> totals = geneTotals();
    const std::size_t nb = branches.size();
    for (SpeciesNode* v : branchNodes) support[v->idx].defined = true;
    if (nb > 0) {
        // The gene trees block by block: each block's first occurrences
        // scored on the workers, one row of results per branch, then the
        // block summed in gene tree order, the branches spread over the
        // workers.  The rows of a tree whose shape comes again later are
        // kept beyond its block.  Blocks bound the rows held at once; each
        // costs two rounds of the workers.
        const std::size_t block = std::max<std::size_t>(256, (std::size_t{1} << 18) / nb);
        std::vector<std::int64_t> keptRow(genes, -1);
        std::size_t kept = 0;
        for (std::size_t k = 0; k < genes; ++k)
            if (scoredAs[k] / block != k / block && keptRow[scoredAs[k]] < 0)
                keptRow[scoredAs[k]] = static_cast<std::int64_t>(kept++);
        std::vector<std::uint8_t> voter(std::min(genes, block) * nb), keptVoter(kept * nb);
        std::vector<Costs> costs(std::min(genes, block) * nb), keptCosts(kept * nb);
        std::vector<std::unique_ptr<GeneScorer>> scorers(static_cast<std::size_t>(std::max(threads, 1)));
        auto score = [&](std::size_t worker, std::size_t k) {
            if (scoredAs[k] != k) return;
            std::unique_ptr<GeneScorer>& scorer = scorers[worker];
            if (scorer == nullptr) scorer = std::make_unique<GeneScorer>(numberOf, report.costModel);
            const std::size_t row = (k % block) * nb;
            scorer->score(flatCopy[k], totals[k].costUnits, branches, &voter[row], &costs[row]);
            if (keptRow[k] >= 0) {
                const auto to = static_cast<std::size_t>(keptRow[k]) * nb;
                std::copy_n(&voter[row], nb, &keptVoter[to]);
                std::copy_n(&costs[row], nb, &keptCosts[to]);
            }
        };
        auto sum = [&](std::size_t from, std::size_t to) {
            workers(threads).forEach(nb, [&](std::size_t bi, int) {
                BranchSupport& s = support[branchNodes[bi]->idx];
                for (std::size_t k = from; k < to; ++k) {
                    const std::size_t j = scoredAs[k];
                    const bool here = j >= from;
                    const std::size_t at = (here ? (j % block) : static_cast<std::size_t>(keptRow[j])) * nb + bi;
                    if (!(here ? voter : keptVoter)[at]) continue;
                    const Costs& c = (here ? costs : keptCosts)[at];
                    const std::uint64_t c3[3] = {totals[k].costUnits, c.alt[0], c.alt[1]};
                    s.addVoter(c3, totals[k].weight, report.costModel);
                }
            });
        };
        inBlocks(genes, block, threads, score, sum);
    }
}

}  // namespace genedupreport
