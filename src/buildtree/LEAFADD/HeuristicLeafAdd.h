// The leaf-adding phase's engine: the all-positions SPR engine over the
// leaf-adding phase's types, and the abstract base of the leaf-adding
// generators.
//
// A trial leaf v hangs from the root of the partial species tree; one call of
// computeGeneDuplications(v, ...) gives every node t of the rest of the tree
// the number of duplications and of losses, over all gene trees restricted to
// the placed species, of the tree with v inserted on the edge above t, and
// offers every t with them, in pre-order, to scoreComputed.
// Gene leaves of species not yet placed map to null and count for nothing.
#pragma once

#include <ostream>

#include "buildtree/LEAFADD/Types.h"
#include "core/Settings.h"
#include "engine/SprEngine.h"

namespace buildtree {

class HeuristicLeafAdd : public engine::SprEngine<LEAFADD::Phase, LEAFADD::TreeSet> {
public:
    // Builds the species tree and writes it to out as one Newick line.
    virtual void run(std::ostream& out, ReRoot reroot) = 0;
};

}  // namespace buildtree
