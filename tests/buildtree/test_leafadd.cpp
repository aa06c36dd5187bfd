#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "buildtree/LeafAddReference.h"
#include "support/TestUtil.h"
#include "support/TreeFixtures.h"

namespace {

using buildtree::HeuristicSecond;
using buildtree::HeuristicSecondFast;
using buildtree::LEAFADD::SpeciesNode;
using leafref::CoutCapture;
using leafref::RecordingLeafAdd;
using Groups = std::vector<std::vector<std::string>>;

// ---- the engine on a partial tree -------------------------------------------

struct Offered {
    std::string target;
    unsigned dups;
    unsigned losses;
};

// The positions offered for the leaf v hanging from the root of the partial
// tree `species` (Newick), with the gene trees `genes`.
std::vector<Offered> offeredPositions(const std::string& species, const std::string& v, const std::string& genes,
                                      const core::CostModel& model = {}) {
    RecordingLeafAdd r;
    r.setCostModel(model);
    quiet = true;
    readSet(r, genes);
    r.setSpeciesTree(species);
    SpeciesNode* leaf = fixtures::leafNamed(*r.speciesTree, v);
    EXPECT_EQ(leaf->parent(), r.speciesTree->root);
    r.createLeafMapping();
    r.computeGeneDuplications(leaf, false);
    std::vector<Offered> out;
    for (auto& o : r.offered) out.push_back({r.text(o.target), o.score, o.lossScore});
    return out;
}

TEST(LeafAddEngine, WorkedCaseInsertingAboveAGivesTheGeneTree) {
    const auto offered = offeredPositions("((a,b),c);", "c", "((a,c),b);");
    ASSERT_EQ(offered.size(), 3u);
    const char* targets[] = {"(a,b)", "a", "b"};
    const unsigned dups[] = {1, 0, 1};
    const unsigned losses[] = {3, 0, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(offered[i].target, targets[i]) << i;
        EXPECT_EQ(offered[i].dups, dups[i]) << i;
        EXPECT_EQ(offered[i].losses, losses[i]) << i;
    }
}

// Adding one gene tree to a set changes every position by a fixed amount.
TEST(LeafAddEngine, ContributionOfOneGeneTree) {
    struct Case {
        const char* name;
        const char* extra;
        unsigned dups, losses;
    };
    const Case cases[] = {
        {"copies of a placed species with an absent one", "(a,(a,x));", 1, 0},
        {"no placed species", "((x,y),x);", 0, 0},
        {"one placed species", "(a,(x,y));", 0, 0},
        {"one leaf only", "(b);", 0, 0},
    };
    const std::string species = "(d,((a,b),c));";
    const std::string base = "((a,d),(b,c));\n(c,(a,(b,d)));\n";
    const auto before = offeredPositions(species, "d", base);
    ASSERT_EQ(before.size(), 5u);
    for (const Case& c : cases) {
        const auto after = offeredPositions(species, "d", base + c.extra + "\n");
        ASSERT_EQ(after.size(), before.size()) << c.name;
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].target, before[i].target) << c.name;
            EXPECT_EQ(after[i].dups - before[i].dups, c.dups) << c.name << " at " << after[i].target;
            EXPECT_EQ(after[i].losses - before[i].losses, c.losses) << c.name << " at " << after[i].target;
        }
    }
}

TEST(LeafAddEngine, WeightCommentsAreIgnored) {
    const std::string species = "(d,((a,b),c));";
    const auto once = offeredPositions(species, "d", "((a,d),(b,c));\n");
    const auto twice = offeredPositions(species, "d", "((a,d),(b,c));\n[&WEIGHT=7] ((a,d),(b,c));\n");
    ASSERT_EQ(once.size(), twice.size());
    for (std::size_t i = 0; i < once.size(); ++i) {
        EXPECT_EQ(twice[i].dups, 2 * once[i].dups);
        EXPECT_EQ(twice[i].losses, 2 * once[i].losses);
    }
}

