// Tree model and edits: interned names, rooted and unrooted node views,
// siblings, the rSPR move, leaf removal, unary-node suppression and the
// debugging dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/TestUtil.h"
#include "support/TreeFixtures.h"
#include "tree/WorkerPool.h"

namespace {

using fixtures::leafNamed;
using fixtures::nameOf;
using fixtures::readText;
using fixtures::RNamed;
using fixtures::RNode;
using fixtures::RTree;
using fixtures::rx;
using fixtures::snapshot;
using fixtures::UNode;
using fixtures::validateTree;

// A name that has no entry counts as 0, and find() is used so that asking does not itself create
// one. To tell an erased entry from one left at zero, the tests ask namelist.count() instead.
int nameCount(const std::string& name) {
    auto it = NodeID::namelist.find(name);
    return it == NodeID::namelist.end() ? 0 : it->second.load();
}

// Newick text of a random binary tree with leaves t0 .. t(n-1).
std::string randomTreeText(std::mt19937& rng, int n) {
    // Shared by the whole recursion, so the leaves are numbered from left to right in the text.
    int next = 0;
    std::function<std::string(int)> build = [&](int leaves) -> std::string {
        if (leaves == 1) return "t" + std::to_string(next++);
        // Between 1 and leaves - 1, so both sides get at least one leaf and the recursion ends.
        // With 3 leaves and left = 1 the text is (t0,(t1,t2)). n must be at least 1, as the range
        // would be invalid for 0.
        const int left = std::uniform_int_distribution<int>(1, leaves - 1)(rng);
        // Built in a statement of its own because C++ does not fix the order in which operands of
        // + are evaluated. Both calls draw from rng and advance next, so a seed would otherwise
        // not pin down one text.
        const std::string a = build(left);
        return "(" + a + "," + build(leaves - left) + ")";
    };
    return build(n) + ";";
}

// The nodes of the subtree below n, n included.
std::set<RNode*> subtreeOf(RNode* n) {
    // n must not be null. Empty child slots are skipped, so unary nodes and leaves work too.
    std::set<RNode*> out;
    std::vector<RNode*> stack{n};
    while (!stack.empty()) {
        RNode* x = stack.back();
        stack.pop_back();
        out.insert(x);
        for (int i = 0; i < 2; ++i)
            if (x->child(i) != nullptr) stack.push_back(x->child(i));
    }
    return out;
}

// child must be one of the two children of parent: whatever is not in slot 0 is reported as slot
// 1, without a check.
int slotIn(RNode* parent, RNode* child) { return parent->child(0) == child ? 0 : 1; }

// ---------------------------------------------------------------- names

TEST(NodeIDNames, SharedEntryAcrossTreesCountedAndReleased) {
    // The name table outlives the single test, so each count below is only meaningful if the name
    // starts out unused.
    ASSERT_EQ(nameCount("ShareA"), 0);
    // Held by pointer so that each tree can be destroyed at a chosen point between the checks.
    auto first = std::make_unique<RTree>();
    auto second = std::make_unique<RTree>();
    ASSERT_TRUE(readText(*first, "(ShareA,ShareB);"));
    ASSERT_TRUE(readText(*second, "(ShareA,ShareC);"));
    EXPECT_EQ(nameCount("ShareA"), 2);
    EXPECT_EQ(nameCount("ShareB"), 1);
    RNamed* a1 = leafNamed(*first, "ShareA");
    RNamed* a2 = leafNamed(*second, "ShareA");
    // The keys are compared for identity of the name: equal names in different trees give the same
    // key, and different names, checked below, give different ones.
    EXPECT_EQ(a1->nameKey(), a2->nameKey()) << "one shared string";
    EXPECT_EQ(a1->entry, a2->entry);
    EXPECT_NE(leafNamed(*first, "ShareB")->nameKey(), leafNamed(*second, "ShareC")->nameKey());

    first.reset();
    EXPECT_EQ(nameCount("ShareA"), 1);
    EXPECT_EQ(NodeID::namelist.count("ShareB"), 0u) << "last user gone: entry erased";
    // The entry must outlive the tree that first brought the name in, since a2 still reads its
    // text through it.
    EXPECT_EQ(a2->getName(), "ShareA");
    second.reset();
    EXPECT_EQ(NodeID::namelist.count("ShareA"), 0u);
    EXPECT_EQ(NodeID::namelist.count("ShareC"), 0u);
}

// Trees of the same names read and destroyed on several threads at once (as
// the search's workers do with their copies): every count ends where it
// started, the names no tree holds any more are erased, and a name held all
// along (by a tree of this thread) keeps its entry whatever the others do.
TEST(NodeIDNames, CountedAndReleasedOnManyThreadsAtOnce) {
    // Contributes exactly one use of ManyA and one of ManyHeld, which are the counts expected once
    // the threads are done.
    auto held = std::make_unique<RTree>();
    ASSERT_TRUE(readText(*held, "(ManyA,ManyHeld);"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The tree dies at the end of each round, so the uses of ManyB can drop to zero and
            // rise again while other threads do the same. ManyOwn plus the thread number is used
            // by one thread alone, so its entry comes and goes in every round.
            for (int round = 0; round < 200; ++round) {
                RTree tree;
                const std::string own = "ManyOwn" + std::to_string(t);
                readText(tree, "((ManyA,ManyB),(" + own + ",ManyHeld));");
            }
        });
    // The counts are read only after all threads have ended, when no name is being added or
    // released any more.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(nameCount("ManyA"), 1);
    EXPECT_EQ(nameCount("ManyHeld"), 1);
    EXPECT_EQ(NodeID::namelist.count("ManyB"), 0u);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(NodeID::namelist.count("ManyOwn" + std::to_string(t)), 0u);
    held.reset();
    EXPECT_EQ(NodeID::namelist.count("ManyA"), 0u);
    EXPECT_EQ(NodeID::namelist.count("ManyHeld"), 0u);
}

// Nodes made and destroyed in the jobs of a worker pool, where each thread
// finds the names in a table of its own: after every job the counts are
// those of the nodes, whichever worker made or destroyed them, the names no
// node holds are erased, and a node made in a job keeps its entry after it.
TEST(NodeIDNames, CountsExactAfterEveryJobOfPoolThreads) {
    for (int workers : {2, 4}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        WorkerPool pool(workers);
        constexpr std::size_t count = 64;
        // Sized up front, so each job writes only its own element and the vector is not
        // reallocated while workers use it.
        std::vector<std::unique_ptr<RTree>> trees(count);
        pool.forEach(count, [&](std::size_t i, int) {
            trees[i] = std::make_unique<RTree>();
            // An even tree uses PoolA twice and an odd one once, so wrong counting of a name
            // repeated within one tree would show in the total.
            readText(*trees[i], i % 2 == 0 ? "((PoolA,PoolB),PoolA);" : "(PoolA,PoolOdd);");
            RTree passing;  // made and gone within the job
            readText(passing, "(PoolA,PoolGone);");
        });
        // 32 even trees with two uses and 32 odd trees with one make 64 + 32 = 96. The passing
        // trees add nothing, as they are gone when their jobs end.
        EXPECT_EQ(nameCount("PoolA"), static_cast<int>(count / 2 * 2 + count / 2));
        EXPECT_EQ(nameCount("PoolB"), static_cast<int>(count / 2));
        EXPECT_EQ(nameCount("PoolOdd"), static_cast<int>(count / 2));
        EXPECT_EQ(NodeID::namelist.count("PoolGone"), 0u);
        // The odd trees destroyed on the workers (each most likely on another
        // than made it), the even ones here.
        pool.forEach(count, [&](std::size_t i, int) {
            if (i % 2 == 1) trees[i].reset();
        });
        // Only the 32 even trees are left, with two uses of PoolA each, hence 64.
        EXPECT_EQ(nameCount("PoolA"), static_cast<int>(count));
        EXPECT_EQ(NodeID::namelist.count("PoolOdd"), 0u);
        trees.clear();
        EXPECT_EQ(NodeID::namelist.count("PoolA"), 0u);
        EXPECT_EQ(NodeID::namelist.count("PoolB"), 0u);
    }
    // Nested: the table of the outer one counts until it ends.
    {
        const NodeID::ThreadNames outer;
        {
            // Declared before the tree, so the tree is destroyed first and its names are released
            // while the inner object still exists.
            const NodeID::ThreadNames inner;
            RTree tree;
            readText(tree, "(NestA,NestB);");
        }
        // No node holds NestA here. The one remaining use belongs to the outer object, so the end
        // of the inner one must not have dropped it.
        EXPECT_EQ(nameCount("NestA"), 1) << "the table's count";
    }
    EXPECT_EQ(NodeID::namelist.count("NestA"), 0u);
}

// LabelX is used once as a leaf and once as the label of the inner node above it; both go through
// the same table, which gives 2.
TEST(NodeIDNames, LabelsAndDirectNodesShareTheSameEntry) {
    RTree tree;
    ASSERT_TRUE(readText(tree, "((LabelX,b)LabelX,c);"));
    EXPECT_EQ(nameCount("LabelX"), 2);
    {
        // A node that belongs to no tree counts as a user as well, and gives its use back at the
        // end of this block.
        RNamed direct("LabelX");
        EXPECT_EQ(nameCount("LabelX"), 3);
        // The cast is valid because this inner node carries a label and is therefore a named node.
        // An unlabelled one may not be cast this way.
        EXPECT_EQ(direct.nameKey(), static_cast<RNamed*>(tree.root->child(0))->nameKey());
        std::ostringstream out;
        out << static_cast<const NodeID&>(direct);
        EXPECT_EQ(out.str(), "name:LabelX");
    }
    EXPECT_EQ(nameCount("LabelX"), 2);
}

// ---------------------------------------------------------------- node views

TEST(NodeViews, NewNodesHaveNoLinks) {
    RNode r;
    EXPECT_EQ(r.parent(), nullptr);
    EXPECT_EQ(r.child(0), nullptr);
    EXPECT_EQ(r.child(1), nullptr);
    EXPECT_TRUE(r.isLeaf());
    UNode u;
    EXPECT_EQ(u.parentIndex, 0);
    for (UNode* n : u.neighbours) EXPECT_EQ(n, nullptr);
}

// The children are the two slots other than parentIndex, in ascending order. With parentIndex 1,
// child(0) is slot 0 and child(1) is slot 2. Changing parentIndex alone thus turns the view of the
// node without touching its links.
TEST(NodeViews, UnrootedParentAndChildrenFollowParentIndex) {
    UNode x, y, z, centre;
    centre.neighbours[0] = &x;
    centre.neighbours[1] = &y;
    centre.neighbours[2] = &z;
    struct Case {
        std::uint16_t parentIndex;
        UNode* parent;
        UNode* child0;
        UNode* child1;
    };
    const std::vector<Case> cases = {{0, &x, &y, &z}, {1, &y, &x, &z}, {2, &z, &x, &y}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.parentIndex);
        centre.parentIndex = k.parentIndex;
        EXPECT_EQ(centre.parent(), k.parent);
        EXPECT_EQ(centre.child(0), k.child0);
        EXPECT_EQ(centre.child(1), k.child1);
        EXPECT_EQ(centre.slotOf(k.parent), k.parentIndex);
    }
    // A node that is not among the neighbours gives -1, so the result has to be checked before it
    // is used as an index.
    EXPECT_EQ(centre.slotOf(&centre), -1);

