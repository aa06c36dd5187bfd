#include "buildtree/LEAFADD/HeuristicSecond.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <unordered_set>

#include "buildtree/LEAFADD/FastInsertions.h"
#include "buildtree/LEAFADD/FastTriplets.h"

namespace buildtree {

namespace {

// rand() modulo a positive count, in unsigned arithmetic.
unsigned drawBelow(std::size_t count) {
    return static_cast<unsigned>(std::rand()) % static_cast<unsigned>(count);
}

}  // namespace

LeafAddingGenerator::LeafAddingGenerator(const LeafAddingOptions& options) : scorers(options) {}
LeafAddingGenerator::~LeafAddingGenerator() = default;

void LeafAddingGenerator::useThreads(int threads) {
    pool.reset();
    if (threads > 1) pool = std::make_unique<WorkerPool>(threads);
}

void LeafAddingGenerator::run(std::ostream& out, ReRoot reroot) {
    prepareSpecies();
    checkCostRange();
    if (!quiet) {
        progress() << "Leaf set size: " << speciesNames.size() << std::endl;
        progress() << "Building Starting triplet ... " << std::flush;
    }
    scoreTriples(reroot);
    buildStartingTree(reroot);
    while (!speciesNames.empty()) insertOneSpecies(reroot);
    writeTree(out);
}

void LeafAddingGenerator::scoreComputed(SpeciesNode& t, std::uint32_t duplications, std::uint32_t losses) {
    SpeciesNode* p = t.parent();
    if (t.group != currentGroup && (p == nullptr || p->group != currentGroup)) return;
    acceptScore(duplications + losses, &t);
}

void LeafAddingGenerator::acceptScore(std::uint32_t cost, SpeciesNode* target) {
    if (cost < bestScore) {
        if (tripletPhase) {
            tripCandidates.assign(1, trip_data{index1, index2, index3});
        } else {
            candidates.assign(1, data{leafIndex, target});
        }
        bestScore = cost;
    } else if (cost == bestScore) {
        if (tripletPhase)
            tripCandidates.push_back(trip_data{index1, index2, index3});
        else
            candidates.push_back(data{leafIndex, target});
    }
}

void LeafAddingGenerator::checkCostRange() const {
    const core::CostModel& m = model();
    if (m.isDefault()) return;
    // A gene tree of n internal nodes has at most n duplications and at most
    // 2 n h losses on a species tree of height h <= the number of species.
    long double bound = 0;
    const long double perNode =
        m.dupUnits + 2.0L * m.lossUnits * static_cast<long double>(allSpecies.size());
    for (auto* g : rootedGeneTrees) bound += static_cast<long double>(g->nodes.size()) * perNode;
    if (bound >= 4294967296.0L)
        fatalError("the leaf-adding generator counts the costs in whole units (" + std::to_string(m.dupUnits) +
                   " per duplication, " + std::to_string(m.lossUnits) +
                   " per loss) in 32 bits, and these gene trees could exceed them: give --dup-cost and "
                   "--loss-cost with fewer digits, or start from another tree (-g 2, or -g 0 with a species tree)");
}

void LeafAddingGenerator::prepareSpecies() {
    // Every name is held once (the leaves point at it): the distinct names
    // are found by address, then sorted.
    std::unordered_set<const std::string*> seen;
    speciesNames.clear();
    auto add = [&](const auto* leaf) {
        if (seen.insert(leaf->nameKey()).second) speciesNames.push_back(leaf->getName());
    };
    for (auto* g : rootedGeneTrees)
        for (auto* leaf : g->leaves) add(leaf);
    for (auto* g : unrootedGeneTrees)
        for (auto* leaf : g->leaves) add(leaf);
    std::sort(speciesNames.begin(), speciesNames.end());
    speciesNames.erase(std::unique(speciesNames.begin(), speciesNames.end()), speciesNames.end());
    allSpecies = speciesNames;

    // Smaller groups get the smaller numbers; equal sizes keep file order.
    std::vector<const std::vector<std::string>*> groups;
    for (const auto& group : constraints) groups.push_back(&group);
    std::stable_sort(groups.begin(), groups.end(), [](auto* a, auto* b) { return a->size() < b->size(); });
    groupOf.assign(speciesNames.size(), -1);
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (const std::string& name : *groups[g]) {
            auto it = std::lower_bound(speciesNames.begin(), speciesNames.end(), name);
            if (it == speciesNames.end() || *it != name) continue;
            int& of = groupOf[static_cast<std::size_t>(it - speciesNames.begin())];
            if (of != -1)
                fatalError(
                    "The constraints are either contradictory or nested! This program can only handle "
                    "non-nested constraints!\nTerminating...");
            of = static_cast<int>(g);
        }
    groupStarted.assign(groups.size(), false);

    if (speciesNames.size() < 3)
        fatalError("the leaf-adding heuristic needs at least 3 species, found " +
                   std::to_string(speciesNames.size()));
}

void LeafAddingGenerator::scoreTriples(ReRoot reroot) {
    tripletPhase = true;
    bestScore = noScore;
    evaluateTriples(reroot);
}

void LeafAddingGenerator::evaluateTriples(ReRoot reroot) {
    // The scorer knows rooted gene trees only (the leaf-adding reader reads
    // every tree as rooted).
    if (!scorerOptions().engineTriplets && unrootedGeneTrees.empty()) {
        FastTripletScorer scorer(rootedGeneTrees, speciesNames, model());
        offerAllTriples(scorer);
        return;
    }
    const int n = static_cast<int>(speciesNames.size());
    for (int i1 = 0; i1 < n; ++i1)
        for (int i2 = i1 + 1; i2 < n; ++i2)
            for (int i3 = i2 + 1; i3 < n; ++i3) evaluateTriple(i1, i2, i3, reroot);
}

// The tree ((L1, L2), L3) that evaluateTriple builds has the groups g1, g2, g3
// at its leaves, P = (L1, L2) and the root R = (L3, P) by the rule of join;
// with L3 pruned the positions are P (below R), L1 and L2 (below P).
std::array<bool, 3> LeafAddingGenerator::admissibleTrees(int i1, int i2, int i3, int group) const {
    const int g1 = groupOf[i1], g2 = groupOf[i2], g3 = groupOf[i3];
    const int pGroup = g1 == g2 ? g1 : -1;
    const int rGroup = g3 == pGroup ? g3 : -1;
    return {
        pGroup == group || rGroup == group,
        g1 == group || pGroup == group,
        g2 == group || pGroup == group,
    };
}

void LeafAddingGenerator::offerTriple(int i1, int i2, int i3, const std::array<std::uint32_t, 3>& costs) {
    index1 = i1;
    index2 = i2;
    index3 = i3;
    markTrialLeaf(i1);
    markTrialLeaf(i2);
    markTrialLeaf(i3);
    const std::array<bool, 3> admissible = admissibleTrees(i1, i2, i3, currentGroup);
    for (std::size_t k = 0; k < 3; ++k)
        if (admissible[k]) acceptScore(costs[k], nullptr);
    for (int i : {i1, i2, i3})
        if (groupOf[i] != -1) groupStarted[groupOf[i]] = false;
}

namespace {

// Runs of offers, one per index, each made in turn on one worker (several
// runs at once), joined in index order into bestScore and candidates exactly
// as acceptScore would have taken all their offers one after another.  A run
// keeps its least cost and the offers that reach it; a cost above the least
// any run has found so far can never be the least and is passed over at
// once.  A finished run is joined as soon as every run before it is, so that
// only runs waiting for an earlier one are held apart from the candidates.
template <class Item>
class JoinInOrder {
public:
    JoinInOrder(std::size_t count, std::uint32_t& bestScore, std::vector<Item>& candidates)
        : runs(count), finished(count, 0), bestScore(bestScore), candidates(candidates), bound(bestScore) {}

