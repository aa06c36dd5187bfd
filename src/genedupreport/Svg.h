// A picture of an annotated species tree: a rectangular cladogram in SVG.
//
// Layout.  One row per leaf (in the tree's left-to-right order), an internal
// node halfway between its children's rows; one column per depth, the root
// one column in from the left edge so that its own stub carries its
// duplications; leaf names aligned on the right, joined to their leaves by
// dotted guides.  Every branch's labels sit inside the column that ends at
// its node: duplications and losses above the line, support below.  Two
// nodes of one depth have disjoint leaf ranges and so lie at least one row
// apart, and each label stays within half a row of its line, so no two
// labels meet; the column is as wide as the widest label.  Row height and
// fonts shrink with the number of leaves down to a floor that stays legible.
#pragma once

#include <ostream>

#include "genedupreport/Annotation.h"

namespace genedupreport {

// Writes the tree of `annotation` (events computed; support and bootstrap
// drawn when present) as a standalone SVG document.
void writeSvg(std::ostream& out, const Annotation& annotation);

}  // namespace genedupreport
