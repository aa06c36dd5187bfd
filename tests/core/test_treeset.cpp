// Tree-set input and leaf mapping: the reader's layout rules and messages,
// the marker comments and weights in front of a gene tree, and the mapping of
// gene leaves to species with the removal of species no gene tree holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "buildtree/LEAFADD/Types.h"
#include "core/TreeSetBase.h"
#include "genedupreport/Types.h"
#include "gtpspr/Types.h"
#include "support/TestUtil.h"
#include "tree/WorkerPool.h"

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

// ---------------------------------------------------------------------------
// Reading on several threads

// What reading text gave: the lines told, the error, the trees in order.
struct ReadResult {
    std::string out, err, error, trees;
};

void expectSame(const ReadResult& a, const ReadResult& b) {
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.trees, b.trees);
}

// The random draws (of multifurcations) start from the same state.
template <class Set>
ReadResult readWith(const std::string& text, WorkerPool* pool) {
    resetWarnings();
    std::srand(5);
    ReadResult r;
    Set set;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        set.readTrees(text, pool);
    } catch (const FatalError& e) {
        r.error = e.what();
    }
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    if (!r.error.empty()) return r;
    std::ostringstream trees;
    if (set.speciesTree->root != nullptr) trees << newickOf(*set.speciesTree) << "\n";
    auto list = [&](auto& genes) {
        for (auto* g : genes)
            trees << g->inputIndex << " " << g->weight << " " << g->familyName << ":" << newickOf(*g) << "\n";
    };
    list(set.rootedGeneTrees);
    list(set.unrootedGeneTrees);
    r.trees = trees.str();
    return r;
}

// Reading on threads gives what reading on one thread gives: the trees in
// input order with their markers and family names, the lines told, and on a
// fault anywhere (a tree, a marker, the species tree, the rest after the last
// ";") the same first error; multifurcations (drawn at random) the same
// draws and warnings.  For the three readers (search, report, leaf-adding).
TEST(TreeSetReader, OnThreadsReadsAsOnOneThread) {
    std::string genes;
    for (int i = 0; i < 40; ++i) {
        if (i % 3 == 1) genes += "[&U]";
        if (i % 5 == 2) genes += "[&WEIGHT=0." + std::to_string(i % 9 + 1) + "]";
        if (i % 7 == 3) genes += "OG" + std::to_string(i) + ": ";
        if (i % 11 == 4) genes += "[a comment; with a semicolon]";
        genes += i % 13 == 5 ? "(('a;1',b),(c,\"d\"));\n" : "((a,(b,c)),(d,e))[x];\n";
    }
    const std::string species = "((a,b),(c,(d,e)));\n";
    auto withGene = [&](int at, const std::string& tree) {
        std::string text = species;
        std::size_t pos = 0;
        for (int i = 0; i < at; ++i) pos = genes.find('\n', pos) + 1;
        return text + genes.substr(0, pos) + tree + genes.substr(pos);
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a whole set", species + genes},
        {"a byte-order mark in front", "\xEF\xBB\xBF" + species + genes},
        {"a multifurcation", withGene(17, "(a,b,c,(d,e));\n")},
        {"a bare name", withGene(25, "ab;\n")},
        {"a weight that is no number", withGene(9, "[&WEIGHT=x](a,b);\n")},
        {"a tree without its ;", withGene(31, "(a,b)\n")},
        {"a bad species tree", "((a,b),c;\n" + genes},
        {"a bad rest", species + genes + "[&U] x"},
        {"a tree without ; at the end", species + genes + "(a,b)"},
        // (where a statement starts, after the first: not a mark, an error)
        {"a byte-order mark far in", species + "((a,b),c);\xEF\xBB\xBF" + genes},
    };
    const bool wasQuiet = quiet;
    quiet = false;
    WorkerPool pool(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSame(readWith<gtpspr::TreeSet>(c.text, &pool), readWith<gtpspr::TreeSet>(c.text, nullptr));
        expectSame(readWith<genedupreport::TreeSet>(c.text, &pool), readWith<genedupreport::TreeSet>(c.text, nullptr));
        const std::string genesOnly = c.text.substr(c.text.find('\n') + 1);
        expectSame(readWith<buildtree::LEAFADD::TreeSet>(genesOnly, &pool),
                   readWith<buildtree::LEAFADD::TreeSet>(genesOnly, nullptr));
    }
    // The cases tell what they should: the set read, the warning, the error.
    const ReadResult whole = readWith<gtpspr::TreeSet>(cases[0].text, &pool);
    EXPECT_NE(whole.out.find("Read 40 gene trees (27 rooted, 13 unrooted, 8 weighted)"), std::string::npos) << whole.out;
    EXPECT_NE(whole.trees.find("OG3:"), std::string::npos) << whole.trees;
    EXPECT_NE(readWith<gtpspr::TreeSet>(cases[2].text, &pool).err.find("multifurcation detected at line 19 column"),
              std::string::npos);
    EXPECT_EQ(readWith<gtpspr::TreeSet>(cases[3].text, &pool).error, "problem in the tree expression line 27 column 2 athis");
    quiet = wasQuiet;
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
