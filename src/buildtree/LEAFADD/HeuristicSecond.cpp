#include "buildtree/LEAFADD/HeuristicSecond.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <unordered_set>

#include "buildtree/LEAFADD/FastInsertions.h"
#include "buildtree/LEAFADD/FastTriplets.h"
#include "buildtree/LEAFADD/JoinInOrder.h"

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
    if (admitted(t, currentGroup)) acceptScore(duplications + losses, &t);
}

bool LeafAddingGenerator::admitted(SpeciesNode& y, int group) {
    SpeciesNode* p = y.parent();
    return y.group == group || (p == nullptr ? -1 : p->group) == group;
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
        FastTripletScorer scorer(rootedGeneTrees, speciesNames, model(), FastTripletScorer::defaultDepthTableBytes,
                                 pool.get());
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

void LeafAddingGenerator::offerAllTriples(FastTripletScorer& scorer) {
    const int n = scorer.speciesCount();
    // The triples of each first species on the worker that costed them.
    const auto firsts = static_cast<std::size_t>(std::max(0, n - 2));
    JoinInOrder<trip_data, std::deque<trip_data>> join(firsts, bestScore, tripCandidates);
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
                    const int group = trialGroup(gc, gc == ga || gc == gb);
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
        currentGroup = trialGroup(g, g == groupOf[n - 3] || g == groupOf[n - 2]);
    }
}

std::vector<LeafAddingGenerator::SpeciesNode*> LeafAddingGenerator::positionsInPreorder() const {
    std::vector<SpeciesNode*> positions;
    for (std::vector<SpeciesNode*> stack{speciesTree->root}; !stack.empty();) {
        SpeciesNode* y = stack.back();
        stack.pop_back();
        positions.push_back(y);
        for (int k = 1; k >= 0; --k)
            if (y->child(k) != nullptr) stack.push_back(y->child(k));
    }
    return positions;
}

// The engine's evaluation of a trial leaf x hung above the root offers the
// old root's subtree in pre-order, each position y when admitted with its
// parent; the new root above the old one has the trial leaf's group only
// when the old root has it too (join's rule), so the old root may as well
// count as below a node of no group, as it is without the trial leaf.
template <class Sink>
void LeafAddingGenerator::offerPositions(std::size_t c, int group, const std::vector<SpeciesNode*>& positions,
                                         Sink&& sink) const {
    for (SpeciesNode* y : positions)
        if (admitted(*y, group)) sink(*y, insertionScorer->cost(c, y->idx));
}

void LeafAddingGenerator::offerAllSpecies() {
    const int m = static_cast<int>(speciesNames.size());
    const std::vector<SpeciesNode*> positions = positionsInPreorder();
    // Each species' positions on one worker, in offerSpecies' order.
    JoinInOrder<data, std::vector<data>> join(static_cast<std::size_t>(m), bestScore, candidates);
    auto offerOne = [&](std::size_t i, int) {
        offerPositions(i, trialGroupOf(static_cast<int>(i)), positions, [&](SpeciesNode& y, std::uint32_t cost) {
            join.offer(i, cost, data{static_cast<int>(i), &y});
        });
        join.finish(i);
    };
    const bool onWorkers = static_cast<std::size_t>(m) * positions.size() >= scorers.joinOnWorkersFrom;
    forEachOn(onWorkers ? pool.get() : nullptr, static_cast<std::size_t>(m), offerOne);
    // Left as offering the last species in turn leaves them.
    if (m > 0) {
        leafIndex = m - 1;
        currentGroup = trialGroupOf(m - 1);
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
    leafIndex = i;
    currentGroup = trialGroupOf(i);
    offerPositions(c, currentGroup, positionsInPreorder(),
                   [this](SpeciesNode& y, std::uint32_t cost) { scoreComputed(y, cost, 0); });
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

int LeafAddingGenerator::trialGroupOf(int s) const {
    const int g = groupOf[s];
    return trialGroup(g, g != -1 && groupStarted[g]);
}

void LeafAddingGenerator::markTrialLeaf(int s) {
    currentGroup = trialGroupOf(s);
    if (groupOf[s] != -1) groupStarted[groupOf[s]] = true;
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
