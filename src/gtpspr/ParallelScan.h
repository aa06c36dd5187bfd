// A cycle's evaluations spread over threads.
//
// A cycle evaluates every pruned node of the species tree on the same tree,
// and each evaluation depends only on that tree and the gene trees' rootings.
// The scan hands the pruned nodes out to its workers.  Where the evaluation
// only reads the trees (evaluatesInWorkspaces), every worker evaluates on the
// search's own trees into a workspace of its own; elsewhere each worker holds
// a replica of the search's trees (read from the same text when first
// needed, brought to the search's current shape and rootings before every
// cycle) and evaluates with its own engine.  The gene trees' cheapest
// rootings and the root pass's rootings are always worked out on the
// search's own trees, each worker in its workspace.  Either way every offered
// position is recorded with its costs, and the search takes the offers in
// scan order (pruned node order, then the engine's order of positions), so
// that it sees exactly the sequence of offers of a scan on one thread,
// whatever the number of workers and whichever worker evaluated which node.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/Workspace.h"
#include "gtpspr/Heuristic.h"
#include "tree/WorkerPool.h"

namespace gtpspr {

// One regraft position offered by the engine: the target's index in the node
// list and its costs.
struct Offer {
    std::uint32_t target;
    double duplications;
    double losses;
};

// What a search changes in its trees: the species tree's shape and colours,
// and the rooting of every unrooted gene tree.  Nodes are named by their
// place in their tree's node list, so that the state of one tree set can be
// given to another read from the same text.
struct SearchTreeState {
    std::vector<std::int32_t> links;   // 3 per species node: parent, child 0, child 1 (-1 for none)
    std::vector<std::uint32_t> colors;  // per species node
    std::vector<std::uint32_t> rootEdges;  // 2 per unrooted gene tree: the root's children

    void capture(Heuristic& from);
    void apply(Heuristic& to) const;
};

// Scores every regraft position of v (not the root) with v moved to hang
// from the root (in the engine's workspace: the trees are only read), and
// the engine offers the positions.
void evaluatePruned(Heuristic& engine, SpeciesNode* v, bool perPosition);

// Whether a search that takes no position dearer than ceiling may take one
// of these costs: any cheaper or as cheap, and any that is not finite (which
// the search reports as an overflow).
inline bool mayTake(double duplications, double losses, double ceiling) {
    const double cost = duplications + losses;
    return !(std::isfinite(cost) && cost > ceiling);
}

class ParallelScan {
public:
    // Up to `workers` workers (at most one per pruned node of the tree).
    // text is the text the search read (kept by the caller while the scan
    // lives), for the replicas.  The search's species tree must be read.
    ParallelScan(Heuristic& search, const std::string& text, int workers);
    // The replicas, if any, are taken down on the workers' threads, each its
    // own.
    ~ParallelScan();
    ParallelScan(const ParallelScan&) = delete;
    ParallelScan& operator=(const ParallelScan&) = delete;

    // Evaluates every pruned node of the search's current tree.  Returns the
    // number of leading nodes (in node-list order) whose offers are complete:
    // all of them, unless a user interrupt stopped the workers early.  An
    // error raised by a worker is raised again here.  Offers of a finite
    // cost (duplications + losses) above `ceiling` are not recorded: the
    // search takes none of them.
    int evaluate(bool perPosition, double ceiling = std::numeric_limits<double>::infinity());
    // The offers of pruned node k from the last evaluate, in engine order.
    const std::vector<Offer>& offers(int k) const { return recorded[static_cast<std::size_t>(k)]; }

    // Whether the workers hold replicas (made by the first cycle that needed
    // them).
    bool hasReplicas() const { return !replicas.empty(); }

    // The search's createLeafMapping, the gene trees on the workers.
    void mapLeaves();
    // The search's currentCost, the gene trees costed on the workers and
    // added in list order (every rank costs them all).
    double currentCost();

    // The first cheapest rooting of every unrooted gene tree of the search's
    // current trees (entry i for tree i; unset for a tree of one leaf),
    // worked out by the workers on the search's trees, each tree on one
    // worker (on every rank, for all the gene trees).
    const std::vector<Heuristic::Rooting>& cheapestRootings();

    // The cost of the search's current species tree rooted above each node of
    // `above` (nodes of the search's tree), every unrooted gene tree at its
    // cheapest rooting, worked out by the workers on the search's trees,
    // each rooting on one worker (on every rank, for all the rootings).
    // Returns how many leading entries of costs are complete: all, unless a
    // user interrupt stopped the workers early.
    std::size_t rootingCosts(const std::vector<SpeciesNode*>& above, std::vector<Heuristic::Totals>& costs);

    int workerCount() const { return pool->size(); }

private:
    class Replica;
    void makeReplicas();
    void readReplica(int worker);
    void work(int worker);
    void workShared(int worker);
    // Hands out the pruned nodes of this rank, the slowest of the last
    // cycle of the same kind first (so that no long evaluation starts when
    // the others are nearly done): evaluateOne(k, offers) for node k (not
    // the root) into its cleared offers.  The order of the evaluations
    // changes no offer: they are taken in node order afterwards.
    template <class EvaluateOne>
    void takeNodes(EvaluateOne&& evaluateOne);
    void orderNodes();
    // The pool's forEach, in the form the search's threaded steps take.
    auto onPool() {
        return [this](std::size_t count, const auto& task) { pool->forEach(count, task); };
    }

    Heuristic& search;
    std::unique_ptr<WorkerPool> pool;
    std::vector<std::unique_ptr<Replica>> replicas;  // replica w is worker w's, once made
    std::vector<engine::Workspace<double>> workspaces;  // worker w's on the search's trees
    SearchTreeState state;
    std::vector<std::vector<Offer>> recorded;
    std::vector<unsigned char> done;
    std::vector<Heuristic::Rooting> rootings;
    std::atomic<int> next{0};
    std::vector<int> order;  // this rank's nodes in the order they are handed out
    // Of each kind of cycle (ordinary, per position): each node's last
    // evaluation time in nanoseconds.
    std::vector<std::int64_t> lastTime[2];
    int nodeCount = 0;
    int rank = 0, rankCount = 1;
    bool perPosition = false;
    double ceiling = std::numeric_limits<double>::infinity();

    const std::string& text;
};

}  // namespace gtpspr
