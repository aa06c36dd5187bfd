// Costs of inserting every missing species at every position of the growing
// leaf-adding tree, in one step.
//
// Notation.  S is the species tree of the placed species, x a missing
// species, G a gene tree, G0 the restricted tree of G on the placed species
// (gene nodes with one side empty suppressed) and G' the restricted tree on
// the placed species and x.  R = S restricted to the species of G0 (the tree
// that measures G's losses), and r a node of R.  A position t of S (x
// inserted above t) acts on R as the position pi(t) = the LCA of the species
// of G0 below u, u the lowest ancestor-or-self of t with such a species.  Two
// facts carry everything below: for a node y of R, pi(t) lies in R's subtree
// of y exactly when t lies in S's subtree of top(y), the child of y's
// R-parent on y's side (top of R's root: S's root); and inserting x above r
// adds one to the R-depth of every node in r's subtree.
//
// Node sums.  For a binary gene tree, duplications + losses = sum over its
// nodes v of coef(v) * depth(M(v)) + sum over internal v of (3 dup(v) - 2),
// coef = 1 for a leaf, -1 for another non-root node, -2 for the root (the
// losses of a node are the depth differences to its children, minus one each
// unless it is a duplication).  A gene tree lacking x costs K0 = the cost of
// G0 on R at every position.  In G' every node holding no x leaf keeps its
// mapping, whose depth grows by A_y(r) = [y in r's subtree]; a node holding
// x leaves only maps to x (depth depth(r) + 1, always a duplication); a mixed
// node (x and placed leaves) of placed species LCA y maps to the new parent
// of r when r is an ancestor of y and to lca(y, r) otherwise, depth L_y(r) =
// depth(lca(y, r)) in both cases.  Its duplication status, from the children:
// with a child of x only it is a duplication when the other child is mixed,
// or placed-only and r lies strictly below y; two mixed children make a
// duplication; a mixed and a placed-only child make one when G0's node was
// one, or else unless r lies in R's subtree of y's child towards the mixed
// side.
//
// So the cost of G' is that of G0 plus W(r) = sum over G0's nodes of
// coef * A_y(r) plus depth(r), both the same for every x (computed once per
// gene tree), plus terms only on the x-ancestors: the G0 nodes above an
// attachment of x and the attaching nodes, each worth a constant, an L_y or
// A_y term and subtree indicators; x-only clades add depth(r) + their leaf
// count each.  An x clade attaches where its lowest ancestor with a placed
// leaf sits on G0 (several on one G0 edge stack up in depth order).
//
// Functions of the position.  Every term is a function of pi(t) that is one
// of: constant; [pi(t) in R's subtree of y], one point addition at top(y);
// or a sum of A_y and L_y, carried up R from the y's over the union of their
// paths to R's root (additions at the tops of the path nodes and at their
// children off the paths).  A final pre-order pass over S sums, for every t,
// the additions at t and its ancestors.
//
// Cost model.  Under a x duplications + b x losses the same sums hold with
// every depth term times b and the node terms split: an internal node adds a
// as a duplication and -2b otherwise (3 dup - 2 above), so turning into a
// duplication adds a + 2b, and an x-only clade of k leaves adds
// b (depth(r) + 1) + a (k - 1).
//
// Work per step: one pass over every gene tree (restriction, G0, R and W),
// plus, per (gene tree, candidate it holds), the size of W and the number of
// x-ancestors in G0 and R, plus, per candidate, the size of S; against one
// full reconciliation of every gene tree per candidate in the engine.  The
// sums are exact integers; their values modulo 2^32 are the engine's.
#include "buildtree/LEAFADD/FastInsertions.h"

#include <algorithm>
#include <atomic>

#include "core/Events.h"
#include "engine/RelevantTree.h"
#include "tree/Globals.h"
#include "tree/WorkerPool.h"