// Every position of random partial trees against a from-scratch count: the
// tree with v inserted above the position, every gene tree restricted to its
// species.  Gene trees are multi-copy and hold species not in the tree.
// Under a cost model the parts are a x duplications and b x losses.
TEST(LeafAddEngine, EveryPositionMatchesFromScratchCost) {
    const std::vector<std::string> pool = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    std::mt19937 rng(12345);
    const core::CostModel models[] = {{}, core::CostModel::parse("1", "0.3"), core::CostModel::parse("2", "0")};
    for (int round = 0; round < 400; ++round) {
        const core::CostModel& model = models[round < 300 ? 0 : 1 + round % 2];
        const unsigned a = model.dupUnits, b = model.lossUnits;
        std::vector<std::string> shuffled = pool;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        const int restSize = std::uniform_int_distribution<int>(1, 7)(rng);
        const std::string v = shuffled[0];
        const std::vector<std::string> restNames(shuffled.begin() + 1, shuffled.begin() + 1 + restSize);
        std::string rest = leafref::randomTreeText(restNames, rng);
        if (restSize == 1) rest = restNames[0];
        const bool vFirst = rng() % 2 == 0;
        const std::string species = vFirst ? "(" + v + "," + rest + ");" : "(" + rest + "," + v + ");";
        const int geneCount = std::uniform_int_distribution<int>(1, 5)(rng);
        const std::string genes = leafref::randomGeneTrees(pool, geneCount, 10, rng);

        const auto offered = offeredPositions(species, v, genes, model);
        const leafref::Tree restTree = leafref::parse(rest);
        const std::vector<leafref::Tree> geneTrees = leafref::parseAll(genes);
        const std::vector<int> positions = restTree.preorder(restTree.root);
        ASSERT_EQ(offered.size(), positions.size()) << species;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            leafref::Tree inserted = restTree;
            inserted.insertAbove(positions[i], v);
            const leafref::Cost expected = leafref::reconcileAll(inserted, geneTrees);
            ASSERT_EQ(offered[i].target, restTree.newick(positions[i])) << species;
            EXPECT_EQ(offered[i].dups, a * expected.dups) << species << " above " << offered[i].target << "\n" << genes;
            EXPECT_EQ(offered[i].losses, b * expected.losses)
                << species << " above " << offered[i].target << "\n" << genes;
        }
    }
}

// ---- generator runs -----------------------------------------------------------

// Reads the gene trees into a fresh generator and sets its constraint groups.
template <class Generator>
void prepare(Generator& gen, const std::string& genes, const Groups& groups = {}) {
    quiet = true;
    readSet(gen, genes);
    gen.constraints = groups;
}

// Runs the generator; its progress lines are written (and captured) only
// when progress is asked for, and a quiet run must write none.
template <class Generator>
std::string runGenerator(Generator& gen, unsigned seed, std::string* progress = nullptr) {
    CoutCapture capture;
    std::srand(seed);
    std::ostringstream out;
    quiet = progress == nullptr;
    gen.run(out, opt);
    quiet = true;
    if (progress != nullptr)
        *progress = capture.text();
    else
        EXPECT_EQ(capture.text(), "");
    return out.str();
}

// A random input: 3..maxSpecies species (each in some gene tree), a few
// multi-copy gene trees, and up to two disjoint groups of the species.
struct RandomInput {
    std::string genes;
    Groups groups;
};

RandomInput randomInput(std::mt19937& rng, int maxSpecies, bool withGroups) {
    const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const int n = std::uniform_int_distribution<int>(3, maxSpecies)(rng);
    std::vector<std::string> pool(letters.begin(), letters.begin() + n);
    RandomInput in;
    // One tree over all species first, so that each of them occurs.
    std::vector<std::string> shuffled = pool;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    in.genes = leafref::randomTreeText(shuffled, rng) + ";\n";
    in.genes += leafref::randomGeneTrees(pool, std::uniform_int_distribution<int>(0, 4)(rng), 8, rng);
    if (withGroups) {
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        std::size_t next = 0;
        const int groupCount = std::uniform_int_distribution<int>(1, 2)(rng);
        for (int g = 0; g < groupCount; ++g) {
            const std::size_t size = std::uniform_int_distribution<std::size_t>(2, 3)(rng);
            if (next + size > shuffled.size()) break;
            in.groups.emplace_back(shuffled.begin() + next, shuffled.begin() + next + size);
            next += size;
        }
    }
    return in;
}