    // The next offer of run k.
    void offer(std::size_t k, std::uint32_t cost, const Item& item) {
        Run& run = runs[k];
        if (cost > run.cost || cost > bound.load(std::memory_order_relaxed)) return;
        if (cost < run.cost) {
            run.cost = cost;
            run.ties.clear();
            std::uint32_t seen = bound.load(std::memory_order_relaxed);
            while (cost < seen && !bound.compare_exchange_weak(seen, cost)) {
            }
        }
        run.ties.push_back(item);
    }

    // Run k has made all its offers.
    void finish(std::size_t k) {
        const std::lock_guard<std::mutex> hold(lock);
        finished[k] = 1;
        for (; next < runs.size() && finished[next]; ++next) {
            Run& run = runs[next];
            if (!run.ties.empty() && run.cost <= bestScore) {
                if (run.cost < bestScore) {
                    candidates.clear();
                    bestScore = run.cost;
                }
                candidates.insert(candidates.end(), run.ties.begin(), run.ties.end());
            }
            std::vector<Item>().swap(run.ties);
        }
    }

private:
    struct Run {
        std::uint32_t cost = LeafAddingGenerator::noScore;
        std::vector<Item> ties;
    };
    std::vector<Run> runs;
    std::vector<unsigned char> finished;  // under lock
    std::size_t next = 0;                 // the first run not joined, under lock
    std::mutex lock;
    std::uint32_t& bestScore;
    std::vector<Item>& candidates;
    std::atomic<std::uint32_t> bound;
};

}  // namespace

void LeafAddingGenerator::offerAllTriples(FastTripletScorer& scorer) {
    const int n = scorer.speciesCount();
    // The triples of each first species on the worker that costed them.
    const auto firsts = static_cast<std::size_t>(std::max(0, n - 2));
    JoinInOrder<trip_data> join(firsts, bestScore, tripCandidates);
    scorer.forEachFirst(
        [&](int a, const std::vector<FastTripletScorer::Costs>& costs) {
            const auto first = static_cast<std::size_t>(a);
            const int ga = groupOf[a];
            for (int b = a + 1; b + 1 < n; ++b) {
                const int gb = groupOf[b];
                for (int c = b + 1; c < n; ++c) {
                    // The group markTrialLeaf leaves for the third leaf (no
                    // group is started in the triple phase): its own when one
                    // of the first two shares it.
                    const int gc = groupOf[c];
                    const int group = gc != -1 && (gc == ga || gc == gb) ? gc : -1;
                    const std::array<bool, 3> admissible = admissibleTrees(a, b, c, group);
                    const FastTripletScorer::Costs& cost = costs[static_cast<std::size_t>(b * n + c)];
                    for (std::size_t k = 0; k < 3; ++k)
                        if (admissible[k]) join.offer(first, cost[k], trip_data{a, b, c});
                }
            }
            join.finish(first);
        },
        pool.get());
    // Left as offering the last triple in turn leaves them.
    if (n >= 3) {
        index1 = n - 3;
        index2 = n - 2;
        index3 = n - 1;
        const int g = groupOf[n - 1];
        currentGroup = g != -1 && (g == groupOf[n - 3] || g == groupOf[n - 2]) ? g : -1;
    }
}

void LeafAddingGenerator::offerAllSpecies() {
    const int m = static_cast<int>(speciesNames.size());
    SpeciesNode* root = speciesTree->root;
    // The positions in the order offerSpecies offers them: the tree in
    // pre-order.
    std::vector<SpeciesNode*> positions;
    for (std::vector<SpeciesNode*> stack{root}; !stack.empty();) {
        SpeciesNode* y = stack.back();
        stack.pop_back();
        positions.push_back(y);
        for (int k = 1; k >= 0; --k)
            if (y->child(k) != nullptr) stack.push_back(y->child(k));
    }
    // The group offerSpecies' trial leaf of species i must stay in
    // (markTrialLeaf's rule).
    auto trialGroup = [this](int i) {
        const int g = groupOf[i];
        return g != -1 && groupStarted[g] ? g : -1;
    };
    // Each species' positions on one worker, as offerSpecies offers them:
    // scoreComputed takes the positions in or just below the current group.
    // Above the root hangs a new root, of the trial leaf's group only when
    // the root has it too (join's rule), which then decides alone: the new
    // root counts as of no group.
    JoinInOrder<data> join(static_cast<std::size_t>(m), bestScore, candidates);
    auto offerOne = [&](std::size_t i, int) {
        const int current = trialGroup(static_cast<int>(i));
        for (SpeciesNode* y : positions) {
            const int above = y == root ? -1 : y->parent()->group;
            if (y->group != current && above != current) continue;
            join.offer(i, insertionScorer->cost(i, y->idx), data{static_cast<int>(i), y});
        }
        join.finish(i);
    };
    if (pool != nullptr)
        pool->forEach(static_cast<std::size_t>(m), offerOne);
    else
        for (std::size_t i = 0; i < static_cast<std::size_t>(m); ++i) offerOne(i, 0);
    // Left as offering the last species in turn leaves them.
    if (m > 0) {
        leafIndex = m - 1;
        currentGroup = trialGroup(m - 1);
    }
}

void LeafAddingGenerator::evaluateTriple(int i1, int i2, int i3, ReRoot reroot) {
    index1 = i1;
    index2 = i2;
    index3 = i3;
    NamedSpeciesNode* l3 = buildTriple(i1, i2, i3);
    createLeafMapping();
    computeGeneDuplications(l3, reroot == all);
    speciesTree->clear();
    for (int i : {i1, i2, i3})
        if (groupOf[i] != -1) groupStarted[groupOf[i]] = false;
}

void LeafAddingGenerator::buildStartingTree(ReRoot reroot) {
    const trip_data chosen = tripCandidates[drawBelow(tripCandidates.size())];
    index1 = chosen.index1;
    index2 = chosen.index2;
    index3 = chosen.index3;
    tripCandidates.clear();
    tripletPhase = false;
    bestScore = noScore;

    NamedSpeciesNode* l3 = buildTriple(index1, index2, index3);
    leafIndex = index3;
    createLeafMapping();
    // The gene trees' flat layouts, which the evaluation reads, built on the
    // workers first (each from its own tree).
    if (pool != nullptr) refreshFlat([this](std::size_t count, const auto& task) { pool->forEach(count, task); });
    computeGeneDuplications(l3, reroot == all);

    SpeciesNode* target = candidates[drawBelow(candidates.size())].target;
    speciesTree->moveSubtree(l3, target);
    setGroupAbove(target, index3);

    removeSpecies(index3);
    removeSpecies(index2);
    removeSpecies(index1);
    candidates.clear();
    bestScore = noScore;
    writeProgress();
}

void LeafAddingGenerator::evaluateInsertions(ReRoot reroot) {
    const int m = static_cast<int>(speciesNames.size());
    // Like the triplet scorer, the insertion scorer knows rooted gene trees only.
    if (!scorerOptions().engineInsertions && unrootedGeneTrees.empty()) {
        scoreInsertionStep();
        offerAllSpecies();
        return;
    }
    for (int i = 0; i < m; ++i) evaluateSpecies(i, reroot);
}

void LeafAddingGenerator::scoreInsertionStep() {
    FastInsertionScorer& scorer = scorerOfInsertions();
    std::vector<std::uint32_t> ids(speciesNames.size());
    for (std::size_t i = 0; i < speciesNames.size(); ++i) ids[i] = scorer.speciesId(speciesNames[i]);
    scorer.scoreStep(*speciesTree, ids);
}

void LeafAddingGenerator::evaluateSpecies(int i, ReRoot reroot) {
    NamedSpeciesNode* x = attachTrialLeaf(i);
    createLeafMapping();
    computeGeneDuplications(x, reroot == all);
    detachTrialLeaf(i, x);
}

void LeafAddingGenerator::offerSpecies(int i, std::size_t c) {
    NamedSpeciesNode* x = attachTrialLeaf(i);
    forEachCallScoreComputed(x, x->getSibling(), [&](const SpeciesNode& t) {
        return PositionCost{insertionScorer->cost(c, t.idx), 0};
    });
    detachTrialLeaf(i, x);
}

FastInsertionScorer& LeafAddingGenerator::scorerOfInsertions() {
    if (!insertionScorer)
        insertionScorer = std::make_unique<FastInsertionScorer>(rootedGeneTrees, allSpecies, model(), pool.get());
    insertionScorer->useWorkers(pool.get());
    return *insertionScorer;
}

LeafAddingGenerator::NamedSpeciesNode* LeafAddingGenerator::attachTrialLeaf(int i) {
    NamedSpeciesNode* x = createTrialLeaf(i);
    attachAtRoot(x);
    leafIndex = i;
    return x;
}

void LeafAddingGenerator::detachTrialLeaf(int i, NamedSpeciesNode* x) {
    speciesTree->deleteLeafNode(x);  // x and its parent, the root: the old root is the root again
    if (groupOf[i] != -1 && currentGroup == -1) groupStarted[groupOf[i]] = false;
}

void LeafAddingGenerator::insertOneSpecies(ReRoot reroot) {
    evaluateInsertions(reroot);
    const data move = candidates[drawBelow(candidates.size())];

    // The gene leaves are mapped again by every evaluation, so the new leaf
    // needs no mapping here.
    NamedSpeciesNode* x = createTrialLeaf(move.species);
    attachAtRoot(x);
    speciesTree->moveSubtree(x, move.target);
    setGroupAbove(move.target, move.species);

    removeSpecies(move.species);
    candidates.clear();
    writeProgress();
    if (speciesNames.empty() && !quiet) {
        progress() << std::endl << std::endl;
        if (model().isDefault())
            progress() << "The gene duplication + loss score is: " << bestScore;
        else
            progress() << "The cost (" << model().formula() << ") is: " << model().inModel(bestScore);
        progress() << " (unweighted, gene trees taken as rooted)" << std::endl;
    }
    bestScore = noScore;
}

void LeafAddingGenerator::writeTree(std::ostream& out) {
    speciesTree->subtree2newickDFS(out, speciesTree->root);
    out << ";\n";
}

LeafAddingGenerator::NamedSpeciesNode* LeafAddingGenerator::createTrialLeaf(int s) {
    auto* leaf = speciesTree->addLeaf<NamedSpeciesNode>(speciesNames[s]);
    leaf->group = groupOf[s];
    markTrialLeaf(s);
    return leaf;
}

void LeafAddingGenerator::markTrialLeaf(int s) {
    const int g = groupOf[s];
    if (g == -1) {
        currentGroup = -1;
    } else {
        currentGroup = groupStarted[g] ? g : -1;
        groupStarted[g] = true;
    }
}

LeafAddingGenerator::SpeciesNode* LeafAddingGenerator::join(SpeciesNode* child0, SpeciesNode* child1) {
    auto* node = speciesTree->addNode<SpeciesNode>();
    node->child(0) = child0;
    node->child(1) = child1;
    child0->parent() = node;
    child1->parent() = node;
    node->group = child0->group == child1->group ? child0->group : -1;
    return node;
}

// ((L1, L2), L3) as the whole species tree; returns L3.
LeafAddingGenerator::NamedSpeciesNode* LeafAddingGenerator::buildTriple(int i1, int i2, int i3) {
    speciesTree->clear();
    NamedSpeciesNode* l1 = createTrialLeaf(i1);
    NamedSpeciesNode* l2 = createTrialLeaf(i2);
    NamedSpeciesNode* l3 = createTrialLeaf(i3);
    SpeciesNode* p = join(l1, l2);
    speciesTree->root = join(l3, p);  // nodes l1, l2, l3, p, root in this order
    return l3;
}

// Hangs x from a new root whose other child is the old root.
LeafAddingGenerator::SpeciesNode* LeafAddingGenerator::attachAtRoot(NamedSpeciesNode* x) {
    SpeciesNode* q = join(x, speciesTree->root);  // the last two nodes: x, q
    speciesTree->root = q;
    return q;
}

// The new parent of target (after a leaf of species was inserted above it)
// lies in target's group exactly when the species does.
void LeafAddingGenerator::setGroupAbove(SpeciesNode* target, int species) {
    target->parent()->group = target->group == groupOf[species] ? target->group : -1;
}

// The last entry takes the place of entry s.
void LeafAddingGenerator::removeSpecies(int s) {
    const std::size_t last = speciesNames.size() - 1;
    if (static_cast<std::size_t>(s) != last) {
        speciesNames[s] = std::move(speciesNames[last]);
        groupOf[s] = groupOf[last];
    }
    speciesNames.pop_back();
    groupOf.pop_back();
}

void LeafAddingGenerator::writeProgress() {
    if (!quiet)
        progress() << "\rCurrent species tree leaf set size: " << speciesTree->leaves.size() << "        "
                   << std::flush;
}

void HeuristicSecondFast::evaluateTriples(ReRoot reroot) {
    const int n = static_cast<int>(speciesNames.size());
    drawnFirst = std::rand() % (n - 2);
    drawnSecond = drawnFirst + 1 + std::rand() % (n - drawnFirst - 2);
    drawnThird = drawnSecond + 1 + std::rand() % (n - drawnSecond - 1);
    if (!scorerOptions().engineTriplets && unrootedGeneTrees.empty()) {
        FastTripletScorer scorer(rootedGeneTrees, speciesNames, model());
        offerTriple(drawnFirst, drawnSecond, drawnThird, scorer.scoreTriple(drawnFirst, drawnSecond, drawnThird));
        return;
    }
    evaluateTriple(drawnFirst, drawnSecond, drawnThird, reroot);
}

void HeuristicSecondFast::evaluateInsertions(ReRoot reroot) {
    drawnFirst = std::rand() % static_cast<int>(speciesNames.size());
    if (!scorerOptions().engineInsertions && unrootedGeneTrees.empty()) {
        // The drawn species alone, costed like the candidates of a full step.
        FastInsertionScorer& scorer = scorerOfInsertions();
        scorer.scoreStep(*speciesTree, {scorer.speciesId(speciesNames[drawnFirst])});
        offerSpecies(drawnFirst, 0);
        return;
    }
    evaluateSpecies(drawnFirst, reroot);
}

}  // namespace buildtree