namespace buildtree {

FastInsertionScorer::FastInsertionScorer(const std::vector<LEAFADD::GeneTreeRooted*>& geneTrees,
                                         const std::vector<std::string>& species, const core::CostModel& model,
                                         WorkerPool* pool)
    : dupUnits_(model.dupUnits), lossUnits_(model.lossUnits), pool_(pool) {
    using Node = LEAFADD::GeneNodeRooted;
    speciesCount_ = species.size();
    for (std::size_t i = 0; i < species.size(); ++i) idOf_.emplace(species[i], static_cast<std::uint32_t>(i));

    // Two passes over the trees, each tree on one worker: the sizes (nodes,
    // species, placed leaves) of each, which give every tree its place in
    // the flat arrays; then each tree written at its place.
    const int workers = pool != nullptr ? pool->size() : 1;
    auto eachTree = [&](const std::function<void(std::size_t, int)>& task) { forEachOn(pool, geneTrees.size(), task); };
    struct Scratch {
        std::vector<std::vector<std::uint32_t>> leavesOf;  // per species, its leaves in the tree
        std::vector<std::uint32_t> touched, values;
        std::vector<std::pair<Node*, bool>> stack;
    };
    std::vector<Scratch> scratch(static_cast<std::size_t>(workers));
    auto speciesOf = [&](Node* leaf) {
        auto found = idOf_.find(static_cast<LEAFADD::NamedGeneNodeRooted*>(leaf)->getName());
        return found == idOf_.end() ? none : found->second;
    };
    struct Size {
        std::uint32_t nodes = 0, entries = 0, leaves = 0;
    };
    std::vector<Size> sizes(geneTrees.size());
    eachTree([&](std::size_t k, int w) {
        Scratch& sc = scratch[static_cast<std::size_t>(w)];
        if (sc.leavesOf.size() != speciesCount_) sc.leavesOf.assign(speciesCount_, {});
        Size& size = sizes[k];
        sc.stack.assign(1, {geneTrees[k]->root, false});
        while (!sc.stack.empty()) {
            Node* node = sc.stack.back().first;
            sc.stack.pop_back();
            ++size.nodes;
            if (node->child(0) == nullptr && node->child(1) == nullptr) {
                const std::uint32_t s = speciesOf(node);
                if (s == none) continue;
                ++size.leaves;
                if (sc.leavesOf[s].empty()) {
                    sc.touched.push_back(s);
                    sc.leavesOf[s].push_back(0);
                }
                continue;
            }
            if (node->child(0) == nullptr || node->child(1) == nullptr)
                fatalError("the insertion scorer needs binary gene trees");
            sc.stack.emplace_back(node->child(1), false);
            sc.stack.emplace_back(node->child(0), false);
        }
        size.entries = static_cast<std::uint32_t>(sc.touched.size());
        for (std::uint32_t s : sc.touched) sc.leavesOf[s].clear();
        sc.touched.clear();
    });
    trees_.resize(geneTrees.size());
    std::vector<std::uint32_t> leafOffset(geneTrees.size());
    std::size_t nodes = 0, entries = 0, leaves = 0;
    for (std::size_t k = 0; k < geneTrees.size(); ++k) {
        trees_[k] = GeneTree{static_cast<std::uint32_t>(nodes), sizes[k].nodes, static_cast<std::uint32_t>(entries),
                             sizes[k].entries};
        leafOffset[k] = static_cast<std::uint32_t>(leaves);
        maxNodes_ = std::max(maxNodes_, sizes[k].nodes);
        nodes += sizes[k].nodes;
        entries += sizes[k].entries;
        leaves += sizes[k].leaves;
    }
    geneChild0_.resize(nodes);
    geneChild1_.resize(nodes);
    geneParent_.resize(nodes);
    geneDepth_.resize(nodes);
    geneSpecies_.resize(nodes);
    entries_.resize(entries);
    leaves_.resize(leaves);

    // Nodes in post-order (the root last), indices local to the tree; the
    // species entries ascending, each with its leaves in post-order.
    eachTree([&](std::size_t k, int w) {
        Scratch& sc = scratch[static_cast<std::size_t>(w)];
        if (sc.leavesOf.size() != speciesCount_) sc.leavesOf.assign(speciesCount_, {});
        const GeneTree& t = trees_[k];
        std::uint32_t* child0 = &geneChild0_[t.nodeOffset];
        std::uint32_t* child1 = &geneChild1_[t.nodeOffset];
        std::uint32_t* parent = &geneParent_[t.nodeOffset];
        std::uint32_t* depth = &geneDepth_[t.nodeOffset];
        std::uint32_t* speciesAt = &geneSpecies_[t.nodeOffset];
        std::uint32_t next = 0;
        sc.values.clear();
        sc.stack.assign(1, {geneTrees[k]->root, false});
        while (!sc.stack.empty()) {
            auto [node, expanded] = sc.stack.back();
            sc.stack.pop_back();
            const bool leaf = node->child(0) == nullptr && node->child(1) == nullptr;
            if (!leaf && !expanded) {
                sc.stack.emplace_back(node, true);
                sc.stack.emplace_back(node->child(1), false);
                sc.stack.emplace_back(node->child(0), false);
                continue;
            }
            const std::uint32_t id = next++;
            parent[id] = none;
            depth[id] = 0;
            if (leaf) {
                const std::uint32_t s = speciesOf(node);
                child0[id] = none;
                child1[id] = none;
                speciesAt[id] = s;
                if (s != none) {
                    if (sc.leavesOf[s].empty()) sc.touched.push_back(s);
                    sc.leavesOf[s].push_back(id);
                }
            } else {
                const std::uint32_t c1 = sc.values.back();
                sc.values.pop_back();
                const std::uint32_t c0 = sc.values.back();
                sc.values.pop_back();
                child0[id] = c0;
                child1[id] = c1;
                speciesAt[id] = none;
                parent[c0] = id;
                parent[c1] = id;
            }
            sc.values.push_back(id);
        }
        for (std::uint32_t u = next - 1; u-- > 0;) depth[u] = depth[parent[u]] + 1;
        std::sort(sc.touched.begin(), sc.touched.end());
        std::uint32_t at = leafOffset[k];
        Entry* entry = &entries_[t.entryOffset];
        for (std::uint32_t s : sc.touched) {
            const auto count = static_cast<std::uint32_t>(sc.leavesOf[s].size());
            *entry++ = Entry{s, at, count};
            std::copy(sc.leavesOf[s].begin(), sc.leavesOf[s].end(), leaves_.begin() + at);
            at += count;
            sc.leavesOf[s].clear();
        }
        sc.touched.clear();
    });
    // The largest gene trees first: the workers take them in this order, so
    // that a large tree taken last does not keep the others waiting (the
    // sums are exact: the order changes no total).
    std::stable_sort(trees_.begin(), trees_.end(),
                     [](const GeneTree& a, const GeneTree& b) { return a.nodeCount > b.nodeCount; });
}

FastInsertionScorer::~FastInsertionScorer() = default;

std::uint32_t FastInsertionScorer::speciesId(const std::string& name) const {
    auto found = idOf_.find(name);
    return found == idOf_.end() ? none : found->second;
}

void FastInsertionScorer::prepareSpeciesTree(LEAFADD::SpeciesTree& tree) {
    tree.numberTree();
    tree.preprocessLCA();
    tree_ = &tree;
    treeSize_ = tree.nodes.size();
    const std::size_t n = treeSize_;
    child0_.assign(n, none);
    child1_.assign(n, none);
    parent_.assign(n, none);
    number_.assign(n, 0);
    first_.assign(n, 0);
    last_.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        LEAFADD::SpeciesNode* node = tree.nodes[i];
        if (node->child(0) != nullptr) child0_[i] = node->child(0)->idx;
        if (node->child(1) != nullptr) child1_[i] = node->child(1)->idx;
        if (node->parent() != nullptr) parent_[i] = node->parent()->idx;
        number_[i] = static_cast<std::uint32_t>(node->number);
        first_[i] = static_cast<std::uint32_t>(node->first);
        last_[i] = static_cast<std::uint32_t>(node->last);
    }
    treeRoot_ = tree.root->idx;
    preorder_.clear();
    std::vector<std::uint32_t> stack{treeRoot_};
    while (!stack.empty()) {
        const std::uint32_t v = stack.back();
        stack.pop_back();
        preorder_.push_back(v);
        if (child1_[v] != none) stack.push_back(child1_[v]);
        if (child0_[v] != none) stack.push_back(child0_[v]);
    }
    leafOf_.assign(speciesCount_, none);
    for (const LEAFADD::NamedSpeciesNode* leaf : tree.leaves) {
        const std::uint32_t s = speciesId(leaf->getName());
        if (s == none) fatalError("species " + leaf->getName() + " of the growing tree is unknown to the insertion scorer");
        leafOf_[s] = leaf->idx;
    }
}