    // The accessors are references into the slots.
    UNode w;
    // With the parent in slot 1, child(1) stands for slot 2, so the assignment must land there,
    // and clearing parent() must empty slot 1.
    centre.parentIndex = 1;
    centre.child(1) = &w;
    EXPECT_EQ(centre.neighbours[2], &w);
    centre.parent() = nullptr;
    EXPECT_EQ(centre.neighbours[1], nullptr);
}

TEST(NodeViews, GetSiblingIsTheOtherSlotOfTheParent) {
    RTree tree;
    ASSERT_TRUE(readText(tree, "((a,b),c);"));
    RNode* inner = tree.root->child(0);
    RNode* a = inner->child(0);
    RNode* b = inner->child(1);
    EXPECT_EQ(a->getSibling(), b);
    EXPECT_EQ(b->getSibling(), a);
    EXPECT_EQ(inner->getSibling(), tree.root->child(1));
    // Compares the addresses of the slots, not the nodes in them. An assignment through
    // getSibling() therefore relinks the parent's child slot, and a copy kept as a plain pointer
    // is needed to remember the old sibling.
    EXPECT_EQ(&a->getSibling(), &inner->child(1)) << "a reference to the slot itself";
    EXPECT_EQ(&b->getSibling(), &inner->child(0));

    UNode x, y, p;  // p's parent slot 0 stays empty
    p.neighbours[1] = &x;
    p.neighbours[2] = &y;
    // A new node has parentIndex 0, so slot 0 of x and y is their parent link, and the children of
    // p are its slots 1 and 2.
    x.neighbours[0] = &p;
    y.neighbours[0] = &p;
    EXPECT_EQ(x.getSibling(), &y);
    EXPECT_EQ(y.getSibling(), &x);
}

