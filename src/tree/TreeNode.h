// Generic tree model: rooted binary nodes, unrooted degree-three nodes with a
// movable parent direction, interned node names and the owning tree container
// with its three edits (rSPR move, leaf removal, sibling).
//
// Every phase declares its node types on top of these templates; a node type T
// derives from TreeNodeRooted<T> or TreeNodeUnrooted<T>, so the accessors hand
// back the phase's own type.  The accessor overrides are `final`, so calls made
// through a phase node pointer are resolved statically.
//
// Invariants (checked by validateTree in the tests, not at run time):
//  - for every node n and child c = n->child(i) != nullptr: c->parent() == n;
//  - the tree's root has parent() == nullptr;
//  - `nodes` holds every node of the tree exactly once, `leaves` exactly the
//    nodes without children, both in creation order;
//  - every node's idx is its position in `nodes`.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tree/Globals.h"

template <class T>
class TreeNode {
public:
    virtual T*& parent() = 0;
    virtual T*& child(int i) = 0;
    virtual ~TreeNode() = default;

    // Position in its tree's node list, kept by the tree as nodes come and
    // go (0 for a node outside a tree): a dense id for arrays by node.
    std::uint32_t idx = 0;

    TreeNode() = default;
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    // Through the concrete type, whose accessors are final: no virtual call.
    bool isLeaf() {
        T* self = static_cast<T*>(this);
        return self->child(0) == nullptr && self->child(1) == nullptr;
    }

    // The parent's child slot that does not hold this node.  Requires a parent.
    T*& getSibling() {
        T* self = static_cast<T*>(this);
        T* p = self->parent();
        return p->child(0) == self ? p->child(1) : p->child(0);
    }
};

template <class T>
class TreeNodeRooted : public TreeNode<T> {
public:
    T* parentNode = nullptr;
    T* childNodes[2] = {nullptr, nullptr};

    T*& parent() final { return parentNode; }
    T*& child(int i) final { return childNodes[i]; }
};

template <class T>
class TreeNodeUnrooted : public TreeNode<T> {
public:
    T* neighbours[3] = {nullptr, nullptr, nullptr};
    std::uint16_t parentIndex = 0;

    T*& parent() final { return neighbours[parentIndex]; }
    // The i-th of the two non-parent slots, in slot order.
    T*& child(int i) final { return neighbours[i < parentIndex ? i : i + 1]; }

    // Slot holding `n`, or -1.
    int slotOf(const T* n) const {
        for (int i = 0; i < 3; ++i)
            if (neighbours[i] == n) return i;
        return -1;
    }
};

// Name of a named node, interned in the process-wide `namelist`: all nodes with
// the same name share one entry (with the number of nodes using it), so names
// compare by entry identity.  Nodes may be made and destroyed on several
// threads at once; the list itself is read only while no thread makes or
// destroys nodes.
class NodeID {
public:
    using NameList = std::map<std::string, std::atomic<int>>;
    static NameList namelist;

    explicit NodeID(const std::string& name);
    virtual ~NodeID();
    NodeID(const NodeID&) = delete;
    NodeID& operator=(const NodeID&) = delete;

    const std::string& getName() const { return entry->first; }
    // The label the node was written with in the input: its name, or for a
    // gene leaf named by its species (SpeciesTable) the gene's own label.
    const std::string& getLabel() const { return label != nullptr ? *label : entry->first; }
    // Address of the shared name string: equal exactly when the names are equal.
    const std::string* nameKey() const { return &entry->first; }

    NameList::iterator entry;
    // The input label when it differs from the name, else null; owned by the
    // SpeciesTable.
    const std::string* label = nullptr;

    // While one lives on a thread (the worker pool holds one around every
    // job), a name the thread's new nodes take is found in a table of the
    // thread's own after its first lookup in the list, without the list's
    // lock: threads reading many trees of a few names at once do not all
    // take that lock and search the list for every leaf.  Each name in the
    // table counts once more, so that its entry stays, until the last such
    // object on the thread ends; then the counts are those of the nodes
    // again and a name no node holds is erased.
    class ThreadNames {
    public:
        ThreadNames();
        ~ThreadNames();
        ThreadNames(const ThreadNames&) = delete;
        ThreadNames& operator=(const ThreadNames&) = delete;
    };
};

std::ostream& operator<<(std::ostream& os, const NodeID& id);

// The nodes of root's subtree into `order`, children before parents (child
// 0's side first), without recursion: a gene tree may be as deep as it has
// leaves.  stack is scratch.
template <class Node>
void postOrder(Node* root, std::vector<Node*>& order, std::vector<std::pair<Node*, bool>>& stack) {
    order.clear();
    stack.assign(1, {root, false});
    while (!stack.empty()) {
        auto [n, expanded] = stack.back();
        stack.pop_back();
        if (expanded || n->isLeaf()) {
            order.push_back(n);
            continue;
        }
        stack.emplace_back(n, true);
        stack.emplace_back(n->child(1), false);
        stack.emplace_back(n->child(0), false);
    }
}

// Owner of one tree: every node of `nodes` belongs to it, and only the tree
// deletes nodes (when destroyed, cleared, or by its edits).
template <class Node, class NamedNode>
class Tree {
public:
    using NodeType = Node;
    using NamedNodeType = NamedNode;

    Node* root = nullptr;
    std::vector<Node*> nodes;
    std::vector<NamedNode*> leaves;

    Tree() = default;
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    virtual ~Tree() { clear(); }

