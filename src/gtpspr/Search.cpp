#include "gtpspr/Search.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gtpspr/Interrupt.h"
#include "gtpspr/ParallelScan.h"
#include "tree/Ranks.h"

std::atomic<int> interruptFlag{0};
std::atomic<int> interruptPending{0};

namespace gtpspr {

// ---- shared ------------------------------------------------------------------

Search::Search(const engine::EngineOptions& options) : Heuristic(options) {}
Search::~Search() = default;

void Search::useThreads(int threads_, std::string text) {
    parallel.reset();
    threads = std::max(1, threads_);
    replicaText = threads > 1 || ranks::count() > 1 ? std::move(text) : std::string();
}

void Search::scanNeighbourhood(bool perPosition) {
    if (threads > 1 || ranks::count() > 1) {
        scanInParallel(perPosition);
        return;
    }
    const int n = static_cast<int>(speciesTree->nodes.size());
    beginScan();
    for (pruneIndex = 0; pruneIndex < n && !interruptFlag; ++pruneIndex) {
        SpeciesNode* v = speciesTree->nodes[pruneIndex];
        if (v == speciesTree->root) continue;
        evaluatePruned(*this, v, perPosition);
    }
}

void Search::scanInParallel(bool perPosition) {
    // The workers record only the positions the search may take.
    const int complete = parallelScan().evaluate(perPosition, offerCeiling());
    // An interrupt during the evaluations leaves the offers of the nodes
    // evaluated in one unbroken run from the first; one raised while the
    // offers are taken ends the cycle at the next node, as on one thread.
    const bool interruptedBefore = interruptFlag != 0;
    for (pruneIndex = 0; pruneIndex < complete && (interruptedBefore || !interruptFlag); ++pruneIndex) {
        for (const Offer& offer : parallel->offers(pruneIndex)) {
            scoreComputed(*speciesTree->nodes[offer.target], offer.duplications, offer.losses);
        }
    }
}

ParallelScan& Search::parallelScan() {
    if (parallel == nullptr) parallel = std::make_unique<ParallelScan>(*this, replicaText, threads);
    return *parallel;
}

void Search::rerootGeneTrees() {
    if (parallel == nullptr) {
        computeBestRooting();
        return;
    }
    const std::vector<Rooting>& best = parallel->cheapestRootings();
    for (std::size_t i = 0; i < unrootedGeneTrees.size(); ++i)
        if (!unrootedGeneTrees[i]->root->isLeaf()) applyRooting(i, best[i]);
}

void Search::overflowed() {
    fatalError("the total cost of the gene trees is too large for a double: the gene tree weights are too large");
}

void Search::printProgress(double duplications, double losses, double cost) {
    if (quiet) return;
    const core::CostModel& m = model();
    progress() << "\rCurrent best score: " << m.inModel(duplications) << " + " << m.inModel(losses) << " = "
               << m.inModel(cost) << "         ";
    progress().flush();
}

bool Search::perPositionDiffers() const {
    for (const auto* g : unrootedGeneTrees)
        if (!g->root->isLeaf()) return true;
    return false;
}

namespace {

// rerootAbove over any links: t.parent(x), t.root(), t.sibling(x) and
// t.move(v, target) (the tree's moveSubtree).
template <class Links, class Node>
unsigned rerootAboveIn(Links& t, Node x) {
    unsigned moves = 0;
    while (t.parent(x) != t.root()) {
        // a1 is the child of the root's child a on the path to x; moving a's
        // sibling b next to a1's sibling puts the root on the edge above a1.
        Node a1 = x;
        while (t.parent(t.parent(a1)) != t.root()) a1 = t.parent(a1);
        const Node b = t.sibling(t.parent(a1));
        t.move(b, t.sibling(a1));
        ++moves;
    }
    return moves;
}

}  // namespace

unsigned rerootAbove(SpeciesTree& tree, SpeciesNode* x) {
    struct Links {
        SpeciesTree& tree;
        SpeciesNode* parent(SpeciesNode* y) const { return y->parent(); }
        SpeciesNode* root() const { return tree.root; }
        SpeciesNode* sibling(SpeciesNode* y) const { return y->getSibling(); }
        void move(SpeciesNode* v, SpeciesNode* target) const { tree.moveSubtree(v, target); }
    } links{tree};
    return rerootAboveIn(links, x);
}

unsigned rerootAbove(engine::Workspace<double>& ws, std::int32_t x) {
    struct Links {
        engine::Workspace<double>& ws;
        std::int32_t parent(std::int32_t y) const { return ws.parent[static_cast<std::size_t>(y)]; }
        std::int32_t root() const { return ws.root; }
        std::int32_t sibling(std::int32_t y) const { return ws.sibling(y); }
        void move(std::int32_t v, std::int32_t target) const { ws.moveSubtree(v, target); }
    } links{ws};
    return rerootAboveIn(links, x);
}

std::vector<SpeciesNode*> admissibleRootings(SpeciesTree& tree) {
    std::vector<SpeciesNode*> out;
    SpeciesNode* root = tree.root;
    if (root == nullptr || root->isLeaf()) return out;
    for (SpeciesNode* x : tree.nodes) {
        if (x == root || x == root->child(1)) continue;
        // Inside a marked clade the parent carries that clade's colour; the
        // edge above a clade's top node keeps the clade.
        if (x->parent()->color != root->color) continue;
        out.push_back(x);
    }
    return out;
}

unsigned Search::improveRooting(double& currentScore) {
    const std::vector<SpeciesNode*> rootings = admissibleRootings(*speciesTree);
    if (rootings.size() < 2) return 0;
    Totals best = cheapestRootingCost();
    SpeciesNode* bestEdge = nullptr;
    auto consider = [&](SpeciesNode* x, const Totals& cost) {
        if (cost.total() < best.total()) {
            best = cost;
            bestEdge = x;
        }
    };
    std::vector<SpeciesNode*> others;  // every rooting but the current one
    for (SpeciesNode* x : rootings)
        if (x->parent() != speciesTree->root) others.push_back(x);
    if (parallel != nullptr) {
        // The rootings costed on the workers; an interrupt leaves those
        // costed in one unbroken run from the first, as on one thread.
        std::vector<Totals> costs;
        const std::size_t complete = parallel->rootingCosts(others, costs);
        for (std::size_t k = 0; k < complete; ++k) consider(others[k], costs[k]);
    } else {
        ConstructionPlan start;
        start.capture(*speciesTree);
        for (SpeciesNode* x : others) {
            if (interruptFlag) break;  // the cheapest rooting so far still counts
            rerootAbove(*speciesTree, x);
            consider(x, cheapestRootingCost());
            start.restore(*speciesTree);
        }
    }
    if (bestEdge == nullptr) return 0;
    const unsigned moves = rerootAbove(*speciesTree, bestEdge);
    rerootGeneTrees();
    currentScore = best.total();
    printProgress(best.duplications, best.losses, currentScore);
    return moves;
}

std::string costName(const Search& search) {
    return std::string(search.weighted() ? "(weighted " : "(") + search.model().formula() + ")";
}

void Search::writeSpeciesTree(std::ostream& out) {
    speciesTree->writeWholeTree(out);
    out << ";\n";
}

void Search::printSummary(bool withOperations, unsigned operations) {
    if (quiet) return;
    std::ostream& out = progress();
    out << '\n';
    if (withOperations) out << "# of tree edit operations: " << operations << "rSPR\n";
    out << "Reconciliation cost " << costName(*this) << ": " << model().inModel(getCurrentScore()) << std::endl;
}

void Search::prepareSearch(bool onWorkers) {
    const bool workers = onWorkers && (threads > 1 || ranks::count() > 1);
    if (workers) {
        // The workers of the cycles map the leaves and cost the start.
        parallelScan().mapLeaves();
    } else {
        createLeafMapping();
    }
    if (quiet) return;
    const double cost = workers ? parallel->currentCost() : currentCost();
    progress() << "Starting tree reconciliation cost " << costName(*this) << ": " << model().inModel(cost)
               << std::endl;
    progress() << "Computing..." << std::endl;
}

// ---- outgroup and evaluation ----------------------------------------------------

void Search::rootOnOutgroup(const std::vector<std::string>& outgroup) {
    std::unordered_set<std::string> names(outgroup.begin(), outgroup.end());
    std::unordered_set<std::string> species;
    for (NamedSpeciesNode* leaf : speciesTree->leaves) species.insert(leaf->getName());
    for (const std::string& name : outgroup)
        if (species.count(name) == 0) fatalError("outgroup species " + name + " is not in the species tree");
    if (names.size() == species.size()) fatalError("the outgroup holds every species: there is no other side");
    // Leaves and outgroup leaves below every node, children before parents.
    std::unordered_map<SpeciesNode*, std::pair<std::size_t, std::size_t>> below;
    SpeciesNode* found = nullptr;
    std::vector<std::pair<SpeciesNode*, bool>> stack{{speciesTree->root, false}};
    while (!stack.empty()) {
        auto [x, expanded] = stack.back();
        stack.pop_back();
        if (!expanded && !x->isLeaf()) {
            stack.emplace_back(x, true);
            for (int i = 0; i < 2; ++i)
                if (x->child(i) != nullptr) stack.emplace_back(x->child(i), false);
            continue;
        }
        std::pair<std::size_t, std::size_t> count{0, 0};
        if (x->isLeaf()) {
            count = {1, names.count(static_cast<NamedSpeciesNode*>(x)->getName())};
        } else {
            for (int i = 0; i < 2; ++i)
                if (x->child(i) != nullptr) {
                    count.first += below[x->child(i)].first;
                    count.second += below[x->child(i)].second;
                }
        }
        below[x] = count;
        // The outgroup on one side of the edge above x: below it, or all of
        // the rest of the tree.
        const bool split = (count.first == names.size() && count.second == names.size()) ||
                           (count.first == species.size() - names.size() && count.second == 0);
        if (split && x != speciesTree->root && found == nullptr) found = x;
    }
    if (found == nullptr) fatalError("the outgroup is not a clade of the starting species tree on any rooting");
    SpeciesNode* root = speciesTree->root;
    if (found->parent() != root && found->parent()->color != root->color)
        fatalError("the outgroup lies inside a constraint clade of the starting species tree");
    const unsigned region = root->color;
    rerootAbove(*speciesTree, found);  // (the moves may make another node the root)
    root = speciesTree->root;
    // Both sides become constraint clades: the nodes of each side in the
    // root's region take a new colour (marked clades inside keep theirs), as
    // if both sides had been read with "[&CONSTRAINT]".
    for (SpeciesNode* top : {root->child(0), root->child(1)}) {
        const unsigned colour = ++speciesTree->constraintCount;
        std::vector<SpeciesNode*> side{top};
        while (!side.empty()) {
            SpeciesNode* x = side.back();
            side.pop_back();
            if (x->color != region) continue;
            x->color = colour;
            for (int i = 0; i < 2; ++i)
                if (x->child(i) != nullptr) side.push_back(x->child(i));
        }
    }
}

// ---- evaluation of the given tree -----------------------------------------------

void Evaluation::scoreComputed(SpeciesNode&, double, double) {}

void Evaluation::run(std::ostream& out, ReRoot) {
    prepareSearch(false);
    if (rootBest) {
        // Every rooting that keeps the constraint clades, the given one
        // first; the first of the cheapest is kept.
        const std::vector<SpeciesNode*> rootings = admissibleRootings(*speciesTree);
        ConstructionPlan given;
        given.capture(*speciesTree);
        const Totals start = cheapestRootingCost();
        double best = start.total();
        SpeciesNode* bestEdge = nullptr;
        std::size_t ties = 1;
        for (SpeciesNode* x : rootings) {
            if (x->parent() == speciesTree->root) continue;  // the given rooting
            rerootAbove(*speciesTree, x);
            const double cost = cheapestRootingCost().total();
            if (cost < best) {
                best = cost;
                bestEdge = x;
                ties = 1;
            } else if (cost == best) {
                ++ties;
            }
            given.restore(*speciesTree);
        }
        if (bestEdge != nullptr) rerootAbove(*speciesTree, bestEdge);
        if (!quiet)
            progress() << "Rooted on the cheapest of " << std::max<std::size_t>(rootings.size(), 1)
                       << " rootings, reconciliation cost " << costName(*this) << " " << model().inModel(best) << ": " << ties
                       << (ties == 1 ? " rooting has it" : " rootings tie, the first in pre-order taken")
                       << std::endl;
    }
    rerootGeneTrees();
    currentScore = currentCost();
    printSummary(false, 0);
    writeSpeciesTree(out);
}

// ---- randomized hill climbing --------------------------------------------------

void SimpleHeuristicRandom::scoreComputed(SpeciesNode& target, double duplications, double losses) {
    if (acceptPosition(target, duplications, losses, currentScore, candidates, improved)) improved = true;
}

void SimpleHeuristicRandom::run(std::ostream& out, ReRoot reroot) {
    prepareSearch();
    bool perPosition = reroot == all;
    bool rootPassed = false;  // the root pass has seen the current tree
    for (;;) {
        scanNeighbourhood(perPosition);
        // Nothing cheaper than the initial score was offered (a single
        // species, or every position excluded): keep the tree as it is, and
        // report what it costs.
        if (!candidates.empty() && candidates.front().pruned == nullptr) {
            currentScore = currentCost();
            break;
        }
        if (improved) {
            perPosition = reroot == all;
        } else {
            rerootGeneTrees();
            if (rootSearch && !rootPassed && !interruptFlag && (!perPosition || reroot == all)) {
                rootPassed = true;
                if (const unsigned moves = improveRooting(currentScore)) {
                    // A new tree: searched like one reached by a move.
                    operations += moves;
                    candidates.clear();
                    improved = false;
                    perPosition = reroot == all;
                    if (interruptFlag) break;
                    continue;
                }
            }
            if (perPosition || !perPositionDiffers()) break;
            candidates.clear();
            perPosition = true;
        }
        improved = false;
        if (!candidates.empty()) {
            ++operations;
            const unsigned k = static_cast<unsigned>(std::rand()) % static_cast<unsigned>(candidates.size());
            speciesTree->moveSubtree(candidates[k].pruned, candidates[k].target);
            rerootGeneTrees();
            rootPassed = false;
        }
        if (interruptFlag) break;
    }
    printSummary(true, operations);
    writeSpeciesTree(out);
}

// ---- partial queue search --------------------------------------------------------

void AdvancedHeuristic::scoreComputed(SpeciesNode& target, double duplications, double losses) {
    if (acceptPosition(target, duplications, losses, currentScore, candidates, improved)) {
        improved = true;
        finalPass = false;
    }
}

void AdvancedHeuristic::run(std::ostream& out, ReRoot reroot) {
    prepareSearch();
    bool perPosition = reroot == all;
    bool rootPassed = false;  // the root pass has seen the current tree
    while (!interruptFlag) {
        scanNeighbourhood(perPosition);
        if (!candidates.empty() && candidates.front().pruned == nullptr) {
            currentScore = currentCost();
            break;
        }
        if (!candidates.empty()) {
            if (!improved) speciesTree->moveSubtree(appliedPruned, undoSibling);
            improved = false;
            const data move = candidates.front();
            candidates.pop_front();
            appliedPruned = move.pruned;
            undoSibling = move.pruned->getSibling();
            ++operations;
            speciesTree->moveSubtree(move.pruned, move.target);
            perPosition = reroot == all;
            rootPassed = false;
            continue;
        }
        rerootGeneTrees();
        if (rootSearch && !rootPassed && !interruptFlag && (!perPosition || reroot == all)) {
            rootPassed = true;
            if (const unsigned moves = improveRooting(currentScore)) {
                // A strict improvement with no move to undo.
                operations += moves;
                improved = false;
                finalPass = false;
                perPosition = reroot == all;
                continue;
            }
        }
        if (perPosition || !perPositionDiffers()) break;
        finalPass = true;
        perPosition = true;
    }
    printSummary(true, operations);
    writeSpeciesTree(out);
}

// ---- queue-based search --------------------------------------------------------

void ConstructionPlan::capture(SpeciesTree& tree) {
    nodeCount = static_cast<int>(tree.nodes.size());
    links.resize(3 * static_cast<std::size_t>(nodeCount));
    parentIndex.resize(static_cast<std::size_t>(nodeCount));
    for (int k = 0; k < nodeCount; ++k) {
        SpeciesNode* node = tree.nodes[k];
        links[3 * k] = node->parent();
        links[3 * k + 1] = node->child(0);
        links[3 * k + 2] = node->child(1);
        parentIndex[k] = node->parent() != nullptr ? static_cast<int>(node->parent()->idx) : -1;
    }
}

void ConstructionPlan::restore(SpeciesTree& tree) const {
    for (int k = 0; k < nodeCount; ++k) {
        SpeciesNode* node = tree.nodes[k];
        node->parent() = links[3 * k];
        node->child(0) = links[3 * k + 1];
        node->child(1) = links[3 * k + 2];
        if (links[3 * k] == nullptr) tree.root = node;
    }
}

BioHeuristic::BioHeuristic(int queueSize_, int treesToOutput_, const engine::EngineOptions& options)
    : Search(options), queueSize(queueSize_), treesToOutput(treesToOutput_) {}

BioHeuristic::~BioHeuristic() = default;

void BioHeuristic::clearPlans() { plans.clear(); }

void BioHeuristic::scoreComputed(SpeciesNode& target, double duplications, double losses) {
    // Equally cheap positions are collected in every cycle (the plateau),
    // except during the final per-position pass.
    if (acceptPosition(target, duplications, losses, currentScore, candidates, !finalPass)) {
        improved = true;
        finalPass = false;
    }
}

void BioHeuristic::enqueueCurrentTree() {
    auto owned = std::make_unique<ConstructionPlan>();
    owned->capture(*speciesTree);
    ConstructionPlan* plan = owned.get();
    // A tree already queued leaves the new plan unused (freed here).
    if (plans.try_emplace(ConstructionKey{plan}, std::move(owned)).second) {
        // The queue grows with the trees found, up to queueSize; entries
        // past queueCount are left over from before the last improvement.
        if (static_cast<std::size_t>(queueCount) < queue.size())
            queue[queueCount] = plan;
        else
            queue.push_back(plan);
        ++queueCount;
    }
}

void BioHeuristic::enqueueCandidates() {
    for (const data& move : candidates) {
        if (move.pruned == nullptr || queueCount >= queueSize) continue;
        undoSibling = move.pruned->getSibling();
        speciesTree->moveSubtree(move.pruned, move.target);
        enqueueCurrentTree();
        speciesTree->moveSubtree(move.pruned, undoSibling);
    }
    candidates.clear();
}

void BioHeuristic::run(std::ostream& out, ReRoot reroot) {
    prepareSearch();
    bool perPosition = reroot == all;
    bool scan = !interruptFlag;
    bool rerootedQueue = false;  // the queue was started by the root pass
    while (scan) {
        scanNeighbourhood(perPosition);
        if (!candidates.empty() && candidates.front().pruned == nullptr) {
            currentScore = currentCost();
            break;
        }
        if (improved) {
            clearPlans();
            queueCount = 0;
            queueNext = 0;
            rerootedQueue = false;
            enqueueCandidates();
        } else {
            if (plans.empty() || currentScore == 0.0) break;
            enqueueCandidates();
        }
        // Next queued tree to scan; when the queue is exhausted, reroot and
        // scan it once more with per-position rooting before giving up.
        for (;;) {
            if (queueNext == queueCount) {
                rerootGeneTrees();
                // The root pass sees the last tree scanned, unless that is
                // the tree it gave the queue.
                const bool rootPass = rootSearch && !interruptFlag && (!perPosition || reroot == all) &&
                                      !(rerootedQueue && queueCount == 1);
                if (rootPass && improveRooting(currentScore) > 0) {
                    // A strict improvement: the queue starts again from it.
                    clearPlans();
                    queueCount = 0;
                    queueNext = 0;
                    finalPass = false;
                    rerootedQueue = true;
                    enqueueCurrentTree();
                }
                if (queueNext == queueCount && (perPosition || finalPass || !perPositionDiffers())) {
                    scan = false;
                    break;
                }
                if (queueNext == queueCount) {
                    finalPass = true;
                    queueNext = 0;
                }
            }
            perPosition = finalPass ? true : reroot == all;
            queue[queueNext]->restore(*speciesTree);
            ++queueNext;
            improved = false;
            if (interruptFlag) scan = false;
            break;
        }
    }
    printSummary(false, 0);
    if (queueCount == 0) {
        writeSpeciesTree(out);
        return;
    }
    int k = treesToOutput == -1 ? queueSize : treesToOutput;
    if (k > queueCount) k = queueCount;
    for (int m = 0; m < k; ++m) {
        queue[m]->restore(*speciesTree);
        writeSpeciesTree(out);
    }
}

}  // namespace gtpspr
