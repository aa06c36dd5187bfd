// Bootstrap over gene trees: searches on gene trees resampled with
// replacement, each started from the reported species tree, and the
// frequency with which each clade of a reported tree comes back.
//
// Replicate r draws its sample and seeds the search's own random draws from
// (seed, r) alone, so its tree does not depend on which replicates ran before
// it or beside it: the numbers are the same in any order or split of the
// replicates.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/Options.h"
#include "genedupreport/Annotation.h"

class Bootstrap {
public:
    // geneTexts: every gene tree as the search reads it (markers and weight
    // included), one per entry.
    Bootstrap(std::vector<std::string> geneTexts, std::string startTree);

    // Runs replicates first .. first + count - 1 with the search settings,
    // each search on `threads` threads (default: the settings').
    void run(const Settings& settings, int first, int count, int threads = 0);
    // Runs replicates 0 .. count - 1 over up to `threads` child processes at
    // once (the threads shared among them), with the same trees as run.
    void runSpread(const Settings& settings, int count, int threads);

    // Species tree found by each replicate run so far (Newick), by replicate.
    std::map<int, std::string> trees;

    // Frequency among the replicates of every clade of the annotation's tree,
    // by species node idx (0 for leaves and the root).  A clade counts as
    // found in a replicate when its species that the replicate's tree holds
    // form a non-empty clade there.
    std::vector<double> frequencies(const genedupreport::Annotation& annotation) const;

private:
    std::vector<std::string> genes;
    std::string start;
};