// ---------------------------------------------------------------- moveSubtree

TEST(MoveSubtree, PruneToRootAndBackOnFourLeaves) {
    RTree tree;
    ASSERT_TRUE(readText(tree, "((a,b),(c,d));"));
    const auto before = snapshot(tree);
    RNode* oldRoot = tree.root;
    RNode* p = oldRoot->child(0);
    RNode* q = oldRoot->child(1);
    RNode* a = leafNamed(tree, "a");
    RNode* b = leafNamed(tree, "b");

    // The parent p travels with a. It is cut out, b takes its slot in the old root, and p is put
    // above the old root as the new one. a keeps slot 0 of p and the old root fills slot 1.
    tree.moveSubtree(a, tree.root);
    ASSERT_TRUE(validateTree(tree));
    EXPECT_EQ(newickOf(tree), "(a,(b,(c,d)))");
    EXPECT_EQ(tree.root, p);
    EXPECT_EQ(p->parent(), nullptr);
    EXPECT_EQ(p->child(0), a);
    EXPECT_EQ(p->child(1), oldRoot);
    EXPECT_EQ(oldRoot->parent(), p);
    EXPECT_EQ(oldRoot->child(0), b);
    EXPECT_EQ(oldRoot->child(1), q);
    EXPECT_EQ(b->parent(), oldRoot);

    // Aiming at b puts p back between b and oldRoot, which becomes the root again as nothing is
    // above it.
    tree.moveSubtree(a, b);
    ASSERT_TRUE(validateTree(tree));
    EXPECT_EQ(newickOf(tree), "((a,b),(c,d))");
    EXPECT_TRUE(snapshot(tree) == before);
}