// The species tree as the relevant-tree builder sees it, on a worker's own
// nodes: the builder links and marks the nodes it is given, so that every
// worker builds its restricted species trees on copies of the step's nodes
// (the same idx and in-order numbers), and the tree itself is only read.
struct ShadowTree {
    const std::vector<LEAFADD::SpeciesNode*>& nodes;
    const std::vector<unsigned>& inorderNodes;
    const std::vector<unsigned>& inorderDepths;
    const LEAFADD::SpeciesTree& tree;
    LEAFADD::SpeciesNode* lca(LEAFADD::SpeciesNode* a, LEAFADD::SpeciesNode* b) const {
        return a == b ? a : nodes[tree.lcaIndex(a->idx, b->idx)];
    }
};

class FastInsertionScorer::Pass {
public:
    explicit Pass(const FastInsertionScorer& scorer) : s(scorer) {
        restricted_.assign(s.maxNodes_, none);
        up_.assign(s.maxNodes_, none);
        map_.assign(s.maxNodes_, none);
        attach_.assign(s.maxNodes_, none);
        mixedMark_.assign(s.maxNodes_, 0);
        edgeMark_.assign(s.maxNodes_, 0);
    }

    // Ready for a step: sums cleared, node arrays as large as the tree.
    void startStep();
    void scoreGeneTree(const GeneTree& g);