// Whole runs of both generators against the from-scratch re-enactment, with
// and without constraint groups: same tree text (markers included), same
// final score, same number of rand() calls.
template <class Generator>
void compareWholeRuns(bool fast, bool withGroups, unsigned rngSeed) {
    std::mt19937 rng(rngSeed);
    for (int round = 0; round < 60; ++round) {
        const RandomInput in = randomInput(rng, 7, withGroups);
        const unsigned seed = 1000u + round;
        Generator gen;
        prepare(gen, in.genes, in.groups);
        std::string progress;
        const std::string line = runGenerator(gen, seed, &progress);
        const int afterRun = std::rand();

        std::srand(seed);
        const leafref::Run expected = leafref::simulate(leafref::parseAll(in.genes), in.groups, fast);
        EXPECT_EQ(std::rand(), afterRun) << "rand() calls differ\n" << in.genes;
        EXPECT_EQ(line, expected.line + ";\n") << in.genes;
        if (expected.scored) {
            EXPECT_NE(progress.find("The gene duplication + loss score is: " + std::to_string(expected.finalScore) +
                                    " (unweighted, gene trees taken as rooted)\n"),
                      std::string::npos)
                << progress;
        }
    }
}

TEST(LeafAddGenerator, WholeRunsMatchReenactment) { compareWholeRuns<HeuristicSecond>(false, false, 7); }
TEST(LeafAddGenerator, WholeRunsWithGroupsMatchReenactment) { compareWholeRuns<HeuristicSecond>(false, true, 8); }
TEST(LeafAddFast, WholeRunsMatchReenactment) { compareWholeRuns<HeuristicSecondFast>(true, false, 9); }
TEST(LeafAddFast, WholeRunsWithGroupsMatchReenactment) { compareWholeRuns<HeuristicSecondFast>(true, true, 10); }

// The triplet phase keeps every (triple, position) pair of least cost over
// all triples, a triple once per cheapest position, in lexicographic order.
TEST(LeafAddGenerator, TripletPhaseKeepsEveryCheapestTriplePosition) {
    std::mt19937 rng(21);
    for (int round = 0; round < 40; ++round) {
        const RandomInput in = randomInput(rng, 6, round % 2 == 1);
        HeuristicSecond gen;
        prepare(gen, in.genes, in.groups);
        gen.prepareSpecies();
        gen.scoreTriples(opt);
        const leafref::Run expected = leafref::simulate(leafref::parseAll(in.genes), in.groups, false);
        std::vector<std::array<int, 3>> found;
        for (auto& t : gen.tripCandidates) found.push_back({t.index1, t.index2, t.index3});
        EXPECT_EQ(found, expected.triples) << in.genes;
        // Nothing of the evaluations is left in the tree.
        EXPECT_EQ(gen.speciesTree->root, nullptr);
        EXPECT_TRUE(gen.speciesTree->nodes.empty());
    }
}

TEST(LeafAddGenerator, TripleWithTwoCheapestPositionsEnteredTwice) {
    HeuristicSecond gen;
    // On {a,b,c}: ((a,b),c) and ((a,c),b) cost 4 each, ((b,c),a) costs 8.
    prepare(gen, "((a,b),c);\n((a,c),b);\n");
    gen.prepareSpecies();
    gen.scoreTriples(opt);
    ASSERT_EQ(gen.tripCandidates.size(), 2u);
    for (auto& t : gen.tripCandidates) {
        EXPECT_EQ(t.index1, 0);
        EXPECT_EQ(t.index2, 1);
        EXPECT_EQ(t.index3, 2);
    }
    EXPECT_EQ(gen.bestScore, 4u);
}

