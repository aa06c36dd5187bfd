// The two event rules of LCA reconciliation, written once for every scorer.
//
// A gene node is a duplication when it maps to the species of one of its
// children.  The losses on the edge from a gene node to one child are the
// levels of the relevant tree that the child's lineage passes without
// leaving a gene: counted from the node's own species at a duplication (both
// copies start there) and from one level below it at a speciation.  Depths
// are those of the mappings in the relevant tree of the gene tree (species
// absent from the gene tree cause no losses).
#pragma once

namespace core {

template <class Mapping>
constexpr bool isDuplication(const Mapping& m, const Mapping& m0, const Mapping& m1) {
    return m == m0 || m == m1;
}

// Losses on the edge to a child mapped at childDepth, below a node mapped at depth.
template <class Int>
constexpr Int edgeLosses(Int depth, Int childDepth, bool duplication) {
    return childDepth - depth - (duplication ? Int(0) : Int(1));
}

// Losses on the two edges below an internal node: mapping m at depth d, its
// children's m0 and m1 at depths d0 and d1.
template <class Int, class Mapping>
constexpr Int nodeLosses(const Mapping& m, const Mapping& m0, const Mapping& m1, Int d, Int d0, Int d1) {
    const bool duplication = isDuplication(m, m0, m1);
    return edgeLosses(d, d0, duplication) + edgeLosses(d, d1, duplication);
}

}  // namespace core