    // The sums over this pass's gene trees.
    std::vector<std::int64_t> acc_;       // per candidate, per node: point additions
    std::vector<std::int64_t> constant_;  // per candidate
    std::vector<std::int64_t> everyRow_;  // point additions for every candidate
    std::int64_t base_ = 0;               // cost of every gene tree without the candidate
    std::vector<std::int64_t> value_;     // scratch of the final pass

private:
    struct Attachment {
        std::uint32_t edge;   // restricted node below the attachment
        std::uint32_t depth;  // depth of the attaching gene node
        std::uint32_t node;   // the attaching gene node
    };

    void buildRestrictedSpeciesTree();
    void scoreCandidate(const GeneTree& g, const Entry& e, std::int64_t* row, std::int64_t& constant);
    void addPath(std::uint32_t y, std::int64_t lossCount, std::int64_t ancestorCount);

    const FastInsertionScorer& s;

    // Working data of one gene tree (local node indices).
    const std::uint32_t* child0G_ = nullptr;
    const std::uint32_t* child1G_ = nullptr;
    std::vector<std::uint32_t> restricted_;  // highest restricted node of the subtree, or none
    std::vector<std::uint32_t> up_;          // restricted parent of a restricted node
    std::vector<std::uint32_t> map_;         // species node idx of a restricted node
    std::vector<std::uint32_t> attach_;      // lowest ancestor with a placed leaf, for the others
    std::vector<std::uint32_t> restrictedNodes_;
    std::uint32_t restrictedRoot_ = none;
    std::vector<std::uint32_t> mixedMark_, edgeMark_;
    std::uint32_t candidateMark_ = 0;

    // The species tree restricted to the gene tree's placed species, by idx.
    std::vector<std::uint32_t> inRestricted_, rParent_, rDepth_, rTop_;
    std::vector<std::int64_t> rSum_;
    std::vector<std::uint32_t> rNodes_;  // pre-order
    std::uint32_t geneMark_ = 0;
    std::vector<std::unique_ptr<LEAFADD::SpeciesNode>> ownNodes_;  // the pass's copies of the tree's nodes
    std::vector<LEAFADD::SpeciesNode*> shadow_;                      // by idx
    std::vector<LEAFADD::SpeciesNode*> rLeaves_, rRelevant_, rStack_;
    // Point additions shared by every candidate the gene tree holds.
    std::vector<std::pair<std::uint32_t, std::int64_t>> shared_;

    // Per-candidate working data.
    std::vector<Attachment> attachments_;
    std::vector<std::uint32_t> mixed_;
    std::vector<std::uint32_t> pathMark_, unionMark_, pathNodes_, pathStarts_, sideMask_;
    std::vector<std::int64_t> lossCount_, ancestorCount_, lossSum_, ancestorSum_;
    std::uint32_t pathToken_ = 0, unionToken_ = 0;

    std::vector<std::uint32_t> held_;  // per candidate: held by the current gene tree (holdMark_)
    std::uint32_t holdMark_ = 0;
};

