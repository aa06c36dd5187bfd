// The insertion scorer of the leaf-adding generator against the engine: the
// cost of every (species, position) in every insertion step, and whole
// generator runs with the scorer and with the engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "buildtree/LEAFADD/TestSeam.h"
#include "buildtree/LeafAddReference.h"
#include "support/TestUtil.h"
#include "support/TreeFixtures.h"

namespace {

using buildtree::HeuristicSecond;
using buildtree::HeuristicSecondFast;
using leafref::randomGenes;
using leafref::speciesName;
using Groups = std::vector<std::vector<std::string>>;
using Offers = std::vector<std::pair<std::string, std::uint32_t>>;

// Records the positions offered (node name, "" for inner nodes, and cost)
// while `recording`; otherwise accepts them as the generator does.
class RecordingGenerator : public HeuristicSecond {
public:
    bool recording = false;
    Offers offers;
    void scoreComputed(SpeciesNode& t, std::uint32_t duplications, std::uint32_t losses) override {
        if (!recording) return HeuristicSecond::scoreComputed(t, duplications, losses);
        offers.emplace_back(fixtures::nameOf(&t), duplications + losses);
    }
    Offers byEngine(int i) {
        offers.clear();
        recording = true;
        evaluateSpecies(i, opt);
        recording = false;
        return offers;
    }
    // Every missing species by the scorer, one list per species.
    std::vector<Offers> byScorer() {
        std::vector<Offers> all;
        scoreInsertionStep();
        for (std::size_t i = 0; i < speciesNames.size(); ++i) {
            offers.clear();
            recording = true;
            offerSpecies(static_cast<int>(i), i);
            recording = false;
            all.push_back(offers);
        }
        return all;
    }
    // The candidates, best score and state left by the scorer's step taken
    // species by species in turn (each = true) or all at once.
    std::string stepCandidates(bool each) {
        scoreInsertionStep();
        bestScore = noScore;
        candidates.clear();
        if (each)
            for (std::size_t i = 0; i < speciesNames.size(); ++i) offerSpecies(static_cast<int>(i), i);
        else
            offerAllSpecies();
        std::ostringstream out;
        out << "best " << bestScore << " leaf " << leafIndex << " group " << currentGroup << ":";
        for (const data& d : candidates) out << " " << d.species << "@" << d.target->idx;
        for (bool started : groupStarted) out << (started ? " +" : " -");
        candidates.clear();
        bestScore = noScore;
        return out.str();
    }
};

std::string show(const Offers& offers) {
    std::ostringstream out;
    for (const auto& [name, cost] : offers) out << (name.empty() ? "*" : name) << ":" << cost << " ";
    return out.str();
}

// Offers of species x in the step after tree `speciesTree`, by a
// from-scratch reconciliation of x above every node in pre-order.
Offers fromScratch(const std::string& speciesTree, const std::string& genes) {
    const leafref::Tree s = leafref::parse(speciesTree);
    const std::vector<leafref::Tree> trees = leafref::parseAll(genes);
    Offers out;
    for (int t : s.preorder(s.root)) {
        leafref::Tree with = s;
        with.insertAbove(t, "x");
        out.emplace_back(s.nodes[t].name, leafref::reconcileAll(with, trees).total());
    }
    return out;
}

// One step with the shapes the scorer treats apart: an x leaf beside a
// placed leaf, x copies in two clades (one above all placed leaves), an x
// clade of two leaves, a gene tree of x alone, one without x, one with a
// single placed leaf, repeated placed species.
TEST(FastInsertions, ShapesOfOneStepMatchFromScratchCounts) {
    const std::string genes =
        "((a,x),b);\n((x,(x,c)),a);\n(a,(x,x));\n(x,x);\n(a,b);\n(c,x);\n((a,(a,x)),((c,b),(x,c)));\n((b,b),x);\n";
    RecordingGenerator gen;
    quiet = true;
    readSet(gen, genes);
    leafref::CoutCapture capture;
    gen.prepareSpecies();
    std::srand(1);
    gen.scoreTriples(opt);
    gen.buildStartingTree(opt);
    ASSERT_EQ(gen.speciesNames, std::vector<std::string>{"x"});
    std::ostringstream tree;
    gen.writeTree(tree);
    const std::vector<Offers> fast = gen.byScorer();
    ASSERT_EQ(fast.size(), 1u);
    EXPECT_EQ(show(fast[0]), show(fromScratch(tree.str(), genes))) << tree.str();
    EXPECT_EQ(show(fast[0]), show(gen.byEngine(0)));
}

// Every step of random inputs of 3 to 30 species (multi-copy, species missing
// from many gene trees, caterpillars): each missing species' offers by the
// scorer equal the engine's, position by position and in the same order,
// under the default cost model and a few others (costs in the model's units).
TEST(FastInsertions, EveryStepSpeciesAndPositionMatchesEngine) {
    std::mt19937 rng(9191);
    const core::CostModel models[] = {{}, core::CostModel::parse("1", "0"), core::CostModel::parse("1", "0.3"),
                                      core::CostModel::parse("3", "1"), core::CostModel::parse("0", "1")};
    for (int round = 0; round < 60; ++round) {
        const core::CostModel& model = models[round < 40 ? 0 : round % 5];
        SCOPED_TRACE("cost units " + std::to_string(model.dupUnits) + " per duplication, " +
                     std::to_string(model.lossUnits) + " per loss");
        const int n = round < 30 || round >= 50 ? 3 + static_cast<int>(rng() % 10) : 13 + static_cast<int>(rng() % 18);
        const std::string genes = randomGenes(n, 1 + static_cast<int>(rng() % 12), rng);
        RecordingGenerator gen;
        gen.setCostModel(model);
        quiet = true;
        readSet(gen, genes);
        leafref::CoutCapture capture;
        std::srand(static_cast<unsigned>(round) + 5u);
        gen.prepareSpecies();
        gen.scoreTriples(opt);
        gen.buildStartingTree(opt);
        int mismatches = 0;
        while (!gen.speciesNames.empty()) {
            const std::vector<Offers> fast = gen.byScorer();
            ASSERT_EQ(fast.size(), gen.speciesNames.size());
            for (std::size_t i = 0; i < fast.size() && mismatches < 3; ++i) {
                const Offers engine = gen.byEngine(static_cast<int>(i));
                if (fast[i] != engine) {
                    ++mismatches;
                    ADD_FAILURE() << "species " << gen.speciesNames[i] << " on " << gen.speciesTree->leaves.size()
                                  << " placed\nscorer " << show(fast[i]) << "\nengine " << show(engine) << "\n"
                                  << genes;
                }
            }
            gen.insertOneSpecies(opt);
        }
    }
}

// Constraint groups of species pairs (3g, 3g + 1) for every other g.
Groups pairGroups(int n) {
    Groups groups;
    for (int g = 0; g + 1 < n / 3; g += 2) groups.push_back({speciesName(3 * g), speciesName(3 * g + 1)});
    return groups;
}

// Every step's candidates, best score and group state are the same whether
// the species are offered one after another or all at once (on the workers
// when there are several, however small the step), with and without
// constraint groups, the groups started or not.
TEST(FastInsertions, StepOffersOnWorkersAsOneByOne) {
    std::mt19937 rng(717);
    for (int round = 0; round < 24; ++round) {
        const int n = 3 + static_cast<int>(rng() % 14);
        const std::string genes = randomGenes(n, 1 + static_cast<int>(rng() % 10), rng);
        const int threads = 1 + round % 3;
        SCOPED_TRACE(std::to_string(threads) + " threads\n" + genes);
        RecordingGenerator gen;
        gen.useThreads(threads);
        buildtree::LeafAddingOptions everyStepOnWorkers;
        everyStepOnWorkers.joinOnWorkersFrom = 0;
        buildtree::TestSeam::setScorers(gen, everyStepOnWorkers);
        quiet = true;
        readSet(gen, genes);
        if (round % 2 == 1) gen.constraints = pairGroups(n);
        leafref::CoutCapture capture;
        std::srand(static_cast<unsigned>(round) + 3u);
        gen.prepareSpecies();
        gen.scoreTriples(opt);
        gen.buildStartingTree(opt);
        while (!gen.speciesNames.empty()) {
            EXPECT_EQ(gen.stepCandidates(false), gen.stepCandidates(true));
            gen.insertOneSpecies(opt);
        }
    }
}

// The same tree, progress text (with the final score) and rand() draws with
// the scorer and with the engine, with and without constraint groups.
TEST(FastInsertions, GeneratorRunsEqualWithEngineInsertions) {
    std::mt19937 rng(313);
    for (int round = 0; round < 30; ++round) {
        const int n = round < 24 ? 3 + static_cast<int>(rng() % 8) : 11 + static_cast<int>(rng() % 10);
        const std::string genes = randomGenes(n, 2 + static_cast<int>(rng() % 10), rng);
        const Groups groups = round % 2 == 1 ? pairGroups(n) : Groups{};
        const unsigned seed = 5u + static_cast<unsigned>(round);
        const leafref::RunTrace fast = leafref::traceRun<HeuristicSecond>(genes, groups, seed, [](HeuristicSecond&) {});
        const leafref::RunTrace engine = leafref::traceRun<HeuristicSecond>(
            genes, groups, seed, [](HeuristicSecond&) {}, buildtree::TestSeam::byEngine(false, true));
        EXPECT_EQ(fast.line, engine.line) << genes;
        EXPECT_EQ(fast.progress, engine.progress) << genes;
        EXPECT_EQ(fast.nextRand, engine.nextRand) << genes;
    }
}

// Runs with the triples and the insertion steps spread over workers, and the
// fast variant's steps of one drawn species by the scorer, give the engine's
// tree, progress and rand() draws on one thread, with and without constraint
// groups, whatever the number of workers (more than the gene trees, too).
template <class Generator>
void compareRunsOnWorkers(unsigned rngSeed) {
    std::mt19937 rng(rngSeed);
    for (int round = 0; round < 16; ++round) {
        const int n = round < 10 ? 3 + static_cast<int>(rng() % 8) : 11 + static_cast<int>(rng() % 10);
        const std::string genes = randomGenes(n, 2 + static_cast<int>(rng() % 14), rng);
        const Groups groups = round % 2 == 1 ? pairGroups(n) : Groups{};
        const unsigned seed = 41u + static_cast<unsigned>(round);
        const leafref::RunTrace engine = leafref::traceRun<Generator>(genes, groups, seed, [](Generator&) {},
                                                                      buildtree::TestSeam::byEngine(true, true));
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const leafref::RunTrace spread =
                leafref::traceRun<Generator>(genes, groups, seed, [threads](Generator& g) { g.useThreads(threads); });
            EXPECT_EQ(spread.triples, engine.triples) << genes;
            EXPECT_EQ(spread.line, engine.line) << genes;
            EXPECT_EQ(spread.progress, engine.progress) << genes;
            EXPECT_EQ(spread.nextRand, engine.nextRand) << genes;
        }
    }
}

