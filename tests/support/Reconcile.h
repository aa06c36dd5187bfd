// A reference reconciliation, written for plainness rather than speed, to
// check the engines against: trees as index vectors parsed from Newick, LCA by
// walking parents, duplications by definition, and losses counted as path
// lengths in an explicitly built species tree restricted to the gene tree's
// species (unary nodes contracted).  Unrooted gene trees are modelled as a
// fixed neighbour order per node, from which the tree written at any rooting
// follows.  Also random tree texts for the randomised tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ref {

struct Node {
    std::string name;
    int parent = -1;
    std::vector<int> children;
};

struct Tree {
    std::vector<Node> nodes;
    int root = -1;

    bool isLeaf(int x) const { return nodes[x].children.empty(); }
    int depth(int x) const {
        int d = 0;
        for (; nodes[x].parent != -1; x = nodes[x].parent) ++d;
        return d;
    }
    std::vector<int> leaves() const {
        std::vector<int> out;
        for (int i = 0; i < static_cast<int>(nodes.size()); ++i)
            if (isLeaf(i)) out.push_back(i);
        return out;
    }
    // The names of the leaves below x, sorted.
    std::vector<std::string> namesBelow(int x) const {
        std::vector<std::string> names;
        std::vector<int> stack{x};
        while (!stack.empty()) {
            const int y = stack.back();
            stack.pop_back();
            if (isLeaf(y)) names.push_back(nodes[y].name);
            for (int c : nodes[y].children) stack.push_back(c);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    int leafNamed(const std::string& name) const {
        for (int i = 0; i < static_cast<int>(nodes.size()); ++i)
            if (isLeaf(i) && nodes[i].name == name) return i;
        return -1;
    }
    int add(const std::string& name, int parent) {
        nodes.push_back(Node{name, parent, {}});
        const int x = static_cast<int>(nodes.size()) - 1;
        if (parent != -1) nodes[parent].children.push_back(x);
        return x;
    }
};

// Newick with plain names only: "(", ",", ")", names of [A-Za-z0-9_], ";".
// Nodes are numbered in pre-order (order of appearance).
inline Tree parseNewick(const std::string& text) {
    Tree t;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    auto name = [&] {
        std::string s;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) s += text[i++];
        return s;
    };
    std::vector<int> open;
    skip();
    for (;;) {
        skip();
        if (i >= text.size()) throw std::runtime_error("unexpected end: " + text);
        const char c = text[i];
        const int parent = open.empty() ? -1 : open.back();
        if (c == '(') {
            ++i;
            const int x = t.add("", parent);
            if (parent == -1) t.root = x;
            open.push_back(x);
            continue;
        }
        const int x = t.add(name(), parent);
        if (t.nodes[x].name.empty()) throw std::runtime_error("bad Newick: " + text);
        if (parent == -1) t.root = x;
        for (;;) {
            skip();
            if (i >= text.size()) throw std::runtime_error("unexpected end: " + text);
            if (text[i] == ',') {
                ++i;
                break;
            }
            if (text[i] == ')') {
                ++i;
                open.pop_back();
                continue;
            }
            if (text[i] == ';' && open.empty()) return t;
            throw std::runtime_error("bad Newick: " + text);
        }
    }
}

inline void writeNewick(const Tree& t, int x, std::string& out) {
    if (t.isLeaf(x)) {
        out += t.nodes[x].name;
        return;
    }
    out += '(';
    for (std::size_t k = 0; k < t.nodes[x].children.size(); ++k) {
        if (k) out += ',';
        writeNewick(t, t.nodes[x].children[k], out);
    }
    out += ')';
}

inline std::string newick(const Tree& t) {
    std::string out;
    writeNewick(t, t.root, out);
    return out;
}

// LCA by walking the deeper node up until the two meet.
inline int lca(const Tree& s, int a, int b) {
    int da = s.depth(a), db = s.depth(b);
    while (da > db) a = s.nodes[a].parent, --da;
    while (db > da) b = s.nodes[b].parent, --db;
    while (a != b) a = s.nodes[a].parent, b = s.nodes[b].parent;
    return a;
}

inline bool isAncestorOrSelf(const Tree& s, int anc, int x) {
    for (; x != -1; x = s.nodes[x].parent)
        if (x == anc) return true;
    return false;
}

struct Cost {
    unsigned duplications = 0;
    unsigned losses = 0;
    unsigned total() const { return duplications + losses; }
    bool operator==(const Cost&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Cost& c) {
    return os << c.duplications << " + " << c.losses;
}

// Mapping of every gene node to a species node (index in `species`).
inline std::vector<int> mapping(const Tree& species, const Tree& gene) {
    std::vector<int> m(gene.nodes.size(), -1);
    // Children come after their parent in the node vector of a parsed or
    // built tree, so a backwards sweep sees children first.
    for (int x = static_cast<int>(gene.nodes.size()) - 1; x >= 0; --x) {
        if (gene.isLeaf(x)) {
            m[x] = species.leafNamed(gene.nodes[x].name);
            if (m[x] < 0) throw std::runtime_error("gene leaf without species: " + gene.nodes[x].name);
        } else {
            int a = m[gene.nodes[x].children[0]];
            for (int c : gene.nodes[x].children) a = lca(species, a, m[c]);
            m[x] = a;
        }
    }
    return m;
}

// Duplications and losses of a rooted binary gene tree.
inline Cost reconcile(const Tree& species, const Tree& gene) {
    const std::vector<int> m = mapping(species, gene);
    // The species tree restricted to the gene tree's species: every LCA of two
    // (not necessarily distinct) species present, each linked to its nearest
    // proper ancestor in the set.
    std::set<int> present;
    for (int x : gene.leaves()) present.insert(m[x]);
    std::set<int> restricted;
    for (int p : present)
        for (int q : present) restricted.insert(lca(species, p, q));
    auto restrictedParent = [&](int y) {
        for (y = species.nodes[y].parent; y != -1; y = species.nodes[y].parent)
            if (restricted.count(y)) return y;
        return -1;
    };
    auto edgesBetween = [&](int top, int bottom) {
        unsigned n = 0;
        for (; bottom != top; bottom = restrictedParent(bottom)) {
            if (bottom == -1) throw std::runtime_error("mapping below is not a descendant");
            ++n;
        }
        return n;
    };
    Cost cost;
    for (int x = 0; x < static_cast<int>(gene.nodes.size()); ++x) {
        if (gene.isLeaf(x)) continue;
        const int t = m[x];
        bool duplication = false;
        for (int c : gene.nodes[x].children) duplication = duplication || m[c] == t;
        if (duplication) ++cost.duplications;
        // Every lineage from t down to a child's mapping loses the species
        // branching off it; a speciation itself accounts for one step per side.
        for (int c : gene.nodes[x].children) cost.losses += edgesBetween(t, m[c]) - (duplication ? 0 : 1);
    }
    return cost;
}

// An unrooted gene tree read with a virtual root of degree two.  Each node
// keeps its neighbours in a fixed order: the input parent first (for the two
// children of the virtual root: each other), then its children in input
// order.  The tree written at a rooting follows this order at every node.
struct Unrooted {
    Tree input;
    std::vector<std::vector<int>> neighbours;
    int c0 = -1, c1 = -1;