void FastInsertionScorer::Pass::startStep() {
    const std::size_t n = s.treeSize_;
    // Stamped per-node arrays keep their marks as the tree grows.
    if (inRestricted_.size() < n) {
        inRestricted_.resize(n, 0);
        rParent_.resize(n, none);
        rDepth_.resize(n, 0);
        rTop_.resize(n, none);
        rSum_.resize(n, 0);
        pathMark_.resize(n, 0);
        unionMark_.resize(n, 0);
        sideMask_.resize(n, 0);
        lossCount_.resize(n, 0);
        ancestorCount_.resize(n, 0);
        lossSum_.resize(n, 0);
        ancestorSum_.resize(n, 0);
    }
    while (ownNodes_.size() < n) ownNodes_.push_back(std::make_unique<LEAFADD::SpeciesNode>());
    shadow_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const LEAFADD::SpeciesNode* real = s.tree_->nodes[i];
        LEAFADD::SpeciesNode* own = ownNodes_[i].get();
        own->idx = real->idx;
        own->number = real->number;
        own->depth = 0;
        shadow_[i] = own;
    }
    const std::size_t cells = std::size_t{s.candidateCount_} * n;
    acc_.assign(cells, 0);
    constant_.assign(s.candidateCount_, 0);
    everyRow_.assign(n, 0);
    held_.resize(std::max<std::size_t>(held_.size(), s.candidateCount_), 0);
    base_ = 0;
}

void FastInsertionScorer::scoreStep(LEAFADD::SpeciesTree& tree, const std::vector<std::uint32_t>& candidates) {
    prepareSpeciesTree(tree);
    candidateOf_.assign(speciesCount_, none);
    for (std::size_t c = 0; c < candidates.size(); ++c) candidateOf_[candidates[c]] = static_cast<std::uint32_t>(c);
    candidateCount_ = static_cast<std::uint32_t>(candidates.size());
    const int workers = pool_ != nullptr ? pool_->size() : 1;
    while (passes_.size() < static_cast<std::size_t>(workers)) passes_.push_back(std::make_unique<Pass>(*this));
    // Each worker clears its sums, then takes blocks of gene trees and sums
    // over them on its own; the sums are exact, so any split gives the same
    // totals.
    const std::size_t blockSize = std::max<std::size_t>(1, trees_.size() / (std::size_t{8} * static_cast<std::size_t>(workers)));
    const std::size_t blocks = (trees_.size() + blockSize - 1) / blockSize;
    std::atomic<std::size_t> nextBlock{0};
    auto scoreBlocks = [&](int w) {
        Pass& pass = *passes_[static_cast<std::size_t>(w)];
        pass.startStep();
        for (std::size_t b = nextBlock.fetch_add(1); b < blocks; b = nextBlock.fetch_add(1)) {
            const std::size_t end = std::min(trees_.size(), (b + 1) * blockSize);
            for (std::size_t i = b * blockSize; i < end; ++i) pass.scoreGeneTree(trees_[i]);
        }
    };
    if (pool_ != nullptr)
        pool_->onEveryWorker(scoreBlocks);
    else
        scoreBlocks(0);
    tree.releaseLCA();

    // Every candidate's costs from the workers' sums: the additions at a node
    // (the rows of the workers summed first) and its ancestors, in pre-order.
    std::int64_t base = 0;
    everyRow_.assign(treeSize_, 0);
    for (std::size_t w = 0; w < static_cast<std::size_t>(workers); ++w) {
        base += passes_[w]->base_;
        const std::vector<std::int64_t>& row = passes_[w]->everyRow_;
        for (std::size_t v = 0; v < treeSize_; ++v) everyRow_[v] += row[v];
    }
    result_.resize(candidates.size() * treeSize_);
    auto finish = [&](std::size_t c, int w) {
        std::vector<std::int64_t>& value = passes_[static_cast<std::size_t>(w)]->value_;
        value.assign(everyRow_.begin(), everyRow_.end());
        std::int64_t constant = base;
        for (std::size_t p = 0; p < static_cast<std::size_t>(workers); ++p) {
            constant += passes_[p]->constant_[c];
            const std::int64_t* row = passes_[p]->acc_.data() + c * treeSize_;
            for (std::size_t v = 0; v < treeSize_; ++v) value[v] += row[v];
        }
        for (std::uint32_t v : preorder_) {
            value[v] += v == treeRoot_ ? constant : value[parent_[v]];
            result_[c * treeSize_ + v] = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value[v]));
        }
    };
    forEachOn(pool_, candidates.size(), finish);
}