// Progress lines of a run that is not quiet (a quiet run writes none).
TEST(LeafAddGenerator, ProgressLinesAndResult) {
    struct Case {
        const char* genes;
        std::size_t species;
        const char* progress;
    };
    const Case cases[] = {
        // Three species: the starting tree is the result and no score line follows.
        {"((a,b),c);\n", 3,
         "Leaf set size: 3\nBuilding Starting triplet ... \rCurrent species tree leaf set size: 3        "},
        // ((a,b),(c,d)) costs nothing and is reached from every cheapest start.
        {"((a,b),(c,d));\n((a,b),c);\n", 4,
         "Leaf set size: 4\nBuilding Starting triplet ... \rCurrent species tree leaf set size: 3        "
         "\rCurrent species tree leaf set size: 4        \n\nThe gene duplication + loss score is: 0 (unweighted, gene trees taken "
         "as rooted)\n"},
    };
    for (const Case& c : cases)
        for (unsigned seed = 1; seed <= 5; ++seed) {
            HeuristicSecond gen;
            prepare(gen, c.genes);
            std::string progress;
            const std::string line = runGenerator(gen, seed, &progress);
            EXPECT_EQ(progress, c.progress);
            ASSERT_EQ(line.back(), '\n');
            const leafref::Tree result = leafref::parse(line);
            EXPECT_EQ(result.leafNames(result.root).size(), c.species);
            EXPECT_EQ(leafref::reconcileAll(result, leafref::parseAll(c.genes)).total(), 0u) << line;
        }
}

TEST(LeafAddGenerator, FewerThanThreeSpeciesIsAnError) {
    EXPECT_EXIT(
        exitOnError([&] {
            HeuristicSecond gen;
            prepare(gen, "((a,b),(a,b));\n");
            std::ostringstream out;
            gen.run(out, opt);
        }),
        ::testing::ExitedWithCode(1),
        fixtures::rx("ERROR: the leaf-adding heuristic needs at least 3 species, found 2\n"));
}

// ---- constraints ----------------------------------------------------------------

// Every group is a clade of the final tree, and the marker follows exactly
// the top node of each clade.
TEST(LeafAddConstraints, EachGroupIsAMarkedClade) {
    std::mt19937 rng(33);
    for (int round = 0; round < 40; ++round) {
        const RandomInput in = randomInput(rng, 8, true);
        HeuristicSecond gen;
        prepare(gen, in.genes, in.groups);
        const std::string line = runGenerator(gen, 500u + round);
        auto* tree = gen.speciesTree.get();
        std::size_t markers = 0;
        for (std::size_t at = 0; (at = line.find("[&CONSTRAINT]", at)) != std::string::npos; ++at) ++markers;
        std::size_t expectedMarkers = 0;
        for (const auto& group : in.groups) {
            const std::set<std::string> members(group.begin(), group.end());
            // The top: the lowest ancestor of one member holding all of them.
            SpeciesNode* top = fixtures::leafNamed(*tree, group[0]);
            auto below = [](SpeciesNode* n) {
                std::set<std::string> names;
                std::vector<SpeciesNode*> stack{n};
                while (!stack.empty()) {
                    SpeciesNode* x = stack.back();
                    stack.pop_back();
                    if (x->isLeaf()) names.insert(fixtures::nameOf(x));
                    for (int i = 0; i < 2; ++i)
                        if (x->child(i) != nullptr) stack.push_back(x->child(i));
                }
                return names;
            };
            for (;;) {
                const std::set<std::string> names = below(top);
                if (std::includes(names.begin(), names.end(), members.begin(), members.end())) break;
                top = top->parent();
            }
            EXPECT_EQ(below(top), members) << line;
            if (top->parent() != nullptr) {
                ++expectedMarkers;
                std::ostringstream clade;
                tree->subtree2newickDFS(clade, top);
                EXPECT_NE(line.find(clade.str()), std::string::npos) << line;
                EXPECT_EQ(clade.str().substr(clade.str().size() - 13), "[&CONSTRAINT]") << line;
            }
        }
        EXPECT_EQ(markers, expectedMarkers) << line;
    }
}

TEST(LeafAddConstraints, GroupOfTwoEndsAsSiblings) {
    const std::string genes = "((a,c),(b,d));\n((a,e),(b,c));\n(((a,d),e),(b,f));\n";
    for (unsigned seed = 1; seed <= 20; ++seed)
        for (int fast = 0; fast < 2; ++fast) {
            std::string line;
            if (fast) {
                HeuristicSecondFast gen;
                prepare(gen, genes, {{"a", "b"}});
                line = runGenerator(gen, seed);
            } else {
                HeuristicSecond gen;
                prepare(gen, genes, {{"a", "b"}});
                line = runGenerator(gen, seed);
            }
            EXPECT_TRUE(line.find("(a,b)[&CONSTRAINT]") != std::string::npos ||
                        line.find("(b,a)[&CONSTRAINT]") != std::string::npos)
                << line;
        }
}

