// A deliberately simple reconciliation, independent of the engine, for the
// engine tests: trees copied into plain index arrays, LCA by parent walks,
// duplications by their definition and losses by walking the path between a
// gene node's mapping and its child's mapping in the species tree restricted
// to the gene tree's species.  Quadratic and slow, but obviously right.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace scratch {

// A rooted binary tree over indices; -1 stands for "none".  For a species
// tree `label` is unused; for a gene tree it holds, per leaf, the index of
// its species leaf in the species tree (and -1 at internal nodes).
struct Rooted {
    std::vector<int> parent;
    std::vector<std::array<int, 2>> child;
    std::vector<int> label;
    int root = -1;

    int size() const { return static_cast<int>(parent.size()); }
    bool isLeaf(int n) const { return child[n][0] < 0 && child[n][1] < 0; }
};

// An unrooted gene tree as an undirected graph (the degree-two root node of
// the engine's form left out) and the edge its root currently sits on.  A
// tree of one leaf has rootB = -1.
struct Unrooted {
    std::vector<std::vector<int>> adj;
    std::vector<int> label;
    int rootA = -1;
    int rootB = -1;
};

// The rooted tree obtained by putting a new root node on the edge a-b (a its
// child 0, b its child 1); the new root gets the index adj.size().
inline Rooted rootOn(const Unrooted& u, int a, int b) {
    const int n = static_cast<int>(u.adj.size());
    Rooted t;
    t.parent.assign(n + 1, -1);
    t.child.assign(n + 1, {-1, -1});
    t.label = u.label;
    t.label.push_back(-1);
    if (b < 0) {  // a single leaf
        t.root = a;
        return t;
    }
    t.root = n;
    t.child[n] = {a, b};
    std::vector<std::pair<int, int>> stack = {{a, n}, {b, n}};  // node, its parent
    while (!stack.empty()) {
        auto [x, p] = stack.back();
        stack.pop_back();
        t.parent[x] = p;
        int k = 0;
        for (int y : u.adj[x]) {
            if (y == p || (x == a && y == b) || (x == b && y == a)) continue;
            t.child[x][k++] = y;
            stack.push_back({y, x});
        }
    }
    return t;
}

// Every edge of an unrooted tree, each once.
inline std::vector<std::pair<int, int>> edges(const Unrooted& u) {
    std::vector<std::pair<int, int>> out;
    for (int x = 0; x < static_cast<int>(u.adj.size()); ++x)
        for (int y : u.adj[x])
            if (x < y) out.push_back({x, y});
    return out;
}

// The rSPR move: v leaves together with its parent p (v's sibling takes p's
// place) and p is put back on the edge above x, with v in the slot it had.
inline Rooted moveAbove(Rooted t, int v, int x) {
    const int p = t.parent[v];
    const int k = t.child[p][0] == v ? 1 : 0;  // p's slot of v's sibling
    const int s = t.child[p][k];
    const int g = t.parent[p];
    t.parent[s] = g;
    if (g < 0)
        t.root = s;
    else
        t.child[g][t.child[g][0] == p ? 0 : 1] = s;
    const int q = t.parent[x];
    if (q < 0)
        t.root = p;
    else
        t.child[q][t.child[q][0] == x ? 0 : 1] = p;
    t.parent[p] = q;
    t.parent[x] = p;
    t.child[p][k] = x;
    return t;
}

// A species tree prepared for reconciliation: depths for the parent walks.
struct Species {
    const Rooted& tree;
    std::vector<int> depth;

    explicit Species(const Rooted& t) : tree(t), depth(t.size(), -1) {
        for (int n = 0; n < t.size(); ++n) depthOf(n);
    }

    int lca(int a, int b) const {
        while (depth[a] > depth[b]) a = tree.parent[a];
        while (depth[b] > depth[a]) b = tree.parent[b];
        while (a != b) {
            a = tree.parent[a];
            b = tree.parent[b];
        }
        return a;
    }

private:
    int depthOf(int n) {
        if (depth[n] < 0) depth[n] = tree.parent[n] < 0 ? 0 : depthOf(tree.parent[n]) + 1;
        return depth[n];
    }
};

struct Cost {
    int duplications = 0;
    int losses = 0;
    int total() const { return duplications + losses; }
};