void FastInsertionScorer::Pass::scoreGeneTree(const GeneTree& g) {
    const std::uint32_t* child0 = &s.geneChild0_[g.nodeOffset];
    const std::uint32_t* child1 = &s.geneChild1_[g.nodeOffset];
    const std::uint32_t* species = &s.geneSpecies_[g.nodeOffset];
    child0G_ = child0;
    child1G_ = child1;
    const Entry* entries = &s.entries_[g.entryOffset];

    // G0: restricted nodes in post-order with their mappings.
    restrictedNodes_.clear();
    for (std::uint32_t u = 0; u < g.nodeCount; ++u) {
        if (child0[u] == none) {
            const std::uint32_t leaf = species[u] == none ? none : s.leafOf_[species[u]];
            restricted_[u] = leaf == none ? none : u;
            if (leaf != none) {
                map_[u] = leaf;
                restrictedNodes_.push_back(u);
            }
            continue;
        }
        const std::uint32_t a = restricted_[child0[u]], b = restricted_[child1[u]];
        if (a != none && b != none) {
            restricted_[u] = u;
            map_[u] = s.tree_->lcaIndex(map_[a], map_[b]);
            up_[a] = u;
            up_[b] = u;
            restrictedNodes_.push_back(u);
        } else {
            restricted_[u] = a != none ? a : b;
        }
    }
    restrictedRoot_ = restricted_[g.nodeCount - 1];
    if (restrictedRoot_ == none) {
        // No placed species: a candidate's leaves alone form its restricted
        // tree, all of whose internal nodes are duplications.
        for (std::uint32_t i = 0; i < g.entryCount; ++i) {
            const std::uint32_t c = s.candidateOf_[entries[i].species];
            if (c != none) constant_[c] += s.dupUnits_ * (static_cast<std::int64_t>(entries[i].leafCount) - 1);
        }
        return;
    }
    up_[restrictedRoot_] = none;

    buildRestrictedSpeciesTree();
    std::int64_t k0 = 0;
    for (std::uint32_t u : restrictedNodes_) {
        const bool internal = child0[u] != none;
        const std::int64_t coef = (u == restrictedRoot_ ? 0 : 1) - (internal ? 2 : 0);
        k0 += s.lossUnits_ * coef * rDepth_[map_[u]];
        rSum_[map_[u]] += coef;
        if (internal) {
            const bool dup = core::isDuplication(map_[u], map_[restricted_[child0[u]]], map_[restricted_[child1[u]]]);
            // a dup + b (2 edge losses): a as a duplication, -2b otherwise
            k0 += (dup ? s.dupUnits_ : 0) + 2 * s.lossUnits_ * core::edgeLosses<std::int64_t>(0, 0, dup);
        }
    }
    base_ += k0;

    bool holdsCandidate = false;
    for (std::uint32_t i = 0; i < g.entryCount; ++i) holdsCandidate |= s.candidateOf_[entries[i].species] != none;
    if (!holdsCandidate) return;

    // W: the sum of coef * A_y over G0 as an R-vector, plus depth(r).
    for (std::size_t i = rNodes_.size(); i-- > 1;) rSum_[rParent_[rNodes_[i]]] += rSum_[rNodes_[i]];
    shared_.clear();
    for (std::size_t i = 1; i < rNodes_.size(); ++i) {
        const std::uint32_t v = rNodes_[i];
        shared_.emplace_back(rTop_[v], s.lossUnits_ * (rSum_[v] - rSum_[rParent_[v]] + 1));
    }
    // At R's root the sum is sum of coef over G0, which is 0: no constant.

    // The attaching node of every leaf without a placed species.
    const std::uint32_t* parent = &s.geneParent_[g.nodeOffset];
    for (std::uint32_t u = g.nodeCount - 1; u-- > 0;)
        if (restricted_[u] == none) attach_[u] = restricted_[parent[u]] != none ? parent[u] : attach_[parent[u]];

    // W goes to every candidate the tree holds: directly, or, when most
    // candidates are in the tree, to all of them at once and back off those
    // that are not.
    std::size_t held = 0;
    for (std::uint32_t i = 0; i < g.entryCount; ++i) held += s.candidateOf_[entries[i].species] != none;
    const bool complement = 2 * held > s.candidateCount_;
    if (complement) {
        ++holdMark_;
        for (std::uint32_t i = 0; i < g.entryCount; ++i)
            if (s.candidateOf_[entries[i].species] != none) held_[s.candidateOf_[entries[i].species]] = holdMark_;
        for (const auto& [node, value] : shared_) everyRow_[node] += value;
        for (std::uint32_t c = 0; c < s.candidateCount_; ++c) {
            if (held_[c] == holdMark_) continue;
            std::int64_t* row = &acc_[c * s.treeSize_];
            for (const auto& [node, value] : shared_) row[node] -= value;
        }
    }
    for (std::uint32_t i = 0; i < g.entryCount; ++i) {
        const std::uint32_t c = s.candidateOf_[entries[i].species];
        if (c == none) continue;
        std::int64_t* row = &acc_[c * s.treeSize_];
        if (!complement)
            for (const auto& [node, value] : shared_) row[node] += value;
        scoreCandidate(g, entries[i], row, constant_[c]);
    }
}