    explicit Unrooted(const std::string& text) : input(parseNewick(text)) {
        const Node& r = input.nodes[input.root];
        if (r.children.size() != 2) throw std::runtime_error("virtual root needs two children: " + text);
        c0 = r.children[0];
        c1 = r.children[1];
        neighbours.resize(input.nodes.size());
        for (int x = 0; x < static_cast<int>(input.nodes.size()); ++x) {
            if (x == input.root) continue;
            int p = input.nodes[x].parent;
            if (p == input.root) p = x == c0 ? c1 : c0;
            neighbours[x].push_back(p);
            for (int c : input.nodes[x].children) neighbours[x].push_back(c);
        }
    }

    // Rooted copy with the root on edge a-b: a's side as child 0.
    Tree rootedAt(int a, int b) const {
        Tree t;
        t.root = t.add("", -1);
        copySide(t, a, b, t.root);
        copySide(t, b, a, t.root);
        return t;
    }

    // Edges (upper end, lower end) in the report's exploration order: the
    // input edge, then below child 0 and below child 1, each in post-order.
    std::vector<std::pair<int, int>> explorationOrder() const {
        std::vector<std::pair<int, int>> out{{c0, c1}};
        explore(c0, out);
        explore(c1, out);
        return out;
    }

private:
    void copySide(Tree& t, int x, int from, int parent) const {
        const int y = t.add(input.nodes[x].name, parent);
        for (int n : neighbours[x])
            if (n != from) copySide(t, n, x, y);
    }
    void explore(int x, std::vector<std::pair<int, int>>& out) const {
        for (int c : input.nodes[x].children) {
            explore(c, out);
            out.emplace_back(x, c);
        }
    }
};

// Random binary tree over the labels: random pairs are joined until one
// remains, then the children of each join are written in a random order.
inline std::string randomTree(const std::vector<std::string>& labels, std::mt19937& rng) {
    std::vector<std::string> parts = labels;
    while (parts.size() > 1) {
        std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
        const std::size_t i = pick(rng);
        std::string a = parts[i];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
        std::uniform_int_distribution<std::size_t> pick2(0, parts.size() - 1);
        const std::size_t j = pick2(rng);
        parts[j] = "(" + a + "," + parts[j] + ")";
    }
    return parts.front();
}

// Caterpillar ((((l0,l1),l2),l3)...).
inline std::string caterpillar(const std::vector<std::string>& labels) {
    std::string s(labels.size() - 1, '(');
    s += labels.front();
    for (std::size_t i = 1; i < labels.size(); ++i) s += "," + labels[i] + ")";
    return s;
}

inline std::vector<std::string> speciesNames(int n, const std::string& prefix = "s") {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// n labels drawn with repetition from `from`.
inline std::vector<std::string> drawLeaves(const std::vector<std::string>& from, int n, std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(from[pick(rng)]);
    return out;
}

}  // namespace ref
