// Tree-set input and leaf mapping: the reader's layout rules and messages,
// the marker comments and weights in front of a gene tree, and the mapping of
// gene leaves to species with the removal of species no gene tree holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/TreeSetBase.h"
#include "genedupreport/Types.h"
#include "support/TestUtil.h"

namespace {

using genedupreport::TreeSet;

// ---------------------------------------------------------------------------
// Reader messages

TEST(TreeSetReader, ErrorsNameTheirPosition) {
    struct Case {
        const char* what;
        const char* text;
        const char* message;
    } cases[] = {
        {"empty text", "", "missing input for species tree line 1 column 1"},
        {"only blanks and a comment", "  [c]\n", "missing input for species tree line 1 column 6"},
        {"species tree is a bare name", "a;", "problem in the tree expression line 1 column 2 athis"},
        {"species tree not ended by ';'", "((a,b),c),(a,b);", "missing ';' in tree expression line 1 column 11"},
        {"no gene tree", "((a,b),c);\n", "missing input for gene trees line 1 column 11"},
        {"only a trailing marker", "((a,b),c);\n[&U]", "missing input for gene trees line 2 column 4"},
        {"gene tree is a bare name", "((a,b),c);\nab;\n", "problem in the tree expression line 2 column 2 athis"},
        {"gene tree not ended by ';'", "((a,b),c);\n(a,b)\n(a,c);\n",
         "missing ';' in tree expression line 3 column 2"},
        {"second gene tree bad", "((a,b),c);\n(a,b);\n [&U] x", "problem in the tree expression line 3 column 8 xthis"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string text = k.text;
        EXPECT_EXIT(
            exitOnError([&] {
                TreeSet set;
                readSet(set, text);
            }),
            ::testing::ExitedWithCode(1), std::string("^ERROR: ") + k.message + "\n$");
    }
}

TEST(TreeSetReader, ReportReaderIsSilentAndReturnsTheCount) {
    TreeSet set;
    TextInput in("[lead]((a,b),c);\n(a,b);\n[&U](a,(b,c));\n((a,c),b);\n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(set.readTrees(in.input), 3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(newickOf(*set.speciesTree), "((a,b),c)");
}

// Rooted and unrooted trees go to two lists, each in input order.
TEST(TreeSetReader, RootedAndUnrootedListsKeepInputOrder) {
    TreeSet set;
    readSet(set, "((a,b),c);\n(a,b);\n[&U](a,(b,c));\n((a,c),b);\n[&U]((a,b),c);\n");
    ASSERT_EQ(set.rootedGeneTrees.size(), 2u);
    ASSERT_EQ(set.unrootedGeneTrees.size(), 2u);
    EXPECT_EQ(newickOf(*set.rootedGeneTrees[0]), "(a,b)");
    EXPECT_EQ(newickOf(*set.rootedGeneTrees[1]), "((a,c),b)");
    EXPECT_EQ(newickOf(*set.unrootedGeneTrees[0]), "(a,(b,c))");
    EXPECT_EQ(newickOf(*set.unrootedGeneTrees[1]), "((a,b),c)");
}

TEST(TreeSetReader, MarkersInFrontOfAGeneTree) {
    struct Case {
        const char* markers;
        bool rooted;
    } cases[] = {
        {"", true},
        {"[&U]", false},
        {"[&R]", true},
        {"[&U][&R]", true},
        {"[&R] [&U]", false},
        {"[x]\n[&U] [y]", false},
        {"[&u]", true},   // markers are exact text
        {"[ &U]", true},  // blanks inside make an ordinary comment
        {"[&WEIGHT=3]", true},  // a weight says nothing about the rooting
        {"[&WEIGHT=0.5][&U]", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.markers);
        TreeSet set;
        readSet(set, std::string("((a,b),c);\n") + k.markers + "(a,(b,c));\n(a,b);\n");
        // The markers apply to one tree only: the second one is rooted.
        ASSERT_EQ(set.rootedGeneTrees.size(), k.rooted ? 2u : 1u);
        ASSERT_EQ(set.unrootedGeneTrees.size(), k.rooted ? 0u : 1u);
        EXPECT_EQ(newickOf(*set.rootedGeneTrees.back()), "(a,b)");
    }
}

TEST(TreeSetReader, TrailingCommentHasNoEffect) {
    TreeSet set;
    readSet(set, "((a,b),c);\n(a,b);\n[&U] [note]\n");
    EXPECT_EQ(set.rootedGeneTrees.size(), 1u);
    EXPECT_EQ(set.unrootedGeneTrees.size(), 0u);
}

TEST(TreeSetReader, SingleChildNodesAreSplicedOut) {
    TreeSet set;
    readSet(set, "(((a),b),(c));\n[&U](((a,b)),c);\n(((a)));\n");
    EXPECT_EQ(newickOf(*set.speciesTree), "((a,b),c)");
    EXPECT_EQ(set.speciesTree->nodes.size(), 5u);
    EXPECT_EQ(set.speciesTree->root->parent(), nullptr);
    EXPECT_EQ(newickOf(*set.unrootedGeneTrees[0]), "((a,b),c)");
    EXPECT_EQ(set.unrootedGeneTrees[0]->nodes.size(), 5u);
    EXPECT_EQ(newickOf(*set.rootedGeneTrees[0]), "a");
    EXPECT_EQ(set.rootedGeneTrees[0]->nodes.size(), 1u);
    EXPECT_EQ(set.rootedGeneTrees[0]->root->parent(), nullptr);
}

// ---------------------------------------------------------------------------
// Markers and weights

TEST(GeneTreeMarkers, WeightsAndKinds) {
    struct Case {
        const char* text;
        bool rooted;
        double weight;
    } cases[] = {
        {"(", true, 1.0},
        {"[&WEIGHT=2.5](", true, 2.5},
        {"[&WEIGHT=2.5 extra words](", true, 2.5},
        {"[&WEIGHT= 7](", true, 7.0},
        {"[&WEIGHT=1e3](", true, 1000.0},
        {"[&WEIGHT=2E-1](", true, 0.2},
        {"[&WEIGHT=3e](", true, 3.0},  // no digit after the e: no exponent
        {"[&WEIGHT=1e300](", true, 1e300},
        {"[&WEIGHT=2][&WEIGHT=4](", true, 4.0},
        {"[note [&WEIGHT=0.5](", true, 0.5},  // the tag may stand anywhere in the comment
        {"[&weight=2](", true, 1.0},
        {"[&U][&WEIGHT=0.5](", false, 0.5},
        {"[&WEIGHT=0.5] [&U] [&R](", true, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TextInput in(k.text);
        const GeneTreeMarkers m = readGeneTreeMarkers(in.input);
        EXPECT_EQ(m.rooted, k.rooted);
        EXPECT_DOUBLE_EQ(m.weight, k.weight);
        // A weight marker is noticed whether its number is read or not.
        EXPECT_EQ(m.weighted, std::string(k.text).find("[&WEIGHT=") != std::string::npos);
        char next = 0;
        ASSERT_TRUE(in.input.nextAnyChar(next));
        EXPECT_EQ(next, '(') << "the tree's first character stays unread";
    }
}

// Weight errors name the position of the number in the file, whichever
// line the comment stands on and wherever the tag stands in it.
TEST(GeneTreeMarkers, WeightErrorsNameTheirPositionInTheFile) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"(a,b);\n[&WEIGHT=abc](", "cannot read numeric value at line 2 column 11"},
        {"(a,b);\n\n\n\n  [&WEIGHT=-5](", "the weight of a gene tree has to be greater than 0 at line 5 column 12"},
        {"(a,b);\n[&U] [note\n x [&WEIGHT=0](", "the weight of a gene tree has to be greater than 0 at line 3 column 13"},
        {"(a,b);\n[&WEIGHT=nan](", "cannot read numeric value at line 2 column 11"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        const std::string text = k.text;
        EXPECT_EXIT(exitOnError([&] {
                        TextInput in(text);
                        char c;
                        while (in.input.nextAnyChar(c) && c != ';') {
                        }
                        readGeneTreeMarkers(in.input);
                    }),
                    ::testing::ExitedWithCode(1), std::string("^ERROR: ") + k.message + "\n$");
    }
}

TEST(GeneTreeMarkers, WeightText) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.5, "0.5"}, {2.0, "2"}, {1.0 / 3.0, "0.333333"}, {1e6, "1e+06"}, {1234567.0, "1.23457e+06"}};
    for (const Case& k : cases) EXPECT_EQ(formatDouble(k.value), k.text);
}