// R through the relevant tree of G0's species on the species tree's nodes,
// copied into arrays by idx (parents before children) and cleared again.
void FastInsertionScorer::Pass::buildRestrictedSpeciesTree() {
    ++geneMark_;
    rLeaves_.clear();
    for (std::uint32_t u : restrictedNodes_) {
        if (child0G_[u] != none) continue;
        const std::uint32_t t = map_[u];
        if (inRestricted_[t] == geneMark_) continue;
        inRestricted_[t] = geneMark_;
        rLeaves_.push_back(shadow_[t]);
    }
    const ShadowTree view{shadow_, s.tree_->inorderNodes, s.tree_->inorderDepths, *s.tree_};
    LEAFADD::SpeciesNode* top = engine::buildSparseRelevantTree(
        view, rLeaves_, [this](LEAFADD::SpeciesNode* x) { return inRestricted_[x->idx] == geneMark_; },
        rRelevant_, rStack_);
    rNodes_.clear();
    rStack_.assign(1, top);
    while (!rStack_.empty()) {
        LEAFADD::SpeciesNode* x = rStack_.back();
        rStack_.pop_back();
        const std::uint32_t v = x->idx;
        const LEAFADD::SpeciesNode* p = x->relevantParent;
        rNodes_.push_back(v);
        rParent_[v] = p == nullptr ? none : p->idx;
        rDepth_[v] = static_cast<std::uint32_t>(x->depth - 1);
        rTop_[v] = p == nullptr ? s.treeRoot_ : s.childToward(p->idx, v);
        rSum_[v] = 0;
        if (x->relevantChild1 != nullptr) rStack_.push_back(x->relevantChild1);
        if (x->relevantChild0 != nullptr) rStack_.push_back(x->relevantChild0);
    }
    engine::clearSparseRelevantTree(rRelevant_);
}

void FastInsertionScorer::Pass::addPath(std::uint32_t y, std::int64_t lossCount, std::int64_t ancestorCount) {
    lossCount *= s.lossUnits_;
    ancestorCount *= s.lossUnits_;
    if (pathMark_[y] != pathToken_) {
        pathMark_[y] = pathToken_;
        lossCount_[y] = 0;
        ancestorCount_[y] = 0;
        pathStarts_.push_back(y);
    }
    lossCount_[y] += lossCount;
    ancestorCount_[y] += ancestorCount;
}

