// The three local searches over species trees by rSPR moves.
//
// All three run the same neighbourhood scan: for every non-root node v of
// the species tree in node-list order, the engine scores every regraft
// position of v at once (v moved to hang from the root in the engine's
// workspace; the tree itself is not touched) and offers each admissible one
// to scoreComputed.  They
// differ in what they do with the equally cheapest moves of a cycle:
//  - SimpleHeuristicRandom applies one drawn at random (hill climbing);
//  - AdvancedHeuristic tries them one after another, undoing those that lead
//    to no strict improvement;
//  - BioHeuristic keeps a bounded queue of distinct trees of the best cost and
//    explores the plateau breadth first.
#pragma once

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gtpspr/Heuristic.h"

namespace gtpspr {

class ParallelScan;

// What the three searches share: the scan, progress line and output.
class Search : public Heuristic {
public:
    // Above every finite cost: the first position offered is always taken,
    // whatever the gene tree weights.
    static constexpr double initialScore = std::numeric_limits<double>::infinity();

    // A move: regraft the subtree of `pruned` above `target`.
    struct data {
        SpeciesNode* pruned = nullptr;
        SpeciesNode* target = nullptr;
    };

    int pruneIndex = 0;

    // The dearest position scoreComputed may still take in a scan (whose
    // cheapest cost only falls): a threaded scan records no dearer one.
    // Every position unless the search tells otherwise.
    virtual double offerCeiling() { return std::numeric_limits<double>::infinity(); }

    // Roots the species tree on the edge that has the outgroup species on one
    // side and all others on the other, and marks both sides as constraint
    // clades, so that no move changes the root's two sides.  An unknown
    // name, an outgroup of every species, or no such edge ends the program.
    void rootOnOutgroup(const std::vector<std::string>& outgroup);

    // True when some unrooted gene tree has more than one leaf, so that the
    // per-position rooting can score a position differently from the fixed
    // rootings.  Without one, a per-position cycle repeats the cycle before
    // it and the searches skip it.
    bool perPositionDiffers() const;

    // The root pass: at every local optimum every rooting of the species tree
    // that keeps the constraint clades is scored (each unrooted gene tree at
    // its cheapest rooting for it), and a strictly cheaper one is taken.
    bool rootSearch = false;

    // The engine options are the program's unless a test chooses others
    // (engine/TestSeam.h).
    explicit Search(const engine::EngineOptions& options = {});
    ~Search() override;

    // Spreads each cycle's evaluations over `threads` threads, on this
    // search's trees where the evaluation only reads them, elsewhere each
    // thread on its own copy of the trees read from text (the text this
    // search reads); every output stays as with one thread.  1: the cycles
    // run on the calling thread alone.
    void useThreads(int threads, std::string text);

protected:
    // Maps the gene leaves and tells the cost the search starts from (unless
    // quiet); with threads or ranks and onWorkers, on the workers of the
    // cycles (made here).
    void prepareSearch(bool onWorkers = true);
    // One cycle: every move of the current tree offered to scoreComputed.  A
    // user interrupt ends the cycle after the evaluation under way; the tree
    // is then as before the cycle, and the moves offered so far stand.
    void scanNeighbourhood(bool perPosition);
    // The same cycle with the evaluations made by the workers, their offers
    // taken here in the order of a scan on one thread.
    void scanInParallel(bool perPosition);
    // The workers of the cycles, made on first use.
    ParallelScan& parallelScan();
    // A position's cost is not a finite number: the weights are too large.
    [[noreturn]] static void overflowed();
    // "\rCurrent best score: D + L = C" followed by nine blanks, unless quiet;
    // the parts of the cost under the model, in its own terms.
    void printProgress(double duplications, double losses, double cost);

    // The root pass on the current tree.  When some rooting is strictly
    // cheaper than currentScore's tree at its own cheapest gene rootings, the
    // tree is re-rooted at the first cheapest one (in node-list order of the
    // edge's lower node), every unrooted gene tree is moved to its cheapest
    // rooting, currentScore is set and shown, and the number of rSPR moves the
    // re-rooting took is returned; otherwise the tree is left as it was and 0
    // is returned.
    unsigned improveRooting(double& currentScore);
    // Every unrooted gene tree moved to its first cheapest rooting for the
    // current species tree (the rootings worked out by the workers, once a
    // threaded cycle has made them).
    void rerootGeneTrees();
    // The current species tree as one Newick line.
    void writeSpeciesTree(std::ostream& out);
    // Ends the progress line and prints the totals, unless quiet.
    void printSummary(bool withOperations, unsigned operations);

    data currentMove(SpeciesNode& target) { return {speciesTree->nodes[pruneIndex], &target}; }

    int threads = 1;
    std::string replicaText;
    std::unique_ptr<ParallelScan> parallel;  // made at the first cycle with threads