TEST(MoveSubtree, NoChangeForTargetParentOrChildOfRootToRoot) {
    RTree tree;
    ASSERT_TRUE(readText(tree, "((a,b),(c,(d,e)));"));
    const auto before = snapshot(tree);
    // A copy, so that the loop does not depend on tree.nodes staying as it is during the moves,
    // and so that the order of the list can be compared at the end.
    const std::vector<RNode*> nodesBefore = tree.nodes;
    for (RNode* v : nodesBefore) {
        if (v == tree.root) continue;
        // v already hangs from its parent, so there is nothing to regraft: p cannot be placed
        // above itself.
        tree.moveSubtree(v, v->parent());
        EXPECT_TRUE(snapshot(tree) == before) << "moveSubtree(v, parent) for " << newickOf(tree);
    }
    tree.moveSubtree(tree.root->child(0), tree.root);
    tree.moveSubtree(tree.root->child(1), tree.root);
    EXPECT_TRUE(snapshot(tree) == before);
    EXPECT_EQ(tree.nodes, nodesBefore);
}

TEST(MoveSubtree, ToRootAndBackToSiblingRestoresEveryLinkOnRandomTrees) {
    const unsigned seed = 977;
    std::cout << "[ seed     ] " << seed << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 60; ++round) {
        RTree tree;
        // At least two leaves, so that every tree has nodes other than the root to move.
        const std::string text = randomTreeText(rng, std::uniform_int_distribution<int>(2, 30)(rng));
        SCOPED_TRACE(text);
        ASSERT_TRUE(readText(tree, text));
        const auto before = snapshot(tree);
        const std::vector<RNode*> nodesBefore = tree.nodes;
        const std::vector<RNamed*> leavesBefore = tree.leaves;
        for (RNode* v : nodesBefore) {
            if (v == tree.root) continue;
            // All of these are read before the move, which rewrites the links they come from.
            RNode* p = v->parent();
            RNode* g = p->parent();
            RNode* s = v->getSibling();
            RNode* oldRoot = tree.root;
            const int slot = slotIn(p, v);

            tree.moveSubtree(v, tree.root);
            ASSERT_TRUE(validateTree(tree));
            EXPECT_EQ(tree.root, p);
            EXPECT_EQ(p->child(slot), v);
            // p is the root itself, so the target was v's own parent and the move must do nothing.
            if (g == nullptr) {
                EXPECT_TRUE(snapshot(tree) == before) << "v was already a child of the root";
            } else {
                EXPECT_EQ(p->child(1 - slot), oldRoot);
                EXPECT_EQ(oldRoot->parent(), p);
                EXPECT_EQ(s->parent(), g) << "the sibling took p's place";
            }

            // s now stands where p was, so regrafting above s puts p back in its old place. As v
            // keeps its slot in p, s returns to the other one. When the first move did nothing,
            // this one must also leave the tree as it was.
            tree.moveSubtree(v, s);
            ASSERT_TRUE(validateTree(tree));
            // Fatal, because the next node starts from this same tree and would be compared with a
            // state that no longer holds.
            ASSERT_TRUE(snapshot(tree) == before) << "not restored after moving " << nameOf(v);
        }
        EXPECT_EQ(tree.nodes, nodesBefore);
        EXPECT_EQ(tree.leaves, leavesBefore);
    }
}

