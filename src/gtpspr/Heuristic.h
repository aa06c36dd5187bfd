// The search phase's engine: the all-positions SPR engine over the search
// phase's types, and the abstract base of the searches.
#pragma once

#include <ostream>

#include "core/Settings.h"
#include "engine/SprEngine.h"
#include "gtpspr/Types.h"

namespace gtpspr {

class Heuristic : public engine::SprEngine<Phase, TreeSet> {
public:
    using SprEngine::SprEngine;

    // The whole search; writes the species trees found, one Newick line each.
    virtual void run(std::ostream& out, ReRoot reroot) = 0;
    // Best total cost found so far.
    virtual double getCurrentScore() = 0;

    // Whether a cycle's evaluations run at the same time on these very
    // trees, each into its own workspace (evaluateInto): with exact sums.
    // The sums in gene-tree order only read the trees as well (evaluateInto
    // serves them too), but their cycles are still scored on replicas.
    bool evaluatesInWorkspaces(bool) { return sumsAreExact(); }
};

}  // namespace gtpspr