void FastInsertionScorer::Pass::scoreCandidate(const GeneTree& g, const Entry& e, std::int64_t* row, std::int64_t& constant) {
    const std::uint32_t* depth = &s.geneDepth_[g.nodeOffset];
    const std::uint32_t root0 = restrictedRoot_;

    // The x clades: one per attaching node, ordered by G0 edge and, on an
    // edge, from the lowest up.
    attachments_.clear();
    for (std::uint32_t k = 0; k < e.leafCount; ++k) {
        const std::uint32_t a = attach_[s.leaves_[e.leafOffset + k]];
        attachments_.push_back(Attachment{restricted_[a], depth[a], a});
    }
    std::sort(attachments_.begin(), attachments_.end(), [](const Attachment& p, const Attachment& q) {
        return p.edge != q.edge ? p.edge < q.edge : p.depth > q.depth;
    });
    attachments_.erase(std::unique(attachments_.begin(), attachments_.end(),
                                   [](const Attachment& p, const Attachment& q) { return p.node == q.node; }),
                       attachments_.end());

    // The mixed G0 nodes: strict G0 ancestors of an attachment edge.
    const std::uint32_t mark = ++candidateMark_;
    mixed_.clear();
    for (const Attachment& a : attachments_) edgeMark_[a.edge] = mark;
    for (const Attachment& a : attachments_)
        for (std::uint32_t u = up_[a.edge]; u != none && mixedMark_[u] != mark; u = up_[u]) {
            mixedMark_[u] = mark;
            mixed_.push_back(u);
        }
    auto isMixed = [&](std::uint32_t u) { return mixedMark_[u] == mark; };
    auto sideMixed = [&](std::uint32_t u) { return edgeMark_[u] == mark || isMixed(u); };

    ++pathToken_;
    pathStarts_.clear();
    for (std::uint32_t u : mixed_) {
        const std::uint32_t y = map_[u];
        const bool isRoot = u == root0;
        const std::int64_t coefBefore = isRoot ? -2 : -1;
        const std::int64_t coefAfter = isRoot && edgeMark_[u] != mark ? -2 : -1;
        addPath(y, coefAfter, -coefBefore);
        constant -= s.lossUnits_ * coefBefore * rDepth_[y];
        const std::uint32_t c0 = restricted_[child0G_[u]], c1 = restricted_[child1G_[u]];
        const bool mixed0 = sideMixed(c0), mixed1 = sideMixed(c1);
        const bool dupBefore = map_[c0] == y || map_[c1] == y;
        if (dupBefore) continue;
        const std::int64_t toDuplication = s.dupUnits_ + 2 * s.lossUnits_;
        constant += toDuplication;
        if (!(mixed0 && mixed1)) row[s.childToward(y, map_[mixed0 ? c0 : c1])] -= toDuplication;
    }
    for (std::size_t i = 0; i < attachments_.size(); ++i) {
        const std::uint32_t v = attachments_[i].edge;
        const bool lowest = i == 0 || attachments_[i - 1].edge != v;
        const bool topmost = i + 1 == attachments_.size() || attachments_[i + 1].edge != v;
        const std::uint32_t y = map_[v];
        addPath(y, v == root0 && topmost ? -2 : -1, 0);
        if (!lowest || isMixed(v)) {
            constant += s.dupUnits_;  // a duplication
        } else {
            constant -= 2 * s.lossUnits_;
            if (s.child0_[y] != none) {  // a duplication when r lies strictly below y
                row[s.child0_[y]] += s.dupUnits_ + 2 * s.lossUnits_;
                row[s.child1_[y]] += s.dupUnits_ + 2 * s.lossUnits_;
            }
        }
    }
    if (!isMixed(root0)) {
        // G0's root keeps its mapping but is no longer the root.
        addPath(map_[root0], 0, 1);
        constant += s.lossUnits_ * rDepth_[map_[root0]];
    }
    const std::int64_t clades = static_cast<std::int64_t>(attachments_.size());
    if (clades > 1)
        for (std::size_t i = 1; i < rNodes_.size(); ++i) row[rTop_[rNodes_[i]]] += s.lossUnits_ * (clades - 1);
    constant += s.lossUnits_ * clades + s.dupUnits_ * (static_cast<std::int64_t>(e.leafCount) - clades);

    // The A and L terms, carried up R over the union of the paths.
    const std::uint32_t token = ++unionToken_;
    pathNodes_.clear();
    for (std::uint32_t y : pathStarts_)
        for (std::uint32_t u = y; u != none && unionMark_[u] != token; u = rParent_[u]) {
            unionMark_[u] = token;
            lossSum_[u] = 0;
            ancestorSum_[u] = 0;
            sideMask_[u] = 0;
            pathNodes_.push_back(u);
        }
    for (std::uint32_t y : pathStarts_) {
        lossSum_[y] += lossCount_[y];
        ancestorSum_[y] += ancestorCount_[y];
    }
    std::sort(pathNodes_.begin(), pathNodes_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return rDepth_[a] > rDepth_[b]; });
    for (std::uint32_t u : pathNodes_) {
        const std::uint32_t p = rParent_[u];
        if (p == none) continue;
        lossSum_[p] += lossSum_[u];
        ancestorSum_[p] += ancestorSum_[u];
        sideMask_[p] |= s.inside(u, s.child0_[p]) ? 1u : 2u;
    }
    for (std::uint32_t u : pathNodes_) {
        const std::uint32_t p = rParent_[u];
        if (p == none)
            constant += ancestorSum_[u];
        else
            row[rTop_[u]] += lossSum_[u] + ancestorSum_[u] - ancestorSum_[p];
        if (s.child0_[u] == none) continue;
        if ((sideMask_[u] & 1u) == 0) row[s.child0_[u]] -= ancestorSum_[u];
        if ((sideMask_[u] & 2u) == 0) row[s.child1_[u]] -= ancestorSum_[u];
    }
}

}  // namespace buildtree
