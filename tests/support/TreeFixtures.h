// Minimal node and tree types over the generic tree model, and helpers for
// reading trees from text and checking their structural invariants.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/TestUtil.h"
#include "tree/Input.h"
#include "tree/TreeIO.h"
#include "tree/TreeNode.h"

namespace fixtures {

// Rooted nodes.
struct RNode : TreeNodeRooted<RNode> {};
struct RNamed : RNode, NodeID {
    explicit RNamed(const std::string& name) : NodeID(name) {}
};
class RTree : public TreeIO<Tree<RNode, RNamed>> {};

// Unrooted nodes (degree three, movable parent direction).
struct UNode : TreeNodeUnrooted<UNode> {};
struct UNamed : UNode, NodeID {
    explicit UNamed(const std::string& name) : NodeID(name) {}
};
class UTree : public TreeIO<Tree<UNode, UNamed>> {};

// Reads one whole tree "(...);" from text with the reading protocol.
template <class TreeT>
bool readText(TreeT& tree, const std::string& text) {
    TextInput in(text);
    const bool ok = tree.readTree(in.input);
    tree.input = nullptr;  // the Input dies here
    return ok;
}

// Name of a node, or "" for an unnamed one.
template <class Node>
std::string nameOf(Node* n) {
    const NodeID* id = dynamic_cast<const NodeID*>(n);
    return id == nullptr ? std::string() : id->getName();
}

// The first leaf with the given name (fails the test if there is none).
template <class TreeT>
typename TreeT::NamedNodeType* leafNamed(TreeT& tree, const std::string& name) {
    for (auto* l : tree.leaves)
        if (l->getName() == name) return l;
    ADD_FAILURE() << "no leaf named " << name;
    return nullptr;
}

// Checks the invariants of a tree:
//  - an empty tree has no root and empty lists;
//  - the root's parent is null;
//  - every child's parent is the node holding it;
//  - the nodes reachable from the root are exactly `nodes`, each listed once,
//    each with its position there as idx;
//  - `leaves` lists exactly the childless nodes, in their `nodes` order, and
//    each of them is of the named node type with a non-empty name.
// Iterative, so it copes with very deep trees.
template <class TreeT>
::testing::AssertionResult validateTree(TreeT& tree) {
    using Node = typename TreeT::NodeType;
    using Named = typename TreeT::NamedNodeType;
    if (tree.root == nullptr) {
        if (!tree.nodes.empty() || !tree.leaves.empty())
            return ::testing::AssertionFailure() << "no root, but " << tree.nodes.size() << " nodes";
        return ::testing::AssertionSuccess();
    }
    if (tree.root->parent() != nullptr) return ::testing::AssertionFailure() << "the root has a parent";

    std::unordered_map<Node*, std::size_t> listed;  // node -> index in nodes
    listed.reserve(tree.nodes.size());
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        if (tree.nodes[i] == nullptr) return ::testing::AssertionFailure() << "null entry " << i << " in nodes";
        if (!listed.emplace(tree.nodes[i], i).second)
            return ::testing::AssertionFailure() << "node listed twice in nodes (index " << i << ")";
        if (tree.nodes[i]->idx != i)
            return ::testing::AssertionFailure() << "node " << i << " in nodes has idx " << tree.nodes[i]->idx;
    }

    std::size_t reached = 0;
    std::vector<Node*> stack{tree.root};
    std::unordered_map<Node*, bool> seen;
    seen.reserve(tree.nodes.size());
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (!seen.emplace(n, true).second) return ::testing::AssertionFailure() << "node reached twice (a cycle)";
        if (listed.count(n) == 0) return ::testing::AssertionFailure() << "reachable node missing from nodes";
        ++reached;
        for (int i = 0; i < 2; ++i) {
            Node* c = n->child(i);
            if (c == nullptr) continue;
            if (c->parent() != n)
                return ::testing::AssertionFailure()
                       << "child " << i << " of node " << listed[n] << " has another parent";
            stack.push_back(c);
        }
    }
    if (reached != tree.nodes.size())
        return ::testing::AssertionFailure() << tree.nodes.size() << " nodes listed, " << reached << " reachable";

    std::vector<Node*> expectedLeaves;
    for (Node* n : tree.nodes)
        if (n->child(0) == nullptr && n->child(1) == nullptr) expectedLeaves.push_back(n);
    if (expectedLeaves.size() != tree.leaves.size())
        return ::testing::AssertionFailure()
               << expectedLeaves.size() << " childless nodes, " << tree.leaves.size() << " leaves listed";
    for (std::size_t i = 0; i < expectedLeaves.size(); ++i) {
        Node* l = tree.leaves[i];
        if (l != expectedLeaves[i]) return ::testing::AssertionFailure() << "leaves differ at index " << i;
        if (typeid(*l) != typeid(Named)) return ::testing::AssertionFailure() << "leaf " << i << " is not named";
        if (static_cast<Named*>(l)->getName().empty())
            return ::testing::AssertionFailure() << "leaf " << i << " has an empty name";
    }
    return ::testing::AssertionSuccess();
}

// Every link of a tree, by node identity: the root and, per node of `nodes`,
// its parent and both child slots.  Equal snapshots mean an identical tree.
template <class Node>
struct LinkSnapshot {
    Node* root = nullptr;
    std::map<Node*, std::vector<Node*>> links;  // node -> {parent, child 0, child 1}
    bool operator==(const LinkSnapshot&) const = default;
};

template <class TreeT>
LinkSnapshot<typename TreeT::NodeType> snapshot(TreeT& tree) {
    LinkSnapshot<typename TreeT::NodeType> s;
    s.root = tree.root;
    for (auto* n : tree.nodes) s.links[n] = {n->parent(), n->child(0), n->child(1)};
    return s;
}

// Compares two trees node by node in child-slot order: same shape (including
// empty slots), same names, same named/unnamed kind.  Iterative.
template <class TreeA, class TreeB>
::testing::AssertionResult sameTree(TreeA& a, TreeB& b) {
    using NA = typename TreeA::NodeType;
    using NB = typename TreeB::NodeType;
    std::vector<std::pair<NA*, NB*>> stack{{a.root, b.root}};
    std::size_t visited = 0;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        if ((x == nullptr) != (y == nullptr))
            return ::testing::AssertionFailure() << "shape differs after " << visited << " nodes";
        if (x == nullptr) continue;
        ++visited;
        const bool xNamed = dynamic_cast<NodeID*>(x) != nullptr;
        const bool yNamed = dynamic_cast<NodeID*>(y) != nullptr;
        if (xNamed != yNamed || nameOf(x) != nameOf(y))
            return ::testing::AssertionFailure() << "names differ: '" << nameOf(x) << "' vs '" << nameOf(y) << "'";
        stack.emplace_back(x->child(1), y->child(1));
        stack.emplace_back(x->child(0), y->child(0));
    }
    return ::testing::AssertionSuccess();
}

// Escapes a literal text for use in a death-test regular expression.
inline std::string rx(const std::string& literal) {
    std::string out;
    for (char c : literal) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// Collects what is written to std::cerr while it lives.
class CerrCapture {
public:
    CerrCapture() : old(std::cerr.rdbuf(buffer.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;
    std::string text() const { return buffer.str(); }

private:
    std::ostringstream buffer;
    std::streambuf* old;
};

}  // namespace fixtures
