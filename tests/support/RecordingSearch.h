// A test-only search: records every position the engine offers.
#pragma once

#include <string>
#include <vector>

#include "gtpspr/Heuristic.h"

struct RecordedPosition {
    // Address of the node passed to scoreComputed, not owned, so it is usable only while that node
    // lives.
    gtpspr::SpeciesNode* target;
    // The duplications argument alone; a total needs lossScore added.
    double score;
    double lossScore;
};

class RecordingSearch : public gtpspr::Heuristic {
public:
    using gtpspr::Heuristic::Heuristic;
    // In call order with repeats kept; nothing here clears it.
    std::vector<RecordedPosition> offered;
    void scoreComputed(gtpspr::SpeciesNode& target, double duplications, double losses) override {
        offered.push_back({&target, duplications, losses});
    }
    void run(std::ostream&, ReRoot) override {}
    // Constant, whatever has been recorded.
    double getCurrentScore() override { return 0; }
};
