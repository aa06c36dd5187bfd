// The leaf-adding starting-tree generators.
//
// Both build a rooted species tree over every species of the gene trees by
// starting from a triple of species and inserting the missing species one at
// a time, each time at an insertion position of least duplication + loss cost
// (gene trees restricted to the species placed so far), ties broken uniformly
// at random with rand().  Constraint groups stay clades all along: a species
// whose group is already in the tree may only go inside that group's clade or
// onto the edge just above it, any other species anywhere except strictly
// inside a clade.
//
// HeuristicSecond compares every triple and, in each step, every missing
// species; HeuristicSecondFast draws the triple and the species to insert at
// random and only chooses the position.  Everything else is shared in
// LeafAddingGenerator; the two differ only in evaluateTriples and
// evaluateInsertions.
//
// Trial leaves are evaluated without copying the tree: a trial leaf X is
// hung from a new root Q (X in slot 0, the old root in slot 1), scored by one
// engine call over all positions, and detached again.
//
// The starting triples are costed by FastTripletScorer (all triples at once,
// gene tree restrictions instead of one engine call per triple), and the
// insertion steps of HeuristicSecond by FastInsertionScorer (every missing
// species at every position in one pass over the gene trees); both costs are
// offered through the same acceptance as the engine's positions, in the same
// order.  TestSeam switches back to one engine evaluation per triple or per
// species, which gives the same candidates and the same run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "buildtree/LEAFADD/HeuristicLeafAdd.h"
#include "tree/WorkerPool.h"

namespace buildtree {

class FastInsertionScorer;
class FastTripletScorer;

// Which scorers the generators take, chosen when one is made: the defaults
// are the program's one-pass scorers; the tests and benchmarks choose the
// engine, one evaluation per triple or per species, through TestSeam.h.
struct LeafAddingOptions {
    bool engineTriplets = false;    // triples scored by the engine, one evaluation each
    bool engineInsertions = false;  // insertion steps scored by the engine, one evaluation per species
    // The least number of (species, position) pairs of an insertion step
    // whose offers are joined on the workers: a smaller step is joined on
    // the calling thread in less time than the workers take to start.
    std::size_t joinOnWorkersFrom = std::size_t{1} << 16;
};

class LeafAddingGenerator : public HeuristicLeafAdd {
public:
    using SpeciesNode = LEAFADD::SpeciesNode;
    using NamedSpeciesNode = LEAFADD::NamedSpeciesNode;

    // An insertion move: species (index in speciesNames) above target.
    struct data {
        int species;
        SpeciesNode* target;
    };
    // A triple of indices in speciesNames, index1 < index2 < index3.
    struct trip_data {
        int index1;
        int index2;
        int index3;
    };

    static constexpr std::uint32_t noScore = 4294967295u;

    std::uint32_t bestScore = noScore;       // cheapest cost offered in the current phase or step
    bool tripletPhase = true;                // triples compared (true) or leaves inserted
    std::vector<data> candidates{data{-1, nullptr}};  // insertion moves reaching bestScore
    // Triples reaching bestScore, once per position: millions on large sets
    // where most triples cost nothing, so kept in blocks that grow without
    // copying.
    std::deque<trip_data> tripCandidates;
    int leafIndex = 0;                       // species of the leaf being evaluated
    int index1 = 0, index3 = 0, index2 = 0;  // the triple being evaluated
    int currentGroup = -1;                   // group whose clade the evaluated leaf must stay in

    // Working data of run.
    std::vector<std::string> speciesNames;  // species not yet in the tree
    std::vector<int> groupOf;               // constraint group per entry of speciesNames, or -1
    std::vector<bool> groupStarted;         // per group: a member is in the tree (or being evaluated)

    explicit LeafAddingGenerator(const LeafAddingOptions& options = {});
    ~LeafAddingGenerator() override;

    // Builds the tree, writing progress to standard output whatever quiet
    // says, and writes it to out as one Newick line with constraint markers.
    void run(std::ostream& out, ReRoot reroot) override;
    // Spreads the costing of the triples and of the insertion steps over
    // `threads` worker threads (1: the calling thread alone); the tree built
    // is the same for any number.
    void useThreads(int threads);

    // Takes position t into candidates/tripCandidates when admissible for the
    // evaluated leaf's group and no dearer than the best so far.
    void scoreComputed(SpeciesNode& t, std::uint32_t duplications, std::uint32_t losses) override;
    // The acceptance of an admissible position of the given cost: strictly
    // cheaper than bestScore replaces the candidates, as cheap appends one
    // (target is kept in the insertion steps only).
    void acceptScore(std::uint32_t cost, SpeciesNode* target);

    // ---- the stages of run, in order --------------------------------------

    // The sorted species names of all gene trees and their constraint groups
    // (groups numbered by ascending size, input order among equals).  Ends the
    // process when a species is in two groups or twice in one, or when there
    // are fewer than three species.
    void prepareSpecies();
    // Under a cost model other than the default: ends the process when the
    // costs in the model's whole units might not fit the 32-bit sums.
    void checkCostRange() const;
    // Scores the starting triples; tripCandidates then holds every (triple,
    // position) pair of least cost.
    void scoreTriples(ReRoot reroot);
    // Draws the triple, scores its three trees again and draws the starting
    // tree among the cheapest; removes the three species from speciesNames.
    void buildStartingTree(ReRoot reroot);
    // One insertion step: scores the candidate species, draws one cheapest
    // (species, position) pair and inserts it for good.
    void insertOneSpecies(ReRoot reroot);
    // The species tree as one Newick line, ";" and a line end.
    void writeTree(std::ostream& out);