    // The acceptance every search shares: a position strictly cheaper than
    // currentScore replaces the candidates and the best cost (and is shown);
    // an equally cheap one joins the candidates when collectEqual.  Returns
    // whether the position was strictly cheaper.
    template <class Candidates>
    bool acceptPosition(SpeciesNode& target, double duplications, double losses, double& currentScore,
                        Candidates& candidates, bool collectEqual) {
        const double cost = duplications + losses;
        if (!std::isfinite(cost)) overflowed();
        if (currentScore > cost) {
            candidates.clear();
            candidates.push_back(currentMove(target));
            currentScore = cost;
            printProgress(duplications, losses, cost);
            return true;
        }
        if (collectEqual && cost == currentScore) candidates.push_back(currentMove(target));
        return false;
    }
};

// Re-roots the species tree on the edge above x (not the root) by rSPR moves
// that each carry the root one edge further: x's subtree stays as it is and
// becomes a child of the root.  Returns the number of moves (0 when x is
// already a child of the root).
unsigned rerootAbove(SpeciesTree& tree, SpeciesNode* x);
// The same on the links of a workspace (x a dense id), move for move.
unsigned rerootAbove(engine::Workspace<double>& links, std::int32_t x);

// The nodes x whose edge carries a distinct rooting of the species tree that
// keeps every constraint clade: every non-root node except the root's child 1
// (its edge and child 0's are one edge of the unrooted tree), and not inside
// a marked clade other than the root's own.  In node-list order.
std::vector<SpeciesNode*> admissibleRootings(SpeciesTree& tree);

// How the terminal names the search's cost: "(D + L)", or "(weighted D + L)"
// when weighted(), with the cost model's formula ("(D + 0.3 L)") in place of
// D + L for another model.
std::string costName(const Search& search);

// No search: the given species tree is scored and written as it is, the
// gene trees at their cheapest rootings as a search leaves them.  With
// rootBest, the tree is first put on its cheapest rooting (taken as
// unrooted; the first in a fixed order among equals, the given rooting first).
class Evaluation : public Search {
public:
    explicit Evaluation(bool rootBest) : rootBest(rootBest) {}

    bool rootBest;
    double currentScore = initialScore;

    void scoreComputed(SpeciesNode& target, double duplications, double losses) override;
    void run(std::ostream& out, ReRoot reroot) override;
    double getCurrentScore() override { return currentScore; }
};

class SimpleHeuristicRandom : public Search {
public:
    using Search::Search;
    double currentScore = initialScore;
    bool improved = true;
    std::vector<data> candidates{data{}};
    unsigned operations = 0;

    void scoreComputed(SpeciesNode& target, double duplications, double losses) override;
    void run(std::ostream& out, ReRoot reroot) override;
    double getCurrentScore() override { return currentScore; }
    double offerCeiling() override { return currentScore; }  // acceptPosition takes nothing dearer
};

class AdvancedHeuristic : public Search {
public:
    using Search::Search;
    double currentScore = initialScore;
    bool improved = true;
    bool finalPass = false;
    SpeciesNode* undoSibling = nullptr;
    SpeciesNode* appliedPruned = nullptr;
    std::deque<data> candidates{data{}};
    unsigned operations = 0;

    void scoreComputed(SpeciesNode& target, double duplications, double losses) override;
    void run(std::ostream& out, ReRoot reroot) override;
    double getCurrentScore() override { return currentScore; }
    double offerCeiling() override { return currentScore; }  // acceptPosition takes nothing dearer
};

// A snapshot of the species tree's shape: parent and children of every node
// of the node list.  Plans never copy nodes; the search creates or destroys
// none, so the references stay valid.
struct ConstructionPlan {
    int nodeCount = 0;
    std::vector<SpeciesNode*> links;     // 3 per node: parent, child 0, child 1
    std::vector<int> parentIndex;        // index of each node's parent, -1 at the root

    void capture(SpeciesTree& tree);
    void restore(SpeciesTree& tree) const;
};

// Orders plans by the sequence of their nodes' parents (children ignored):
// two plans are the same tree exactly when every node has the same parent.
struct ConstructionKey {
    const ConstructionPlan* plan;
    bool operator<(const ConstructionKey& other) const { return plan->parentIndex < other.plan->parentIndex; }
};

class BioHeuristic : public Search {
public:
    BioHeuristic(int queueSize, int treesToOutput, const engine::EngineOptions& options = {});
    ~BioHeuristic() override;

    double currentScore = initialScore;
    bool improved = true;
    bool finalPass = false;
    SpeciesNode* undoSibling = nullptr;
    std::deque<data> candidates{data{}};
    int queueCount = 0;
    int queueNext = 0;
    int queueSize;
    int treesToOutput;
    std::map<ConstructionKey, std::unique_ptr<ConstructionPlan>> plans;  // every tree queued since the last improvement
    std::vector<ConstructionPlan*> queue;  // the first queueCount entries are the queue (plans owns them)

    void scoreComputed(SpeciesNode& target, double duplications, double losses) override;
    void run(std::ostream& out, ReRoot reroot) override;
    double getCurrentScore() override { return currentScore; }
    double offerCeiling() override { return currentScore; }  // acceptPosition takes nothing dearer

private:
    void clearPlans();
    void enqueueCurrentTree();
    void enqueueCandidates();
};

}  // namespace gtpspr