TEST(MoveSubtree, RandomMovesRegraftAboveTheTarget) {
    const unsigned seed = 4242;
    std::cout << "[ seed     ] " << seed << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    RTree tree;
    ASSERT_TRUE(readText(tree, randomTreeText(rng, 25)));
    for (int move = 0; move < 400; ++move) {
        const std::size_t vi = std::uniform_int_distribution<std::size_t>(0, tree.nodes.size() - 1)(rng);
        RNode* v = tree.nodes[vi];
        if (v == tree.root) continue;
        // A target inside v's own subtree would hang the subtree from itself, and v's parent as
        // target changes nothing, so both are left out. The root and v's sibling remain allowed.
        const std::set<RNode*> below = subtreeOf(v);
        std::vector<RNode*> targets;
        for (RNode* t : tree.nodes)
            if (below.count(t) == 0 && t != v->parent()) targets.push_back(t);
        if (targets.empty()) continue;
        RNode* t = targets[std::uniform_int_distribution<std::size_t>(0, targets.size() - 1)(rng)];

        RNode* p = v->parent();
        RNode* g = p->parent();
        RNode* s = v->getSibling();
        const int slot = slotIn(p, v);
        // t's parent once p is cut out: g when t is the sibling.
        RNode* q = t == s ? g : t->parent();
        std::ostringstream vText;
        // Taken before the move, to show afterwards that only the place of the subtree changed and
        // not its shape, names or child order.
        tree.subtree2newickDFS(vText, v);

        tree.moveSubtree(v, t);
        ASSERT_TRUE(validateTree(tree)) << "move " << move;
        EXPECT_EQ(p->child(slot), v);
        EXPECT_EQ(p->child(1 - slot), t);
        EXPECT_EQ(t->parent(), p);
        EXPECT_EQ(p->parent(), q);
        // Nothing is above p when the target was the root, or when it was the sibling of a child
        // of the root; p must then be the root.
        if (q == nullptr) {
            EXPECT_EQ(tree.root, p);
        } else {
            EXPECT_TRUE(q->child(0) == p || q->child(1) == p);
        }
        // When t is the sibling it stays below p, so only for other targets does s move up to g.
        // If p was the root, g is null and s has become a root or lies below the regrafted p's old
        // position with no parent of its own.
        if (t != s) {
            EXPECT_EQ(s->parent(), g);
        }
        std::ostringstream after;
        tree.subtree2newickDFS(after, v);
        EXPECT_EQ(after.str(), vText.str()) << "the moved subtree is untouched";
        ASSERT_EQ(tree.leaves.size(), 25u);
    }
}