    // ---- single evaluations -----------------------------------------------

    // Scores the three rooted trees on the triple (positions offered: the
    // pair, the first, the second) and takes the tree down again.
    void evaluateTriple(int i1, int i2, int i3, ReRoot reroot);
    // Scores every insertion position of species i in the current tree.
    void evaluateSpecies(int i, ReRoot reroot);
    // Offers every insertion position of species i in the current tree that
    // keeps the constraint groups, with the costs of the insertion scorer's
    // last step (candidate c), to scoreComputed in pre-order, as the engine
    // offers them with the trial leaf above the root; leaves leafIndex and
    // currentGroup as that evaluation does.
    void offerSpecies(int i, std::size_t c);
    // Offers the three trees on the triple i1 < i2 < i3, costed elsewhere
    // (costs of ((1,2),3), ((1,3),2), ((2,3),1)), exactly as evaluateTriple
    // offers them: in that order, with the same group admissibility and
    // acceptance, leaving index1..3, currentGroup and groupStarted as it does.
    void offerTriple(int i1, int i2, int i3, const std::array<std::uint32_t, 3>& costs);
    // Offers every triple as offerTriple does in lexicographic order, from
    // the scorer's costs, the triples of each first species taken on the
    // workers; the same candidates and the same state after.
    void offerAllTriples(FastTripletScorer& scorer);
    // Offers every species' positions as offerSpecies(i, i) does for every
    // species i in turn, from the insertion scorer's last step, the species
    // taken on the workers; the same candidates and the same state after.
    void offerAllSpecies();
    // Which of the three trees on the triple i1 < i2 < i3 (as offerTriple
    // orders them) keep the constraint groups when the third leaf must stay
    // in `group`.
    std::array<bool, 3> admissibleTrees(int i1, int i2, int i3, int group) const;
    // The group a trial leaf of group g must stay in: g when a member of g is
    // in the tree already (started), else none.
    static int trialGroup(int g, bool started) { return g != -1 && started ? g : -1; }
    // The group a trial leaf of entry s of speciesNames must stay in now.
    int trialGroupOf(int s) const;
    // Whether a leaf that must stay in `group` may go on the edge above y:
    // inside the group's clade or just above it.  A root of the tree is
    // taken as below a node of no group.
    static bool admitted(SpeciesNode& y, int group);

protected:
    // Which triples are scored: all, in lexicographic order.
    virtual void evaluateTriples(ReRoot reroot);
    // Which species are tried in an insertion step: all missing ones.
    virtual void evaluateInsertions(ReRoot reroot);

    // Every species of the gene trees, sorted (the first speciesNames).
    std::vector<std::string> allSpecies;

    // A leaf for entry s of speciesNames, added to the tree and not yet
    // linked; sets currentGroup and marks the species' group as present.
    NamedSpeciesNode* createTrialLeaf(int s);
    // The group bookkeeping of createTrialLeaf alone.
    void markTrialLeaf(int s);
    // The positions of the current tree in pre-order (the order of the
    // engine's offers).
    std::vector<SpeciesNode*> positionsInPreorder() const;
    // The one loop over the positions of the entry of speciesNames whose
    // trial leaf must stay in `group`: sink(position, cost) for each
    // admitted one in turn, the cost that of candidate c in the insertion
    // scorer's last step.
    template <class Sink>
    void offerPositions(std::size_t c, int group, const std::vector<SpeciesNode*>& positions, Sink&& sink) const;
    // The insertion scorer (made at the first step), on the run's workers.
    FastInsertionScorer& scorerOfInsertions();
    // Which scorers the generator takes, as made.
    const LeafAddingOptions& scorerOptions() const { return scorers; }
    // The insertion scorer's step for every missing species (candidate i
    // is species i), for offerSpecies or offerAllSpecies.
    void scoreInsertionStep();

private:
    LeafAddingOptions scorers;
    friend struct TestSeam;  // switches the scorers between the steps of a benchmark

    SpeciesNode* join(SpeciesNode* child0, SpeciesNode* child1);
    NamedSpeciesNode* buildTriple(int i1, int i2, int i3);
    SpeciesNode* attachAtRoot(NamedSpeciesNode* x);
    void setGroupAbove(SpeciesNode* target, int species);
    void removeSpecies(int s);
    void writeProgress();
    // Hangs a trial leaf for entry i above the root; detachTrialLeaf undoes it.
    NamedSpeciesNode* attachTrialLeaf(int i);
    void detachTrialLeaf(int i, NamedSpeciesNode* x);

    std::unique_ptr<WorkerPool> pool;  // with more than one thread
    std::unique_ptr<FastInsertionScorer> insertionScorer;
};

class HeuristicSecond : public LeafAddingGenerator {
public:
    using LeafAddingGenerator::LeafAddingGenerator;
};

class HeuristicSecondFast : public LeafAddingGenerator {
public:
    using LeafAddingGenerator::LeafAddingGenerator;

    int drawnFirst = 0;   // first index of the drawn triple, then the species drawn per step
    int drawnSecond = 0;
    int drawnThird = 0;

protected:
    // One random triple: three draws.
    void evaluateTriples(ReRoot reroot) override;
    // One random missing species: one draw.
    void evaluateInsertions(ReRoot reroot) override;
};

}  // namespace buildtree
