// Rootings of a rooted binary tree on its other edges, as Newick text.
//
// The tree is taken as unrooted: its root, of degree two, is not a node of
// the unrooted tree, and its two edges are one.  That edge is named by the
// root's child 0; every other edge by the node below it.
#pragma once

#include <ostream>
#include <vector>

// The edges of the unrooted tree, each named by its lower node: the edge the
// tree is rooted on first (the root's child 0), then the others in pre-order
// (child 0 before child 1), the root's child 1 left out.
template <class Node>
std::vector<Node*> unrootedEdges(Node* root) {
    std::vector<Node*> edges;
    if (root == nullptr || root->child(0) == nullptr || root->child(1) == nullptr) return edges;
    edges.push_back(root->child(0));
    std::vector<Node*> stack{root->child(1), root->child(0)};
    while (!stack.empty()) {
        Node* x = stack.back();
        stack.pop_back();
        if (x != root->child(0) && x != root->child(1)) edges.push_back(x);
        for (int i = 1; i >= 0; --i)
            if (x->child(i) != nullptr) stack.push_back(x->child(i));
    }
    return edges;
}

namespace reroot_detail {

// The neighbour of a non-root node x towards the root, the root itself
// skipped.
template <class Node>
Node* up(Node* root, Node* x) {
    Node* p = x->parent();
    if (p != root) return p;
    return p->child(0) == x ? p->child(1) : p->child(0);
}

// Writes the side of x away from its neighbour `from`; label(os, node,
// sameClade) writes a node's text after its children (a leaf's name, a
// marker), sameClade telling whether the node's clade is the one it has in
// the rooted input.
template <class Node, class Label>
void writeSide(std::ostream& os, Node* root, Node* x, Node* from, Label& label) {
    const bool sameClade = from == up(root, x);
    Node* next[3];
    int k = 0;
    for (int i = 0; i < 2; ++i)
        if (x->child(i) != nullptr && x->child(i) != from) next[k++] = x->child(i);
    if (!sameClade) next[k++] = up(root, x);
    if (k > 0) {
        os << '(';
        for (int i = 0; i < k; ++i) {
            if (i > 0) os << ',';
            writeSide(os, root, next[i], x, label);
        }
        os << ')';
    }
    label(os, x, sameClade);
}

}  // namespace reroot_detail

// Writes the tree rooted on the edge above edge (a node other than the
// root): "(" the side below edge "," the other side ")", without ";".
// label(os, node, sameClade) writes each node's own text, as above; the two
// sides at the new root are written with sameClade true for the lower side.
template <class Node, class Label>
void writeRootedAt(std::ostream& os, Node* root, Node* edge, Label&& label) {
    Node* other = reroot_detail::up(root, edge);
    os << '(';
    reroot_detail::writeSide(os, root, edge, other, label);
    os << ',';
    reroot_detail::writeSide(os, root, other, edge, label);
    os << ')';
}