    // A new node of type T (Node, NamedNode or a type derived from them),
    // owned by the tree: appended to `nodes`, its idx its position there.
    // The caller links it.
    template <class T, class... Args>
    T* addNode(Args&&... args) {
        auto node = std::make_unique<T>(std::forward<Args>(args)...);
        node->idx = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back(node.get());
        return node.release();
    }

    // The same for a leaf, appended to `leaves` as well.
    template <class T, class... Args>
    T* addLeaf(Args&&... args) {
        T* leaf = addNode<T>(std::forward<Args>(args)...);
        leaves.push_back(leaf);
        return leaf;
    }

    // Deletes every node: the tree is empty.
    void clear() {
        for (Node* n : nodes) delete n;
        nodes.clear();
        leaves.clear();
        root = nullptr;
    }

    // rSPR: detach v together with its parent p (v's sibling takes p's place)
    // and reinsert p on the edge above target; v keeps its slot in p.
    // Preconditions (unchecked): v is not the root, target is neither v nor
    // inside v's subtree.  Constant time.
    void moveSubtree(Node* v, Node* target) {
        Node* p = v->parent();
        if (target == p) return;
        Node* g = p->parent();
        const int k = (p->child(0) == v) ? 1 : 0;
        Node* s = p->child(k);
        s->parent() = g;
        if (g == nullptr) {
            root = s;
            p->child(k) = nullptr;
        } else {
            (g->child(0) == p ? g->child(0) : g->child(1)) = s;
        }
        Node* q = target->parent();
        if (q == nullptr) {
            root = p;
        } else {
            (q->child(0) == target ? q->child(0) : q->child(1)) = p;
        }
        p->parent() = q;
        target->parent() = p;
        p->child(k) = target;
    }

    // Removes a leaf and its parent; the leaf's sibling takes the parent's
    // place.  Precondition (unchecked): the leaf has a parent.
    void deleteLeafNode(NamedNode* leaf) {
        Node* l = leaf;
        Node* p = l->parent();
        Node* g = p->parent();
        const int k = (p->child(0) == l) ? 1 : 0;
        Node* s = p->child(k);
        if (s != nullptr) s->parent() = g;
        if (g == nullptr) {
            root = s;
            p->child(k) = nullptr;
        } else {
            (g->child(0) == p ? g->child(0) : g->child(1)) = s;
        }
        eraseOne(leaves, leaf);
        reindexFrom(std::min(eraseOne(nodes, l), eraseOne(nodes, p)));
        p->child(0) = p->child(1) = nullptr;
        delete p;
        delete leaf;
    }

    // Splices out every node with exactly one child (the child takes its
    // place).  Such a node carries no information for reconciliation, and
    // the counting rules assume two children at every internal node.
    void suppressUnaryNodes() {
        std::vector<Node*> kept;
        kept.reserve(nodes.size());
        for (Node* u : nodes) {
            Node* c0 = u->child(0);
            Node* c1 = u->child(1);
            if ((c0 == nullptr) == (c1 == nullptr)) {
                kept.push_back(u);
                continue;
            }
            Node* c = c0 != nullptr ? c0 : c1;
            Node* p = u->parent();
            c->parent() = p;
            if (p == nullptr)
                root = c;
            else
                (p->child(0) == u ? p->child(0) : p->child(1)) = c;
            u->child(0) = u->child(1) = nullptr;
            u->parent() = nullptr;
            delete u;
        }
        nodes.swap(kept);
        reindexFrom(0);
    }

    // Debugging dump, one line per node (not used by any run).
    void outputSubtree(std::ostream& os, Node*& node, int depth) {
        for (int i = 0; i < depth; ++i) os << "  ";
        if (typeid(*node) == typeid(NamedNode)) {
            os << "name:" << static_cast<NamedNode*>(node)->getName() << ", " << *node;
        } else if (typeid(*node) == typeid(Node)) {
            os << *node;
        } else {
            fatalError("treenode of unknown type");
        }
        const bool inner = node->child(0) != nullptr || node->child(1) != nullptr;
        if (inner) os << " (";
        os << '\n';
        for (int i = 0; i < 2; ++i)
            if (node->child(i) != nullptr) outputSubtree(os, node->child(i), depth + 1);
        if (inner) {
            for (int i = 0; i < depth; ++i) os << "  ";
            os << ")\n";
        }
    }

private:
    // Removes e, which the list holds once, keeping the order of the rest;
    // returns the position it had.  Searched from the end: the nodes removed
    // most often (trial leaves and their parents) are the last ones added.
    template <class V, class E>
    static std::size_t eraseOne(V& v, E* e) {
        for (auto it = v.end(); it != v.begin();)
            if (*--it == e) {
                const auto at = static_cast<std::size_t>(it - v.begin());
                v.erase(it);
                return at;
            }
        return v.size();
    }

    // Every node from position `from` on gets its position as idx again.
    void reindexFrom(std::size_t from) {
        for (std::size_t i = from; i < nodes.size(); ++i) nodes[i]->idx = static_cast<std::uint32_t>(i);
    }
};

template <class T>
std::ostream& operator<<(std::ostream& os, TreeNodeRooted<T>& n) {
    return os << "addr:" << static_cast<const void*>(&n) << ", parent:" << static_cast<const void*>(n.parentNode)
              << ", children:{" << static_cast<const void*>(n.childNodes[0]) << ", "
              << static_cast<const void*>(n.childNodes[1]) << "}";
}

template <class T>
std::ostream& operator<<(std::ostream& os, TreeNodeUnrooted<T>& n) {
    return os << "addr:" << static_cast<const void*>(&n) << ", parent:" << static_cast<const void*>(n.parent())
              << ", children:{" << static_cast<const void*>(n.child(0)) << ", "
              << static_cast<const void*>(n.child(1)) << "}";
}