// Duplications and losses of a rooted gene tree under LCA reconciliation.
inline Cost reconcile(const Species& s, const Rooted& g) {
    const Rooted& st = s.tree;
    // Mappings, children before parents.
    std::vector<int> order;
    std::vector<int> stack = {g.root};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        order.push_back(n);
        for (int c : g.child[n])
            if (c >= 0) stack.push_back(c);
    }
    std::vector<int> map(g.size(), -1);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const int n = *it;
        if (g.isLeaf(n)) {
            map[n] = g.label[n];
            continue;
        }
        int m = -1;
        for (int c : g.child[n])
            if (c >= 0) m = m < 0 ? map[c] : s.lca(m, map[c]);
        map[n] = m;
    }
    // The species tree restricted to the gene tree's species: a node is kept
    // when it holds one of them (a leaf) or both its sides hold some.
    std::vector<char> holds(st.size(), 0);
    for (int n : order)
        if (g.isLeaf(n))
            for (int y = g.label[n]; y >= 0 && !holds[y]; y = st.parent[y]) holds[y] = 1;
    auto kept = [&](int y) {
        if (st.isLeaf(y)) return holds[y] != 0;
        return holds[st.child[y][0]] && holds[st.child[y][1]];
    };
    Cost cost;
    for (int n : order) {
        if (g.isLeaf(n)) continue;
        const int t = map[n];
        bool duplication = false;
        for (int c : g.child[n])
            if (c >= 0 && map[c] == t) duplication = true;
        if (duplication) ++cost.duplications;
        // Each child edge loses one gene per kept species node it skips; below
        // a duplication the edge also loses the copy at t's other side.
        for (int c : g.child[n]) {
            if (c < 0 || map[c] == t) continue;
            int skipped = 0;
            for (int y = st.parent[map[c]]; y != t; y = st.parent[y])
                if (kept(y)) ++skipped;
            cost.losses += skipped + (duplication ? 1 : 0);
        }
    }
    return cost;
}

// Cheapest rooting of an unrooted gene tree, by trying every edge: the
// smallest a x duplications + b x losses (the first such edge).
inline Cost reconcileBestRooting(const Species& s, const Unrooted& u, long a = 1, long b = 1) {
    if (u.rootB < 0) return reconcile(s, rootOn(u, u.rootA, -1));
    Cost best = reconcile(s, rootOn(u, u.rootA, u.rootB));
    auto cost = [&](const Cost& c) { return a * c.duplications + b * c.losses; };
    for (auto [a, b] : edges(u)) {
        const Cost c = reconcile(s, rootOn(u, a, b));
        if (cost(c) < cost(best)) best = c;
    }
    return best;
}

// ---- copies of the program's trees ---------------------------------------

// Copies a tree of the program (rooted nodes) into index arrays, the index
// of a node being its position in tree.nodes.  Leaves of a gene tree are
// labelled through speciesOf (species leaf name -> index).
template <class TreeT>
Rooted copyRooted(TreeT& tree, const std::map<std::string, int>* speciesOf = nullptr) {
    using Node = typename TreeT::NodeType;
    using NamedNode = typename TreeT::NamedNodeType;
    std::map<Node*, int> index;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) index[tree.nodes[i]] = static_cast<int>(i);
    auto id = [&](Node* n) { return n == nullptr ? -1 : index.at(n); };
    Rooted t;
    for (Node* n : tree.nodes) {
        t.parent.push_back(id(n->parent()));
        t.child.push_back({id(n->child(0)), id(n->child(1))});
        int label = -1;
        if (speciesOf != nullptr && n->isLeaf()) label = speciesOf->at(dynamic_cast<NamedNode*>(n)->getName());
        t.label.push_back(label);
    }
    t.root = id(tree.root);
    return t;
}

// Copies an unrooted gene tree of the program: its edges (the root node
// spliced out) and the edge the root sits on.
template <class TreeT>
Unrooted copyUnrooted(TreeT& tree, const std::map<std::string, int>& speciesOf) {
    using Node = typename TreeT::NodeType;
    using NamedNode = typename TreeT::NamedNodeType;
    std::map<Node*, int> index;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) index[tree.nodes[i]] = static_cast<int>(i);
    Node* r = tree.root;
    Unrooted u;
    u.adj.resize(tree.nodes.size());
    u.label.assign(tree.nodes.size(), -1);
    for (Node* n : tree.nodes) {
        const int i = index.at(n);
        if (n->isLeaf()) u.label[i] = speciesOf.at(dynamic_cast<NamedNode*>(n)->getName());
        if (n == r) continue;
        for (Node* m : n->neighbours)
            if (m != nullptr && m != r) u.adj[i].push_back(index.at(m));
    }
    if (r->isLeaf()) {
        u.rootA = index.at(r);
    } else {
        u.rootA = index.at(r->child(0));
        u.rootB = index.at(r->child(1));
        u.adj[u.rootA].push_back(u.rootB);
        u.adj[u.rootB].push_back(u.rootA);
    }
    return u;
}

// Species leaf name -> index in tree.nodes.
template <class TreeT>
std::map<std::string, int> speciesIndex(TreeT& tree) {
    using NamedNode = typename TreeT::NamedNodeType;
    std::map<std::string, int> out;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i)
        if (auto* named = dynamic_cast<NamedNode*>(tree.nodes[i])) out[named->getName()] = static_cast<int>(i);
    return out;
}

}  // namespace scratch
