// Reconciliation core: in-order numbering and LCA queries on the species tree,
// gene tree mappings, duplication and loss counts, and rerooting of unrooted
// gene trees, checked on worked examples and against the plain reference of
// support/Reconcile.h on random trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/RelevantTree.h"
#include "gtpspr/Types.h"
#include "support/Reconcile.h"
#include "support/TestUtil.h"

namespace {

// The search's tree types: their species nodes carry the records of the
// full-tree passes, which the relevant tree on the nodes themselves writes.
using gtpspr::GeneNodeRooted;
using gtpspr::GeneNodeUnrooted;
using gtpspr::GeneTreeRooted;
using gtpspr::GeneTreeUnrooted;
using gtpspr::SpeciesNode;
using gtpspr::SpeciesTree;
using gtpspr::TreeSet;

// Fixed base for the random tests, so a failing trial comes back on the next run with the same
// standard library.
constexpr unsigned kSeed = 48151623u;

// The callers pass different salts, which gives them separate random streams: adding draws to one
// test leaves the trees of the others unchanged. The seed is printed so that a log shows what
// produced a failure.
std::mt19937 seededRng(unsigned salt) {
    std::cout << "[   seed   ] " << kSeed << " + " << salt << std::endl;
    return std::mt19937(kSeed + salt);
}

// Takes the newick text without its semicolon, which is added here. A failed read is recorded with
// EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
std::unique_ptr<SpeciesTree> readSpeciesTree(const std::string& newick) {
    auto tree = std::make_unique<SpeciesTree>();
    TextInput in(newick + ";");
    EXPECT_TRUE(tree->readTree(in.input)) << newick;
    tree->suppressUnaryNodes();
    return tree;
}

// Returns the first leaf with that name, so in a tree with several copies of a species the order
// of the leaves decides which one is found. An unknown name records a failure and gives null.
template <class TreeT>
auto* leafNamed(TreeT& tree, const std::string& name) {
    for (auto* leaf : tree.leaves)
        if (leaf->getName() == name) return leaf;
    ADD_FAILURE() << "no leaf " << name;
    // Both return statements must deduce the same pointer type for auto*, and a bare nullptr would
    // not. The expression inside decltype is not evaluated, so an empty leaf list does no harm
    // here.
    return static_cast<std::remove_reference_t<decltype(tree.leaves[0])>>(nullptr);
}

// Collects a and its ancestors, then climbs from b; the first node met in the set is the lowest
// common one. It reads parent links alone, so it stays independent of the numbers and tables that
// it is used to check.
SpeciesNode* naiveLca(SpeciesNode* a, SpeciesNode* b) {
    std::set<SpeciesNode*> above;
    for (SpeciesNode* x = a; x != nullptr; x = x->parent()) above.insert(x);
    for (SpeciesNode* x = b; x != nullptr; x = x->parent())
        if (above.count(x)) return x;
    return nullptr;
}

// A node counts as its own ancestor, which matches what SpeciesTree::inside is expected to answer.
// A null x gives false.
bool isAncestorOrSelf(SpeciesNode* anc, SpeciesNode* x) {
    for (; x != nullptr; x = x->parent())
        if (x == anc) return true;
    return false;
}

template <class Node>
std::string subtreeText(TreeIO<Tree<Node, Named<Node>>>& tree, Node* x) {
    std::ostringstream out;
    tree.subtree2newickDFS(out, x);
    return out.str();
}

// ---------------------------------------------------------------------------
// Species tree: numbering and LCA

TEST(SpeciesOrder, NumbersInorderWithSubtreeRanges) {
    auto t = readSpeciesTree("((a,b),c)");
    SpeciesNode* a = leafNamed(*t, "a");
    SpeciesNode* b = leafNamed(*t, "b");
    SpeciesNode* c = leafNamed(*t, "c");
    SpeciesNode* inner = a->parent();
    SpeciesNode* root = t->root;
    int counter = 0;
    // The counter starts at 0 and five nodes are numbered, so the returned 4 is the last number
    // given out and not the node count.
    EXPECT_EQ(t->establishOrderDFS(root, counter), 4);
    struct Expect {
        SpeciesNode* node;
        const char* what;
        int number, first, last;
    } cases[] = {{a, "a", 0, 0, 0}, {inner, "inner", 1, 0, 2}, {b, "b", 2, 2, 2}, {root, "root", 3, 0, 4},
                 {c, "c", 4, 4, 4}};
    for (const Expect& e : cases) {
        EXPECT_EQ(e.node->number, e.number) << e.what;
        EXPECT_EQ(e.node->first, e.first) << e.what;
        EXPECT_EQ(e.node->last, e.last) << e.what;
    }
    // The test works on ranges: b has number 2, within inner's 0 to 2, while c has 4. The range of
    // a node includes the node itself.
    EXPECT_TRUE(SpeciesTree::inside(b, inner));
    EXPECT_FALSE(SpeciesTree::inside(c, inner));
    EXPECT_TRUE(SpeciesTree::inside(inner, inner));
}

TEST(SpeciesOrder, InorderSequenceAndLca) {
    auto t = readSpeciesTree("((a,b),c)");
    SpeciesNode* a = leafNamed(*t, "a");
    SpeciesNode* b = leafNamed(*t, "b");
    SpeciesNode* c = leafNamed(*t, "c");
    SpeciesNode* inner = a->parent();
    SpeciesNode* root = t->root;
    // No numbering is requested before this call; the tables and the LCA queries below have to
    // come out right from it alone.
    ASSERT_NE(t->preprocessLCA(), nullptr);
    const std::vector<SpeciesNode*> order = {a, inner, b, root, c};
    // In an in-order sequence the shallowest node between two positions is their LCA. From b to c,
    // positions 2 to 4, the depths are 2, 0, 1 and the minimum lies at the root; from a to b they
    // are 2, 1, 2 and it lies at the inner node.
    const std::vector<unsigned> depths = {2, 1, 2, 0, 1};
    // Fatal, because the loop below indexes the tables up to this size.
    ASSERT_EQ(t->inorderNodes.size(), 5u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        // The table holds indices into nodes rather than pointers; inorderPosition, looked up by a
        // node's idx, is its inverse.
        EXPECT_EQ(t->nodes[t->inorderNodes[i]], order[i]) << "position " << i;
        EXPECT_EQ(t->inorderDepths[i], depths[i]) << "position " << i;
        EXPECT_EQ(t->inorderPosition[order[i]->idx], i);
    }
    EXPECT_EQ(t->lca(a, b), inner);
    EXPECT_EQ(t->lca(b, a), inner);
    EXPECT_EQ(t->lca(b, c), root);
    EXPECT_EQ(t->lca(a, inner), inner);
    EXPECT_EQ(t->lca(a, a), a);
}

// Numbering invariants and every LCA against the parent walk.
void checkOrderAndLca(SpeciesTree& t, std::size_t maxPairs, std::mt19937& rng) {
    // Both steps run on each call, so a caller can hand over a tree it has just changed.
    t.numberTree();
    t.preprocessLCA();
    const std::size_t n = t.nodes.size();
    // Numbers are 0 .. n-1, in in-order, and each subtree covers first..last.
    std::vector<int> seen(n, 0);
    // Recomputes the lowest and highest number in the subtree of x from the numbers alone and
    // compares them with the stored first and last. A leaf gives its own number for both.
    std::function<void(SpeciesNode*, int&, int&)> range = [&](SpeciesNode* x, int& lo, int& hi) {
        lo = hi = x->number;
        for (int i = 0; i < 2; ++i)
            if (SpeciesNode* c = x->child(i)) {
                int l, h;
                range(c, l, h);
                // In-order means that the whole left subtree lies below x's number and the whole
                // right subtree above it, so the near end of each child's range is enough to
                // compare.
                EXPECT_TRUE(i == 0 ? h < x->number : l > x->number) << "in-order at " << x->number;
                lo = std::min(lo, l);
                hi = std::max(hi, h);
            }
        EXPECT_EQ(x->first, lo);
        EXPECT_EQ(x->last, hi);
    };
    int lo, hi;
    range(t.root, lo, hi);
    for (SpeciesNode* x : t.nodes) {
        // The bounds are checked fatally before the number is used as an index into seen. With n
        // nodes in 0 to n-1 and a count of one for each number, the numbers are a permutation.
        ASSERT_GE(x->number, 0);
        ASSERT_LT(x->number, static_cast<int>(n));
        ++seen[x->number];
    }
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "number " << i;

    auto checkPair = [&](SpeciesNode* u, SpeciesNode* v) {
        EXPECT_EQ(t.lca(u, v), naiveLca(u, v)) << "nodes " << u->number << ", " << v->number;
        EXPECT_EQ(SpeciesTree::inside(u, v), isAncestorOrSelf(v, u)) << u->number << " in " << v->number;
        if (v->child(0) != nullptr) {
            // The numbers from first up to, but not including, the node's own are exactly its left
            // subtree. For the root of ((a,b),c), with first 0 and number 3, these are 0, 1 and 2:
            // a, the inner node and b. One comparison thus tells which child a descendant lies
            // under.
            EXPECT_EQ(v->first <= u->number && u->number < v->number, isAncestorOrSelf(v->child(0), u));
        }
    };
    // Small trees are checked on all ordered pairs, larger ones on maxPairs random draws. With a
    // limit of 40000, a binary tree of 100 leaves has 199 nodes and 39601 pairs, so it is covered
    // in full; one of 300 leaves has 599 nodes and is sampled.
    if (n * n <= maxPairs) {
        for (SpeciesNode* u : t.nodes)
            for (SpeciesNode* v : t.nodes) checkPair(u, v);
    } else {
        std::uniform_int_distribution<std::size_t> pick(0, n - 1);
        for (std::size_t k = 0; k < maxPairs; ++k) checkPair(t.nodes[pick(rng)], t.nodes[pick(rng)]);
    }
}

TEST(SpeciesOrder, LcaMatchesParentWalkOnRandomTrees) {
    std::mt19937 rng = seededRng(1);
    // The list runs from a single species through deep caterpillars to random shapes. Braced
    // initializers are evaluated left to right, so the draws from rng happen in a fixed order.
    const std::vector<std::string> shapes = {
        "(s0)",
        "(s0,s1)",
        "((s0,s1),s2)",
        ref::caterpillar(ref::speciesNames(40)),
        "(s0," + ref::caterpillar(ref::speciesNames(50, "t")) + ")",
        ref::randomTree(ref::speciesNames(16), rng),
        ref::randomTree(ref::speciesNames(100), rng),
        ref::randomTree(ref::speciesNames(300), rng),
    };
    for (const std::string& shape : shapes) {
        // Cut to 60 characters so that a failure in a tree of hundreds of leaves doesn't flood the
        // log.
        SCOPED_TRACE(shape.substr(0, 60));
        auto t = readSpeciesTree(shape);
        checkOrderAndLca(*t, 40000, rng);
    }
}

// An rSPR move keeps the node set, so the tables are rebuilt without
// renumbering; deleting a leaf changes it and forces a renumbering.
TEST(SpeciesOrder, LcaStaysRightAfterMovesAndLeafRemoval) {
    std::mt19937 rng = seededRng(2);
    auto t = readSpeciesTree(ref::randomTree(ref::speciesNames(60), rng));
    // The limit of 1048576 is far above the 119 * 119 = 14161 pairs of a binary tree with 60
    // leaves, so the checks in this test are exhaustive.
    checkOrderAndLca(*t, 1u << 20, rng);
    // The range stays valid through the moves because they keep the number of nodes. The removals
    // below shrink the tree and therefore draw from the current leaf count instead.
    std::uniform_int_distribution<std::size_t> pick(0, t->nodes.size() - 1);
    for (int move = 0; move < 25; ++move) {
        SpeciesNode* v;
        // The root has no edge above it that could be cut, so it can't be moved.
        do v = t->nodes[pick(rng)];
        while (v == t->root);
        SpeciesNode* target;
        // A target inside v's own subtree would hang the subtree below itself. The loop can end
        // because the root is outside it for any v chosen above.
        do target = t->nodes[pick(rng)];
        while (isAncestorOrSelf(v, target));
        t->moveSubtree(v, target);
        SCOPED_TRACE("after move " + std::to_string(move) + ": " + newickOf(*t));
        checkOrderAndLca(*t, 1u << 20, rng);
    }
    for (int removal = 0; removal < 10; ++removal) {
        t->deleteLeafNode(t->leaves[rng() % t->leaves.size()]);
        SCOPED_TRACE("after removal " + std::to_string(removal) + ": " + newickOf(*t));
        checkOrderAndLca(*t, 1u << 20, rng);
    }
}

// ---------------------------------------------------------------------------
// Mapping, duplications and losses on a fixed species tree

// A tree set mapped and ready for counting.
struct Counting {
    TreeSet set;
    // The order matters: leaves get their species first, then the species tree is numbered and its
    // LCA tables are built, so that a gene tree can be mapped afterwards. A test that changes the
    // species tree has to repeat the last two steps itself.
    explicit Counting(const std::string& text) {
        readSet(set, text);
        set.createLeafMapping();
        set.speciesTree->numberTree();
        set.speciesTree->preprocessLCA();
    }
    SpeciesNode* species(const std::string& name) { return leafNamed(*set.speciesTree, name); }