// ---------------------------------------------------------------- deleteLeafNode

TEST(DeleteLeafNode, RemovesTheLeafAndItsParent) {
    struct Case {
        std::string text;
        std::string leaf;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"((a,b),c);", "c", "(a,b)"},  // at root level: (a,b)'s node becomes the root
        {"((a,b),c);", "a", "(b,c)"},
        {"((a,b),(c,d));", "c", "((a,b),d)"},
        {"(((a,b),c),d);", "b", "((a,c),d)"},
        {"(a,b);", "a", "b"},
        {"((a),b);", "a", "(,b)"},  // a parent with no other child leaves an empty slot
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text + " delete " + k.leaf);
        RTree tree;
        ASSERT_TRUE(readText(tree, k.text));
        // The leaf is destroyed by the deletion, so everything the checks need is read from it
        // beforehand and its name is later taken from k.leaf.
        RNamed* leaf = leafNamed(tree, k.leaf);
        RNode* parent = leaf->parent();
        RNode* sibling = leaf->getSibling();
        RNode* grand = parent->parent();
        // -1 marks a parent that is the root. It is not used as an index, since that case is
        // checked through tree.root.
        const int parentSlot = grand == nullptr ? -1 : slotIn(grand, parent);
        const std::size_t nodes = tree.nodes.size();
        const std::size_t leaves = tree.leaves.size();
        const int users = nameCount(k.leaf);

        tree.deleteLeafNode(leaf);
        ASSERT_TRUE(validateTree(tree));
        EXPECT_EQ(newickOf(tree), k.result);
        // The leaf and its parent both go: ((a,b),c) has 5 nodes and keeps 3.
        EXPECT_EQ(tree.nodes.size(), nodes - 2);
        EXPECT_EQ(tree.leaves.size(), leaves - 1);
        EXPECT_EQ(nameCount(k.leaf), users - 1) << "the leaf was destroyed";
        if (grand == nullptr) {
            EXPECT_EQ(tree.root, sibling);
        } else {
            EXPECT_EQ(grand->child(parentSlot), sibling) << "the sibling took the parent's slot";
        }
        // The sibling is null when the parent had the leaf as its only child, as in ((a),b).
        if (sibling != nullptr) {
            EXPECT_EQ(sibling->parent(), grand);
        }
    }
}

// ---------------------------------------------------------------- suppressUnaryNodes