TEST(LeafAddConstraints, GroupsNumberedByAscendingSize) {
    HeuristicSecond gen;
    prepare(gen, "(((a,b),(c,d)),((e,f),g));\n", {{"a", "b", "c"}, {"f", "zz", "e"}, {"g", "d"}});
    gen.prepareSpecies();
    // Sizes 3, 3, 2: {g,d} is group 0, then {a,b,c} and {f,zz,e} in file order;
    // names that are no species are skipped.
    const std::vector<int> expected = {1, 1, 1, 0, 2, 2, 0};
    EXPECT_EQ(gen.groupOf, expected);
    EXPECT_EQ(gen.groupStarted, std::vector<bool>(3, false));
}

TEST(LeafAddConstraints, SpeciesInTwoGroupsIsAnError) {
    const Groups cases[] = {
        {{"a", "b"}, {"a", "b", "c"}},  // nested
        {{"a", "b"}, {"b", "c"}},       // overlapping
        {{"a", "a"}},                   // repeated in one group
    };
    for (const Groups& groups : cases)
        EXPECT_EXIT(
            exitOnError([&] {
                HeuristicSecond gen;
                prepare(gen, "((a,b),(c,d));\n", groups);
                std::ostringstream out;
                gen.run(out, opt);
            }),
            ::testing::ExitedWithCode(1),
            fixtures::rx("ERROR: The constraints are either contradictory or nested! This program can only handle "
                         "non-nested constraints!\nTerminating...\n"));
}

TEST(LeafAddConstraints, WriterMarksTopsOfGroups) {
    struct Case {
        int a, b, c, inner, root;  // groups of the nodes of ((a,b),c)
        const char* text;
    };
    const Case cases[] = {
        {-1, -1, -1, -1, -1, "((a,b),c)"},
        {1, 1, -1, 1, -1, "((a,b)[&CONSTRAINT],c)"},
        {1, 1, 1, 1, 1, "((a,b),c)"},
        {1, -1, -1, -1, -1, "((a[&CONSTRAINT],b),c)"},
    };
    for (const Case& c : cases) {
        buildtree::LEAFADD::SpeciesTree tree;
        ASSERT_TRUE(fixtures::readText(tree, "((a,b),c);"));
        fixtures::leafNamed(tree, "a")->group = c.a;
        fixtures::leafNamed(tree, "b")->group = c.b;
        fixtures::leafNamed(tree, "c")->group = c.c;
        fixtures::leafNamed(tree, "a")->parent()->group = c.inner;
        tree.root->group = c.root;
        EXPECT_EQ(newickOf(tree), c.text);
    }
}

// ---- the constraints file -------------------------------------------------------

TEST(ConstraintsFile, GroupsAndWarnings) {
    struct Case {
        const char* file;
        Groups groups;
        const char* warnings;
        const char* messages;  // standard output, when not quiet
    };
    const Case cases[] = {
        {"", {}, "WARNING: no constraints found\n", ""},
        {"  [only a comment]\n\n", {}, "WARNING: no constraints found\n", ""},
        {"a, b;", {{"a", "b"}}, "", "Constraint of 2 taxa\n1 constraints total\n"},
        {"a,b,'cd';\n[x] d ,\n e;", {{"a", "b", "cd"}, {"d", "e"}}, "",
         "Constraint of 3 taxa\nConstraint of 2 taxa\n2 constraints total\n"},
        {"'a', \"b\";", {{"a", "b"}}, "", "Constraint of 2 taxa\n1 constraints total\n"},
        {"a, a;", {{"a", "a"}}, "", "Constraint of 2 taxa\n1 constraints total\n"},
        {"a, zz;",
         {},
         "WARNING: species 'zz' listed in constraints input was not found in taxa set - species ignored\n"
         "WARNING: constraint has to contain at least 2 species - constraint ignored\n"
         "WARNING: no constraints found\n",
         ""},
        // Blanks inside a name are skipped: "c d" is the name "cd".
        {"a, c d, b;", {{"a", "cd", "b"}}, "", "Constraint of 3 taxa\n1 constraints total\n"},
        {"c d, e;", {{"cd", "e"}}, "", "Constraint of 2 taxa\n1 constraints total\n"},
    };
    for (bool beQuiet : {false, true})
        for (const Case& c : cases) {
            buildtree::LEAFADD::TreeSet set;
            quiet = true;
            readSet(set, "((a,b),(cd,(d,e)));\n");
            quiet = beQuiet;
            resetWarnings();
            fixtures::CerrCapture err;
            CoutCapture out;
            TextInput file(c.file);
            set.readConstraints(file.input);
            EXPECT_EQ(set.constraints, c.groups) << c.file;
            EXPECT_EQ(err.text(), c.warnings) << c.file;
            EXPECT_EQ(out.text(), beQuiet ? "" : c.messages) << c.file;
        }
    quiet = true;
}