// Gene trees that join species across the constraint groups: the cheapest
// starting triples, and the trees admissible on them, are decided by the
// groups of each triple's species (the second and third in one group, the
// first and third, the first and second), on the workers as by the engine.
TEST(FastInsertions, TriplesOnWorkersKeepTheGroups) {
    const std::string genes =
        "((s0,s1),(s3,s4));\n((s0,s1),(s3,s4));\n((s1,s2),(s0,s3));\n((s2,s4),(s0,s1));\n(s5,(s0,(s1,s4)));\n";
    for (const Groups& groups : {Groups{{"s3", "s4"}}, Groups{{"s1", "s3"}, {"s0", "s4"}}, Groups{{"s0", "s1", "s5"}},
                                 Groups{{"s2", "s5"}, {"s0", "s3"}}}) {
        const leafref::RunTrace engine = leafref::traceRun<HeuristicSecond>(
            genes, groups, 7, [](HeuristicSecond&) {}, buildtree::TestSeam::byEngine(true, false));
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, groups of " + groups[0][0]);
            const leafref::RunTrace spread =
                leafref::traceRun<HeuristicSecond>(genes, groups, 7, [threads](HeuristicSecond& g) { g.useThreads(threads); });
            EXPECT_EQ(spread.triples, engine.triples);
            EXPECT_EQ(spread.tripletBest, engine.tripletBest);
            EXPECT_EQ(spread.line, engine.line);
        }
    }
}

TEST(FastInsertions, RunsOnWorkersEqualEngineRuns) { compareRunsOnWorkers<HeuristicSecond>(515); }
TEST(FastInsertions, FastVariantRunsOnWorkersEqualEngineRuns) { compareRunsOnWorkers<HeuristicSecondFast>(616); }

}  // namespace