TEST(SuppressUnaryNodes, SplicesOutNodesWithOneChild) {
    struct Case {
        std::string text;
        std::string result;
        // The number of nodes left. For ((((a,b))),c) two of the 7 nodes are unary, which leaves
        // 5; in (((a))) the three unary nodes go and the leaf becomes the root.
        std::size_t nodes;
    };
    const std::vector<Case> cases = {
        {"((a),b);", "(a,b)", 3},
        {"(b,(a));", "(b,a)", 3},           // the child keeps the slot
        {"((a,b));", "(a,b)", 3},           // a root with one child
        {"(((a)),b);", "(a,b)", 3},         // a chain of two unary nodes
        {"((((a,b))),c);", "((a,b),c)", 5},
        {"(((a)));", "a", 1},
        {"((a)x,b);", "(a,b)", 3},          // a labelled unary node goes too
        {"((a,b),c);", "((a,b),c)", 5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        RTree tree;
        ASSERT_TRUE(readText(tree, k.text));
        tree.suppressUnaryNodes();
        ASSERT_TRUE(validateTree(tree));
        EXPECT_EQ(newickOf(tree), k.result);
        EXPECT_EQ(tree.nodes.size(), k.nodes);
    }
    EXPECT_EQ(nameCount("x"), 0) << "the label of the removed node was released";
}

TEST(SuppressUnaryNodes, BinaryTreeIsLeftAloneAndChildInSlotOneIsHandled) {
    RTree binary;
    ASSERT_TRUE(readText(binary, "((a,b),(c,d));"));
    const auto before = snapshot(binary);
    binary.suppressUnaryNodes();
    EXPECT_TRUE(snapshot(binary) == before);

    RTree tree;
    ASSERT_TRUE(readText(tree, "(((a,b)),c);"));
    RNode* unary = tree.root->child(0);
    // child() returns a reference to the slot, so the swap moves the only child from slot 0 to
    // slot 1, a layout the other cases, read straight from text, do not cover.
    std::swap(unary->child(0), unary->child(1));  // only child(1) set
    tree.suppressUnaryNodes();
    ASSERT_TRUE(validateTree(tree));
    EXPECT_EQ(newickOf(tree), "((a,b),c)");
}

// ---------------------------------------------------------------- debugging dump

std::string addr(const void* p) {
    // How a pointer is printed, null included, depends on the implementation, so the expected text
    // is made with a stream rather than with a fixed format.
    std::ostringstream o;
    o << p;
    return o.str();
}

TEST(OutputSubtree, OneIndentedLinePerNode) {
    RTree tree;
    ASSERT_TRUE(readText(tree, "((A,B)x,C);"));
    RNode* r = tree.root;
    RNode* x = r->child(0);
    RNode* a = x->child(0);
    RNode* b = x->child(1);
    RNode* c = r->child(1);
    auto links = [&](RNode* n) {
        return "addr:" + addr(n) + ", parent:" + addr(n->parent()) + ", children:{" + addr(n->child(0)) + ", " +
               addr(n->child(1)) + "}";
    };
    // Each level indents by two spaces. A node with children opens a parenthesis on its own line
    // and closes it at the same indentation; a leaf has neither. The root has no name, so its line
    // starts directly with the address.
    const std::string expected = links(r) + " (\n" +                      //
                                 "  name:x, " + links(x) + " (\n" +        //
                                 "    name:A, " + links(a) + "\n" +        //
                                 "    name:B, " + links(b) + "\n" +        //
                                 "  )\n" +                                  //
                                 "  name:C, " + links(c) + "\n" +          //
                                 ")\n";
    std::ostringstream out;
    tree.outputSubtree(out, tree.root, 0);
    EXPECT_EQ(out.str(), expected);

    std::ostringstream deeper;
    // The last argument alone sets the indentation: c is one level below the root, yet depth 2
    // gives four spaces.
    tree.outputSubtree(deeper, c, 2);
    EXPECT_EQ(deeper.str(), "    name:C, " + links(c) + "\n");
}

// A node type of the test's own, which adds nothing to RNode but differs from the types the dump
// can tell apart.
struct OtherNode : RNode {};

TEST(OutputSubtreeDeathTest, UnknownNodeTypeStops) {
    // The statement runs in a child process, so its exit does not end the test run. The codes keep
    // the outcomes apart: 2 for a text that could not be read, 0 for a dump that returned, and 1
    // for the expected stop.
    EXPECT_EXIT(
        exitOnError([&] {
            RTree tree;
            if (!readText(tree, "(A,B);")) std::exit(2);
            OtherNode* odd = tree.addNode<OtherNode>();
            odd->parent() = tree.root;
            // Must come before the next line: A is reached through the root's slot 0, which is
            // then given to the odd node.
            tree.root->child(0)->parent() = nullptr;
            tree.root->child(0) = odd;
            std::ostringstream out;
            tree.outputSubtree(out, tree.root, 0);
            std::exit(0);
        }),
        ::testing::ExitedWithCode(1), "^ERROR: " + rx("treenode of unknown type") + "\n$");
}

}  // namespace