// ---------------------------------------------------------------------------
// Leaf mapping

TEST(LeafMapping, EveryGeneLeafPointsAtItsSpecies) {
    TreeSet set;
    readSet(set, "((a,b),(c,d));\n((a,a),(b,d));\n[&U](c,(a,(c,b)));\n");
    ::testing::internal::CaptureStderr();
    set.createLeafMapping();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "all species are covered";
    auto check = [&](auto& tree) {
        for (auto* leaf : tree.leaves) {
            auto* s = static_cast<genedupreport::NamedSpeciesNode*>(leaf->currentMapping());
            ASSERT_NE(s, nullptr) << leaf->getName();
            EXPECT_EQ(s->getName(), leaf->getName());
            EXPECT_TRUE(s->isLeaf());
        }
    };
    check(*set.rootedGeneTrees[0]);
    check(*set.unrootedGeneTrees[0]);
    // Gene copies of one species share its leaf.
    auto& g = *set.rootedGeneTrees[0];
    EXPECT_EQ(g.leaves[0]->mapping, g.leaves[1]->mapping);
    EXPECT_EQ(set.speciesTree->nodes.size(), 7u);
}

TEST(LeafMapping, Errors) {
    struct Case {
        const char* what;
        const char* text;
        const char* message;
    } cases[] = {
        {"species used twice", "((a,b),a);\n(a,b);\n", "\"a\" is not a unique species"},
        // c is uncovered too, but unknown gene leaves are found first.
        {"unknown gene species", "((a,b),c);\n((a,b),x);\n", "species \"x\" is not covered in the species tree"},
        {"unknown species in an unrooted tree", "((a,b),c);\n[&U](a,(y,b));\n",
         "species \"y\" is not covered in the species tree"},
        // Rooted gene trees are mapped before unrooted ones.
        {"first unknown leaf reported", "((a,b),c);\n[&U](a,(y,c));\n((a,x),(b,z));\n",
         "species \"x\" is not covered in the species tree"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string text = k.text;
        EXPECT_EXIT(
            exitOnError([&] {
                TreeSet set;
                readSet(set, text);
                set.createLeafMapping();
            }),
            ::testing::ExitedWithCode(1), std::string("^ERROR: ") + k.message + "\n$");
    }
}

TEST(LeafMapping, UncoveredSpeciesAreRemoved) {
    struct Case {
        const char* species;
        const char* genes;
        const char* after;
        std::set<std::string> removed;
    } cases[] = {
        {"((a,b),(c,d))", "((a,b),c);\n[&U](a,(b,c));\n", "((a,b),c)", {"d"}},
        {"((a,d),(b,c))", "(a,(b,c));\n", "(a,(b,c))", {"d"}},
        {"(d,((a,b),c))", "((a,b),c);\n", "((a,b),c)", {"d"}},
        {"((a,(x,b)),(y,(c,z)))", "(a,(b,c));\n", "((a,b),c)", {"x", "y", "z"}},
        {"((a,b),c)", "(a,a);\n", "a", {"b", "c"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.species);
        TreeSet set;
        readSet(set, std::string(k.species) + ";\n" + k.genes);
        resetWarnings();  // each case a run of its own, with fewer than four warnings
        ::testing::internal::CaptureStderr();
        set.createLeafMapping();
        std::istringstream err(::testing::internal::GetCapturedStderr());
        std::set<std::string> warned;
        for (std::string line; std::getline(err, line);) {
            const std::string head = "WARNING: species \"";
            const std::string tail = "\" is not covered by any gene tree - species ignored";
            ASSERT_EQ(line.rfind(head, 0), 0u) << line;
            ASSERT_GT(line.size(), head.size() + tail.size()) << line;
            ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
            warned.insert(line.substr(head.size(), line.size() - head.size() - tail.size()));
        }
        EXPECT_EQ(warned, k.removed);
        auto& s = *set.speciesTree;
        EXPECT_EQ(newickOf(s), k.after);
        const std::size_t n = s.leaves.size();
        EXPECT_EQ(s.nodes.size(), 2 * n - 1);
        EXPECT_EQ(s.root->parent(), nullptr);
        // The node list holds exactly the nodes reachable from the root.
        std::size_t reachable = 0;
        std::vector<genedupreport::SpeciesNode*> stack{s.root};
        while (!stack.empty()) {
            auto* x = stack.back();
            stack.pop_back();
            ++reachable;
            EXPECT_NE(std::find(s.nodes.begin(), s.nodes.end(), x), s.nodes.end());
            for (int i = 0; i < 2; ++i)
                if (auto* c = x->child(i)) {
                    EXPECT_EQ(c->parent(), x);
                    stack.push_back(c);
                }
        }
        EXPECT_EQ(reachable, s.nodes.size());
        // The gene leaves still point into the reduced tree.
        for (auto* g : set.rootedGeneTrees)
            for (auto* leaf : g->leaves)
                EXPECT_NE(std::find(s.leaves.begin(), s.leaves.end(), leaf->mapping), s.leaves.end());
    }
}

}  // namespace