TEST(ConstraintsFile, Errors) {
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"a, b", "unexpected end constraints input line 1 column 5"},
        {"a, b;\nc", "unexpected end constraints input line 2 column 2"},
        {"a, ;", "expected species name in constraints input line 1 column 5"},
        {"a;\n,b;", "expected species name in constraints input line 2 column 2"},
        {"a: b;", "expected ',' in constraints input line 1 column 3"},
        {"a, b)", "expected ',' in constraints input line 1 column 6"},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(
            exitOnError([&] {
                buildtree::LEAFADD::TreeSet set;
                quiet = true;
                readSet(set, "((a,b),c);\n");
                TextInput file(c.file);
                set.readConstraints(file.input);
            }),
            ::testing::ExitedWithCode(1), fixtures::rx(std::string("ERROR: ") + c.message + "\n"))
            << c.file;
}

// ---- the fast variant -------------------------------------------------------------

// The triple is drawn with three rand() calls: first < second < third.
TEST(LeafAddFast, TripleComesFromTheFirstThreeDraws) {
    const std::string genes = "((a,b),(c,(d,(e,f))));\n((a,c),(b,e));\n";
    for (unsigned seed = 1; seed <= 30; ++seed) {
        HeuristicSecondFast gen;
        prepare(gen, genes);
        gen.prepareSpecies();
        std::srand(seed);
        gen.scoreTriples(opt);
        std::srand(seed);
        const int first = std::rand() % 4;
        const int second = first + 1 + std::rand() % (6 - first - 2);
        const int third = second + 1 + std::rand() % (6 - second - 1);
        EXPECT_EQ(gen.drawnFirst, first);
        EXPECT_EQ(gen.drawnSecond, second);
        EXPECT_EQ(gen.drawnThird, third);
        ASSERT_FALSE(gen.tripCandidates.empty());
        for (auto& t : gen.tripCandidates) {
            EXPECT_EQ(t.index1, first);
            EXPECT_EQ(t.index2, second);
            EXPECT_EQ(t.index3, third);
        }
    }
}

// Three draws for the triple, one among the triple candidates, one for the
// starting position, then two per inserted species.
TEST(LeafAddFast, NumberOfDraws) {
    const std::string genes = "((a,b),(c,(d,(e,(f,g)))));\n((a,g),(b,e));\n";
    for (unsigned seed = 1; seed <= 10; ++seed) {
        HeuristicSecondFast gen;
        prepare(gen, genes);
        runGenerator(gen, seed);
        const int next = std::rand();
        std::srand(seed);
        for (int i = 0; i < 3 + 1 + 1 + 2 * (7 - 3); ++i) std::rand();
        EXPECT_EQ(std::rand(), next) << seed;
    }
}

TEST(LeafAddGenerator, SameSeedSameTree) {
    std::mt19937 rng(44);
    for (int round = 0; round < 10; ++round) {
        const RandomInput in = randomInput(rng, 8, round % 2 == 0);
        for (int fast = 0; fast < 2; ++fast) {
            std::string lines[2];
            for (std::string& line : lines) {
                if (fast) {
                    HeuristicSecondFast gen;
                    prepare(gen, in.genes, in.groups);
                    line = runGenerator(gen, 77);
                } else {
                    HeuristicSecond gen;
                    prepare(gen, in.genes, in.groups);
                    line = runGenerator(gen, 77);
                }
            }
            EXPECT_EQ(lines[0], lines[1]);
        }
    }
}

}  // namespace
