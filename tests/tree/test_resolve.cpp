// Resolving the multifurcations of a whole input text once: the binary trees
// are those the tree reader would draw, everything else of the text is kept,
// and the warnings are those of the reader, counted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestUtil.h"
#include "support/TreeFixtures.h"
#include "tree/Globals.h"
#include "tree/Resolve.h"

namespace {

using fixtures::readText;
using fixtures::RTree;

// Every tree of a text as the reader builds it, in Newick.
std::vector<std::string> readAll(const std::string& text) {
    std::istringstream stream(text);
    Input input(&stream, 1, 1);
    std::vector<std::string> trees;
    for (;;) {
        RTree tree;
        if (!tree.readTree(input)) break;
        trees.push_back(newickOf(tree));
    }
    return trees;
}

// A random tree text with nodes of up to five children, some labels, lengths
// and comments; the top is always an inner node.
std::string randomTree(std::mt19937& rng, int depth, bool top = true) {
    std::uniform_int_distribution<int> children(2, 5), coin(0, 3);
    if (!top && (depth == 0 || coin(rng) == 0)) return std::string(1, static_cast<char>('a' + coin(rng)));
    std::string text = "(";
    const int k = children(rng);
    for (int i = 0; i < k; ++i) {
        if (i > 0) text += coin(rng) == 0 ? " , " : ",";
        text += randomTree(rng, depth - 1, false);
        if (coin(rng) == 0) text += ":0.5";
        if (coin(rng) == 0) text += "[c]";
    }
    return text + ")" + (coin(rng) == 0 ? "x" : "");
}

// The reader's own random resolution is the oracle: with the same seed, the
// resolved text reads as the same binary trees, and as many draws are made.
TEST(ResolveMultifurcations, SameTreesAndDrawsAsTheReader) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        for (int t = 0; t < 3; ++t) text += (t == 1 ? "[&U]" : "") + randomTree(rng, 4) + ";\n";
        SCOPED_TRACE(text);
        const unsigned seed = 100u + static_cast<unsigned>(round);
        fixtures::CerrCapture quietWarnings;
        std::srand(seed);
        const std::vector<std::string> byReader = readAll(text);
        const int afterReader = std::rand();
        std::srand(seed);
        const std::string resolved = resolveMultifurcations(text);
        const int afterResolve = std::rand();
        EXPECT_EQ(afterResolve, afterReader) << "draws differ";
        EXPECT_EQ(readAll(resolved), byReader) << resolved;
        // The resolved text needs no more draws.
        std::srand(seed);
        const int first = std::rand();
        std::srand(seed);
        readAll(resolved);
        EXPECT_EQ(std::rand(), first) << resolved;
    }
}

TEST(ResolveMultifurcations, TextKeptWhereNothingIsResolved) {
    struct Case {
        const char* text;
        const char* resolved;  // with seed 1
    };
    const Case cases[] = {
        // Binary trees, and whatever stands outside the trees, are kept.
        {"((a,b),c);\n[&WEIGHT=2] (a:1,'b c');", "((a,b),c);\n[&WEIGHT=2] (a:1,'b c');"},
        {"#NEXUS\nbegin trees;\n translate 1 a, 2 b;\n tree t = (1,2);\nend;\n",
         "#NEXUS\nbegin trees;\n translate 1 a, 2 b;\n tree t = (1,2);\nend;\n"},
        // Text the reader will reject is left for it to report in place.
        {"(a,,b,c);", "(a,,b,c);"},
        {"(a,b,c);\n((d,e,f);", "(a,b,c);\n((d,e,f);"},
        {"(a,b,c));", "(a,b,c));"},
        // Labels, lengths, comments, quotes with commas or parentheses in them
        // go with their child.
        {"(a:1,'b,(c'[x,y],c[&&NHX:S=c])lab:2[&CONSTRAINT];", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        fixtures::CerrCapture quietWarnings;
        std::srand(1);
        const std::string resolved = resolveMultifurcations(c.text);
        if (c.resolved != nullptr) {
            EXPECT_EQ(resolved, c.resolved);
            continue;
        }
        for (const char* piece : {"a:1", "'b,(c'[x,y]", "c[&&NHX:S=c]", ")lab:2[&CONSTRAINT];"})
            EXPECT_NE(resolved.find(piece), std::string::npos) << piece << " in " << resolved;
        const std::vector<std::string> trees = readAll(resolved);
        ASSERT_EQ(trees.size(), 1u);
    }
}

TEST(ResolveMultifurcations, WarningsCountedAfterTheThird) {
    struct Case {
        const char* text;
        bool all;
        const char* warnings;
    };
    const Case cases[] = {
        {"(a,b,c);", false, "WARNING: multifurcation detected at line 1 column 5\n"},
        // Three children at the top of an unrooted tree is how it is written.
        {"[&U](a,b,c);", false, ""},
        {"[&U](a,b,c,d);", false,
         "WARNING: multifurcation detected at line 1 column 9\n"
         "WARNING: multifurcation detected at line 1 column 11\n"},
        {"[&U]((a,b,c),d,e);\n(a,b,c);", false,
         "WARNING: multifurcation detected at line 1 column 10\n"
         "WARNING: multifurcation detected at line 2 column 5\n"},
        // In the order of the text, nested ones included.
        {"((a,b,c),(d,e,f,g),h);", false,
         "WARNING: multifurcation detected at line 1 column 6\n"
         "WARNING: multifurcation detected at line 1 column 14\n"
         "WARNING: multifurcation detected at line 1 column 16\n"
         "WARNING: ... and 1 more multifurcations, resolved at random\n"},
        {"((a,b,c),(d,e,f,g),h);", true,
         "WARNING: multifurcation detected at line 1 column 6\n"
         "WARNING: multifurcation detected at line 1 column 14\n"
         "WARNING: multifurcation detected at line 1 column 16\n"
         "WARNING: multifurcation detected at line 1 column 19\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        resetWarnings();
        allWarnings = c.all;
        fixtures::CerrCapture err;
        resolveMultifurcations(c.text);
        writeWarningCounts();
        EXPECT_EQ(err.text(), c.warnings);
    }
    allWarnings = false;
    resetWarnings();
}

TEST(CountedWarnings, ThousandsSeparatedCounts) {
    EXPECT_EQ(groupDigits(0), "0");
    EXPECT_EQ(groupDigits(999), "999");
    EXPECT_EQ(groupDigits(1000), "1,000");
    EXPECT_EQ(groupDigits(60163), "60,163");
    EXPECT_EQ(groupDigits(1234567), "1,234,567");
}

}  // namespace