    ref::Cost count(GeneTreeRooted& g) {
        set.mapGeneTree(g);
        // The relevant tree is written into the species nodes, which all gene trees of the set
        // share. It holds for g only until the next build, so the loss count has to follow
        // directly.
        engine::buildRelevantTree(set.speciesTree->root, g, false);
        return {set.countDuplications(g), static_cast<unsigned>(engine::lossCount<false>(g))};
    }
    // The unrooted tree in its current rooting (all directions mapped).
    ref::Cost countCurrent(GeneTreeUnrooted& g) {
        // Nothing is mapped here: the caller must have run mapGeneTree(g, true) once, after which
        // reroots may come between counts. The relevant tree is built again each time.
        engine::buildRelevantTree(set.speciesTree->root, g, false);
        return {set.countDuplications(g), static_cast<unsigned>(engine::lossCount<false>(g))};
    }
};

TEST(Counting, WorkedExamples) {
    // For ((a,c),b) on ((a,b),c), both inner gene nodes map to the species root, which makes one
    // duplication. The copy (a,c) lacks b; the copy leading to b lacks c and a: three losses. In
    // (a,c) species b occurs nowhere in the gene tree, so its absence costs nothing.
    struct Case {
        const char* gene;
        ref::Cost cost;
    } cases[] = {
        {"((a,c),b)", {1, 3}},
        {"((a,a),b)", {1, 0}},
        {"(a,c)", {0, 0}},
        {"((a,b),c)", {0, 0}},
        {"((a,b),(a,c))", {1, 2}},
        // All leaves of one species: n - 1 duplications, no losses.
        {"(a,a)", {1, 0}},
        {"((a,a),(a,a))", {3, 0}},
        {"((((c,c),c),c),c)", {4, 0}},
        {"(b,((b,b),(b,(b,b))))", {5, 0}},
    };
    for (const Case& k : cases) {
        // The first line is the species tree and the second a gene tree holding all three species,
        // which keeps them all in the set. The tree under test is therefore the rooted gene tree
        // with index 1.
        Counting c(std::string("((a,b),c);\n((a,b),c);\n") + k.gene + ";\n");
        EXPECT_EQ(c.count(*c.set.rootedGeneTrees[1]), k.cost) << k.gene;
    }
}

TEST(Counting, MappingAndRelevantTreeOfGeneCopies) {
    Counting c("((a,b),c);\n((a,b),c);\n((a,a),b);\n");
    SpeciesNode* a = c.species("a");
    SpeciesNode* b = c.species("b");
    SpeciesNode* inner = a->parent();
    GeneTreeRooted& g = *c.set.rootedGeneTrees[1];
    // Called for its effect: it fills in the mappings that are read below. The cost itself is
    // covered by the worked examples.
    c.count(g);
    GeneNodeRooted* cherry = g.root->child(0);
    EXPECT_EQ(cherry->child(0)->mapping, a);
    EXPECT_EQ(cherry->child(1)->mapping, a);  // gene copies share the species leaf
    EXPECT_EQ(cherry->mapping, a);
    EXPECT_EQ(g.root->mapping, inner);
    EXPECT_EQ(g.root->child(1)->mapping, b);
}

TEST(Counting, RelevantTreeSkipsAbsentSpecies) {
    struct Case {
        const char* gene;
        // For a, b, c, the inner node (a,b) and the root.
        unsigned leafCount[5];
        // A species leaf is relevant when it has gene leaves, an inner node when both its children
        // have some below them. For ((a,a),b) the root counts 3 leaves but all lie on the side of
        // (a,b), so it is not relevant.
        bool relevant[5];
        // Depth counts relevant nodes only, from 1 at the topmost one; 0 goes with a node that is
        // not relevant. In (a,c) the inner node is skipped, so a has depth 2 directly below the
        // root's 1.
        unsigned depth[5];
    } cases[] = {
        {"((a,a),b)", {2, 1, 0, 3, 3}, {true, true, false, true, false}, {2, 2, 0, 1, 0}},
        {"(a,c)", {1, 0, 1, 1, 2}, {true, false, true, false, true}, {2, 0, 2, 0, 1}},
        {"((b,c),c)", {0, 1, 2, 1, 3}, {false, true, true, false, true}, {0, 2, 2, 0, 1}},
        {"(b,b)", {0, 2, 0, 2, 2}, {false, true, false, false, false}, {0, 1, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.gene);
        Counting c(std::string("((a,b),c);\n((a,b),c);\n") + k.gene + ";\n");
        c.count(*c.set.rootedGeneTrees[1]);
        SpeciesNode* a = c.species("a");
        SpeciesNode* nodes[5] = {a, c.species("b"), c.species("c"), a->parent(), c.set.speciesTree->root};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(nodes[i]->leafCount, k.leafCount[i]) << "node " << i;
            EXPECT_EQ(nodes[i]->relevant, k.relevant[i]) << "node " << i;
            EXPECT_EQ(static_cast<unsigned>(nodes[i]->depth), k.depth[i]) << "node " << i;
        }
    }
}

TEST(Counting, UnrootedWorkedExampleAtThreeRootings) {
    Counting c("((a,b),c);\n((a,b),c);\n[&U](a,(b,c));\n");
    GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[0];
    // Maps all directions once; the two reroots below are counted without mapping again.
    c.set.mapGeneTree(g, true);
    // Rerooting relinks the nodes and keeps their identity, so pointers taken here still name the
    // same nodes afterwards.
    GeneNodeUnrooted* cherry = g.root->child(1);
    GeneNodeUnrooted* b = cherry->child(0);
    GeneNodeUnrooted* cc = cherry->child(1);
    EXPECT_EQ(c.countCurrent(g), (ref::Cost{1, 3}));
    g.reroot(cherry, b);
    EXPECT_EQ(newickOf(g), "((a,c),b)");
    EXPECT_EQ(c.countCurrent(g), (ref::Cost{1, 3}));
    // Starts from the rooting left by the previous call, not from the one that was read. This
    // third rooting agrees with the species tree, hence no duplication and no loss.
    g.reroot(cherry, cc);
    EXPECT_EQ(newickOf(g), "((a,b),c)");
    EXPECT_EQ(g.root->child(0), cherry);
    EXPECT_EQ(g.root->child(1), cc);
    EXPECT_EQ(c.countCurrent(g), (ref::Cost{0, 0}));
}

// Pairs each node of a tree read by the engine with the node of the
// reference tree at the same place (children in input order).
template <class Node>
void correspond(Node* x, const ref::Tree& t, int i, std::vector<Node*>& out) {
    // The vector is indexed by reference node and must already have one entry for each. Pairing
    // goes by place, so it has to happen before the first reroot; the pointers stay usable after
    // it.
    out[i] = x;
    const auto& kids = t.nodes[i].children;
    // Stops this branch before children are looked up that one of the trees lacks.
    ASSERT_EQ(kids.size(), x->isLeaf() ? 0u : 2u);
    for (std::size_t k = 0; k < kids.size(); ++k) correspond(x->child(static_cast<int>(k)), t, kids[k], out);
}

// Every directed mapping of every non-root node is the LCA of the species of
// the leaves on its side of that edge; the root's own mapping is the LCA of
// all leaves.
void expectDirectedMappingsFresh(GeneTreeUnrooted& g) {
    // Gathers the species of the leaves reachable from x without crossing to cut, following
    // neighbour links in all directions, so the result doesn't depend on the current rooting. The
    // LCA starts as null and takes the first leaf's species as it is.
    auto sideLca = [](GeneNodeUnrooted* x, GeneNodeUnrooted* cut) {
        SpeciesNode* m = nullptr;
        std::function<void(GeneNodeUnrooted*, GeneNodeUnrooted*)> walk = [&](GeneNodeUnrooted* y,
                                                                             GeneNodeUnrooted* from) {
            if (y->isLeaf()) {
                SpeciesNode* s = y->currentMapping();
                m = m == nullptr ? s : naiveLca(m, s);
            }
            for (GeneNodeUnrooted* n : y->neighbours)
                if (n != nullptr && n != from) walk(n, y);
        };
        walk(x, cut);
        return m;
    };
    for (GeneNodeUnrooted* x : g.nodes) {
        if (x == g.root) {
            EXPECT_EQ(x->currentMapping(), sideLca(x, nullptr)) << "root";
            continue;
        }
        for (int i = 0; i < 3; ++i)
            if (GeneNodeUnrooted* n = x->neighbours[i]) {
                // Slot i holds the mapping x has when neighbour i is its parent. For the unrooted
                // (a,(b,c)) on ((a,b),c), the cherry maps to the species root towards a, from b
                // and c, but to (a,b) towards c, from a and b.
                EXPECT_EQ(x->mappings[i], sideLca(x, n)) << "slot " << i << " of " << subtreeText(g, x);
            }
    }
}

// Parent links agree with child links and lead to the root.
void expectConsistentRooting(GeneTreeUnrooted& g) {
    ASSERT_EQ(g.root->parent(), nullptr);
    for (GeneNodeUnrooted* x : g.nodes) {
        for (int i = 0; i < 2; ++i)
            if (GeneNodeUnrooted* c = x->child(i)) {
                EXPECT_EQ(c->parent(), x);
            }
        // The step limit turns a cycle in the parent links into a failed comparison instead of an
        // endless loop.
        std::size_t steps = 0;
        GeneNodeUnrooted* y = x;
        while (y->parent() != nullptr && steps <= g.nodes.size()) y = y->parent(), ++steps;
        EXPECT_EQ(y, g.root);
    }
}

// Random species tree over ns species, a gene tree holding every species (so
// that none is removed), then random gene trees over random subsets with
// gene copies.
struct RandomSet {
    // Kept without its semicolon, which the users add before parsing it with the reference.
    std::string speciesNewick;
    // Species tree, then rooted, then unrooted trees, so index k in the two lists below is also
    // the index in the set's own lists.
    std::string text;
    std::vector<std::string> rooted;    // including the covering tree, first
    std::vector<std::string> unrooted;  // binary, two children at the top
};

RandomSet randomSet(std::mt19937& rng, int genes) {
    RandomSet s;
    const int ns = std::uniform_int_distribution<int>(2, 9)(rng);
    const std::vector<std::string> names = ref::speciesNames(ns);
    s.speciesNewick = ref::randomTree(names, rng);
    s.rooted.push_back(ref::randomTree(names, rng));
    // Even rounds yield a rooted tree and odd ones an unrooted tree. With genes = 6 that makes
    // four rooted trees, the covering one included, and three unrooted ones.
    for (int k = 0; k < genes; ++k) {
        std::vector<std::string> subset = names;
        std::shuffle(subset.begin(), subset.end(), rng);
        // The subset may shrink to a single species, which yields trees made of nothing but gene
        // copies.
        subset.resize(std::uniform_int_distribution<std::size_t>(1, subset.size())(rng));
        const int leaves = std::uniform_int_distribution<int>(2, 11)(rng);
        const std::string gene = ref::randomTree(ref::drawLeaves(subset, leaves, rng), rng);
        (k % 2 == 0 ? s.rooted : s.unrooted).push_back(gene);
    }
    s.text = s.speciesNewick + ";\n";
    for (const std::string& g : s.rooted) s.text += g + ";\n";
    for (const std::string& g : s.unrooted) s.text += "[&U]" + g + ";\n";
    return s;
}

TEST(Counting, RootedTreesMatchReference) {
    std::mt19937 rng = seededRng(3);
    for (int trial = 0; trial < 150; ++trial) {
        const RandomSet s = randomSet(rng, 6);
        SCOPED_TRACE(s.text);
        Counting c(s.text);
        const ref::Tree species = ref::parseNewick(s.speciesNewick + ";");
        std::vector<SpeciesNode*> speciesNodes(species.nodes.size());
        // Translates reference indices into engine nodes, so that the mapping of a gene node can
        // be compared node by node and not just by cost.
        correspond(c.set.speciesTree->root, species, species.root, speciesNodes);
        for (std::size_t k = 0; k < s.rooted.size(); ++k) {
            GeneTreeRooted& g = *c.set.rootedGeneTrees[k];
            const ref::Tree gene = ref::parseNewick(s.rooted[k] + ";");
            // This also maps g, so it has to come before the comparison of the mappings below.
            EXPECT_EQ(c.count(g), ref::reconcile(species, gene)) << s.rooted[k];
            std::vector<GeneNodeRooted*> geneNodes(gene.nodes.size());
            correspond(g.root, gene, gene.root, geneNodes);
            const std::vector<int> m = ref::mapping(species, gene);
            for (std::size_t i = 0; i < gene.nodes.size(); ++i)
                EXPECT_EQ(geneNodes[i]->mapping, speciesNodes[static_cast<std::size_t>(m[i])])
                    << "gene node " << i << " of " << s.rooted[k];
        }
    }
}

// The search maps the same gene trees again after every change of the species
// tree: mappings from the former shape must not survive.
TEST(Counting, RemappingAfterSpeciesTreeMoves) {
    std::mt19937 rng = seededRng(6);
    for (int trial = 0; trial < 40; ++trial) {
        const RandomSet s = randomSet(rng, 6);
        SCOPED_TRACE(s.text);
        Counting c(s.text);
        SpeciesTree& st = *c.set.speciesTree;
        for (int move = 0; move < 4; ++move) {
            std::uniform_int_distribution<std::size_t> pick(0, st.nodes.size() - 1);
            SpeciesNode* v;
            do v = st.nodes[pick(rng)];
            while (v == st.root);
            SpeciesNode* target;
            do target = st.nodes[pick(rng)];
            while (isAncestorOrSelf(v, target));
            st.moveSubtree(v, target);
            // The constructor of Counting prepared these tables for the shape before the move, so
            // they are rebuilt before anything is mapped.
            st.numberTree();
            st.preprocessLCA();
            // The reference reads the moved tree back from its own text, so the expected costs
            // follow the shape the engine really has.
            const ref::Tree species = ref::parseNewick(newickOf(st) + ";");
            SCOPED_TRACE("species tree " + newickOf(st));
            for (std::size_t k = 0; k < s.rooted.size(); ++k)
                EXPECT_EQ(c.count(*c.set.rootedGeneTrees[k]), ref::reconcile(species, ref::parseNewick(s.rooted[k] + ";")))
                    << s.rooted[k];
            for (std::size_t k = 0; k < s.unrooted.size(); ++k) {
                GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[k];
                c.set.mapGeneTree(g, true);
                expectDirectedMappingsFresh(g);
                // These trees are not rerooted here, so the input text still describes their
                // current rooting.
                EXPECT_EQ(c.countCurrent(g), ref::reconcile(species, ref::parseNewick(s.unrooted[k] + ";")))
                    << s.unrooted[k];
            }
        }
    }
}

// Every rooting of every unrooted tree, in the report's exploration order:
// cost and written tree as the reference predicts them, directed mappings
// still those of a fresh computation.
TEST(Counting, EveryRootingOfUnrootedTreesMatchesReference) {
    std::mt19937 rng = seededRng(4);
    for (int trial = 0; trial < 100; ++trial) {
        const RandomSet s = randomSet(rng, 6);
        SCOPED_TRACE(s.text);
        Counting c(s.text);
        const ref::Tree species = ref::parseNewick(s.speciesNewick + ";");
        for (std::size_t k = 0; k < s.unrooted.size(); ++k) {
            GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[k];
            const ref::Unrooted model(s.unrooted[k] + ";");
            std::vector<GeneNodeUnrooted*> nodes(model.input.nodes.size());
            correspond(g.root, model.input, model.input.root, nodes);
            // Mapped once per tree, outside the loop: what is tested is that reroots alone keep
            // the directed mappings right.
            c.set.mapGeneTree(g, true);
            for (auto [upper, lower] : model.explorationOrder()) {
                g.reroot(nodes[upper], nodes[lower]);
                const ref::Tree rooted = model.rootedAt(upper, lower);
                SCOPED_TRACE(ref::newick(rooted));
                // Comparing the text checks the order of the children as well as the topology.
                EXPECT_EQ(newickOf(g), ref::newick(rooted));
                EXPECT_EQ(c.countCurrent(g), ref::reconcile(species, rooted));
                expectConsistentRooting(g);
                expectDirectedMappingsFresh(g);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Rerooting

TEST(Reroot, OntoOwnChildrenRestoresTheTree) {
    Counting c("((a,b),(c,d));\n((a,b),(c,d));\n[&U]((a,(b,c)),d);\n");
    GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[0];
    c.set.mapGeneTree(g, true);
    // Snapshot of a node's links. Comparing slots is stricter than comparing the written tree,
    // which can't show through which slot a node reaches its parent.
    struct Slots {
        GeneNodeUnrooted* neighbours[3];
        std::uint16_t parentIndex;
    };
    std::vector<Slots> before;
    for (GeneNodeUnrooted* x : g.nodes)
        before.push_back({{x->neighbours[0], x->neighbours[1], x->neighbours[2]}, x->parentIndex});
    // The root already sits on this edge, so taking it out and putting it back must leave each
    // link in its former slot.
    g.reroot(g.root->child(0), g.root->child(1));
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        GeneNodeUnrooted* x = g.nodes[i];
        EXPECT_EQ(x->parentIndex, before[i].parentIndex) << i;
        for (int s = 0; s < 3; ++s) EXPECT_EQ(x->neighbours[s], before[i].neighbours[s]) << i << " slot " << s;
    }
    EXPECT_EQ(newickOf(g), "((a,(b,c)),d)");
    expectDirectedMappingsFresh(g);
}

TEST(Reroot, OntoCherryEdgeFollowsSlotOrder) {
    Counting c("((a,b),c);\n((a,b),c);\n[&U](a,(b,c));\n");
    GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[0];
    c.set.mapGeneTree(g, true);
    GeneNodeUnrooted* a = g.root->child(0);
    GeneNodeUnrooted* cherry = g.root->child(1);
    GeneNodeUnrooted* b = cherry->child(0);
    GeneNodeUnrooted* cc = cherry->child(1);
    // Taking the root off its old edge joins a and the cherry directly, so a enters the cherry's
    // slot that held the root, and the new root enters the slot that held b. Children are read in
    // slot order, hence a before c.
    g.reroot(cherry, b);
    EXPECT_EQ(g.root->child(0), cherry);
    EXPECT_EQ(g.root->child(1), b);
    EXPECT_EQ(cherry->parent(), g.root);
    EXPECT_EQ(cherry->child(0), a);
    EXPECT_EQ(cherry->child(1), cc);
    EXPECT_EQ(a->parent(), cherry);
    EXPECT_EQ(b->parent(), g.root);
    expectDirectedMappingsFresh(g);
}

TEST(Reroot, OntoLeafEdgeEitherWay) {
    for (bool leafFirst : {true, false}) {
        SCOPED_TRACE(leafFirst ? "leaf as child 0" : "leaf as child 1");
        Counting c("((a,b),(c,d));\n((a,b),(c,d));\n[&U]((a,b),(c,d));\n");
        GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[0];
        c.set.mapGeneTree(g, true);
        GeneNodeUnrooted* cd = g.root->child(1);
        GeneNodeUnrooted* d = cd->child(1);
        // Read before the reroot. A leaf has one neighbour, so only the content of its slot may
        // change, from cd to the root.
        const std::uint16_t leafSlot = d->parentIndex;
        if (leafFirst)
            g.reroot(d, cd);
        else
            g.reroot(cd, d);
        EXPECT_EQ(g.root->child(leafFirst ? 0 : 1), d);
        EXPECT_EQ(g.root->child(leafFirst ? 1 : 0), cd);
        EXPECT_EQ(d->parentIndex, leafSlot);
        EXPECT_EQ(d->neighbours[leafSlot], g.root);
        EXPECT_TRUE(d->isLeaf());
        // The slot that held the virtual root now holds (a,b), and comes first.
        EXPECT_EQ(newickOf(g), leafFirst ? "(d,((a,b),c))" : "(((a,b),c),d)");
        // The order of the root's children doesn't affect the cost. On ((a,b),(c,d)) the part
        // ((a,b),c) maps to the species root, as does the gene root: one duplication. That part
        // lacks d, and the copy leading to d lacks (a,b) and c: three losses.
        EXPECT_EQ(c.countCurrent(g), (ref::Cost{1, 3}));
        expectConsistentRooting(g);
        expectDirectedMappingsFresh(g);
    }
}

TEST(Reroot, RandomSequencesKeepMappingsValid) {
    std::mt19937 rng = seededRng(5);
    for (int trial = 0; trial < 60; ++trial) {
        const RandomSet s = randomSet(rng, 4);
        SCOPED_TRACE(s.text);
        Counting c(s.text);
        const ref::Tree species = ref::parseNewick(s.speciesNewick + ";");
        for (std::size_t k = 0; k < s.unrooted.size(); ++k) {
            GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[k];
            const ref::Unrooted model(s.unrooted[k] + ";");
            std::vector<GeneNodeUnrooted*> nodes(model.input.nodes.size());
            correspond(g.root, model.input, model.input.root, nodes);
            c.set.mapGeneTree(g, true);
            std::vector<std::pair<int, int>> edges;
            for (int x = 0; x < static_cast<int>(model.neighbours.size()); ++x)
                for (int y : model.neighbours[x]) edges.emplace_back(x, y);  // both orientations
            for (int step = 0; step < 12; ++step) {
                // Unlike the exploration order, this jumps between arbitrary edges, including the
                // one just used, so a reroot may have to turn a long path of parent links or none.
                const auto [a, b] = edges[rng() % edges.size()];
                g.reroot(nodes[a], nodes[b]);
                const ref::Tree rooted = model.rootedAt(a, b);
                SCOPED_TRACE("step " + std::to_string(step) + ": " + ref::newick(rooted));
                EXPECT_EQ(g.root->child(0), nodes[a]);
                EXPECT_EQ(g.root->child(1), nodes[b]);
                EXPECT_EQ(newickOf(g), ref::newick(rooted));
                EXPECT_EQ(c.countCurrent(g), ref::reconcile(species, rooted));
                expectConsistentRooting(g);
                expectDirectedMappingsFresh(g);
            }
            // Mapping afresh in the final rooting fills every slot with the
            // values the reroots kept.
            std::vector<std::array<SpeciesNode*, 3>> kept;
            // Copied before the tree is mapped again, since that overwrites the slots in place.
            for (GeneNodeUnrooted* x : g.nodes) kept.push_back({x->mappings[0], x->mappings[1], x->mappings[2]});
            c.set.mapGeneTree(g, true);
            for (std::size_t i = 0; i < g.nodes.size(); ++i) {
                // The root is left out: it lies on an edge of the unrooted tree and its slots are
                // not part of the comparison.
                if (g.nodes[i] == g.root) continue;
                for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(g.nodes[i]->mappings[slot], kept[i][slot]);
            }
        }
    }
}

TEST(Reroot, InconsistentArgumentsEndTheProgram) {
    const std::string text = "((a,b),(c,d));\n((a,b),(c,d));\n[&U]((a,b),(c,d));\n";
    EXPECT_EXIT(
        exitOnError([&] {
            // The set is built inside the statement, which a death test runs in a child process,
            // so the test process is left without its changes.
            Counting c(text);
            GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[0];
            GeneNodeUnrooted* a = g.root->child(0)->child(0);
            GeneNodeUnrooted* d = g.root->child(1)->child(1);
            // The two nodes are leaves on opposite sides and share no edge, so there is no place
            // for the root between them. The pattern is anchored at both ends and pins down the
            // whole error output.
            g.reroot(a, d);
        }),
        ::testing::ExitedWithCode(1), "^ERROR: node not found in getDirection\n\n$");
    EXPECT_EXIT(
        exitOnError([&] {
            Counting c(text);
            GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[0];
            // Again two nodes without a common edge: a lies below the other child of the root.
            c.set.getLCA(g.root->child(0)->child(0), g.root->child(1));
        }),
        ::testing::ExitedWithCode(1), "^ERROR: direction not found in getMappingDirected\n$");
}

// ---------------------------------------------------------------------------
// Deep trees (the suite runs on a large stack, as the program does)

TEST(DeepTrees, UnrootedCaterpillarMapsAndReroots) {
    constexpr int kLeaves = 100000;
    const std::vector<std::string> species = ref::speciesNames(20);
    std::vector<std::string> labels;
    // Cycling through the names uses all 20 species, so no covering gene tree is needed and this
    // tree is the first of its list.
    for (int j = 0; j < kLeaves; ++j) labels.push_back(species[static_cast<std::size_t>(j % 20)]);
    const std::string gene = ref::caterpillar(labels);
    const std::string speciesText = ref::caterpillar(species) + ";\n";
    Counting c(speciesText + "[&U]" + gene + ";\n");
    GeneTreeUnrooted& g = *c.set.unrootedGeneTrees[0];
    c.set.mapGeneTree(g, true);
    // Remembers the original root edge, to return to it at the end.
    GeneNodeUnrooted* c0 = g.root->child(0);
    GeneNodeUnrooted* c1 = g.root->child(1);
    // The far end: the cherry of the first two leaves.
    GeneNodeUnrooted* x = g.root;
    while (!x->child(0)->isLeaf()) x = x->child(0);
    // Moves the root from one end of the caterpillar to the other, so the parent direction turns
    // around along a path of nearly 100000 nodes.
    g.reroot(x->child(0), x);
    const ref::Cost far = c.countCurrent(g);
    // The same rooting read as a rooted tree costs the same.
    Counting rootedCopy(speciesText + newickOf(g) + ";\n");
    EXPECT_EQ(rootedCopy.count(*rootedCopy.set.rootedGeneTrees[0]), far);
    // Passing the former children in their old order has to restore the input exactly, child order
    // included.
    g.reroot(c0, c1);
    EXPECT_EQ(newickOf(g), gene);
}

}  // namespace
