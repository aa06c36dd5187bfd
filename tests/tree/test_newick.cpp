// Newick reading and writing: records, labels, lengths, comments, errors,
// multifurcations, quoting, and the write/read round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/TestUtil.h"
#include "support/TreeFixtures.h"
#include "tree/Globals.h"
#include "tree/SpeciesTable.h"

namespace {

using fixtures::nameOf;
using fixtures::readText;
using fixtures::RNamed;
using fixtures::RNode;
using fixtures::RTree;
using fixtures::rx;
using fixtures::sameTree;
using fixtures::UNamed;
using fixtures::UNode;
using fixtures::UTree;
using fixtures::validateTree;

// Parses one tree with the reading protocol but stops before buildTree, so
// the records can be inspected.
void parseRecords(RTree& tree, TextInput& t) {
    // These steps do by hand the first part of a read. The input is set and old pending comments
    // are dropped before the first character is taken, so that nothing left from an earlier use
    // can end up on a record.
    tree.input = &t.input;
    tree.commentCallBack.pendingComments.clear();
    char c;
    // A failing ASSERT in this helper leaves only the helper, not the test that called it. The
    // callers therefore compare the number of records with ASSERT_EQ before they index into them.
    ASSERT_TRUE(t.input.nextAnyChar(c));
    ASSERT_EQ(c, '(');
    t.input.setCommentCallback(&tree.commentCallBack);
    // The character goes in as '(' and comes back as the one that ended the tree, which is why c
    // is compared with ';' afterwards. The -1 is the parent index of the first record, the root.
    tree.stream2nextNode(c, -1);
    // The callback is a member of the tree, so the input must not keep pointing at it once the
    // records are read.
    t.input.setCommentCallback(nullptr);
    EXPECT_EQ(c, ';');
}

// A tree that remembers the name and comments of every record it turns into a
// node, in record order.
class CommentTree : public RTree {
public:
    // The defaulted comparison covers the name and the comments with their order, so two comments
    // attached in the wrong order count as a difference.
    struct Seen {
        std::string name;
        std::vector<std::string> comments;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // The record is copied because readText leaves tempNodes empty. The copy is taken after the
    // base call, so it relies on that call leaving the name and comments in the record.
    void createNode(TempNode& record) override {
        RTree::createNode(record);
        seen.push_back({record.name, record.comments});
    }
};

// Lets a failed EXPECT_EQ on two lists of Seen show names and comments in readable form.
std::ostream& operator<<(std::ostream& os, const CommentTree::Seen& s) {
    os << "{'" << s.name << "'";
    for (const auto& c : s.comments) os << " " << c;
    return os << "}";
}

// ---------------------------------------------------------------- records and nodes

TEST(NewickRecords, PreorderRecordsWithParentIndices) {
    // parents and names run in parallel, one entry per record in the order in which the records
    // are made.
    struct Case {
        std::string text;
        std::vector<int> parents;
        std::vector<std::string> names;
    };
    // A record is made where its subtree begins, but an inner node's label stands behind its ')'.
    // In the third case y is record 2, ahead of B (3) and x (4), though its label is read after
    // theirs. B and x have parent 2, and C and D have parent 4.
    const std::vector<Case> cases = {
        {"(A,B);", {-1, 0, 0}, {"", "A", "B"}},
        {"((A,B),C);", {-1, 0, 1, 1, 0}, {"", "", "A", "B", "C"}},
        {"(A,(B,(C,D)x)y)z;", {-1, 0, 0, 2, 2, 4, 4}, {"z", "A", "y", "B", "x", "C", "D"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        RTree tree;
        TextInput t(k.text);
        parseRecords(tree, t);
        ASSERT_EQ(tree.tempNodes.size(), k.parents.size());
        for (std::size_t i = 0; i < k.parents.size(); ++i) {
            EXPECT_EQ(tree.tempNodes[i].parentRecord, k.parents[i]) << "record " << i;
            EXPECT_EQ(tree.tempNodes[i].name, k.names[i]) << "record " << i;
            // Parsing fills in only the text side of a record; the node pointer stays null until
            // buildTree runs.
            EXPECT_EQ(tree.tempNodes[i].node, nullptr);
        }
        tree.buildTree();
        ASSERT_EQ(tree.nodes.size(), k.parents.size());
        for (std::size_t i = 0; i < k.parents.size(); ++i) {
            // This comparison is possible because buildTree is called directly and the records are
            // still there. After a full readText they are gone, as the next test checks.
            EXPECT_EQ(tree.nodes[i], tree.tempNodes[i].node) << "nodes follow record order";
            EXPECT_EQ(nameOf(tree.nodes[i]), k.names[i]);
        }
        EXPECT_TRUE(validateTree(tree));
    }
}

TEST(NewickRecords, ChildSlotsFollowTextOrderAndLeavesAreListedInOrder) {
    RTree tree;
    ASSERT_TRUE(readText(tree, "((A,B),C);"));
    ASSERT_TRUE(validateTree(tree));
    RNode* root = tree.root;
    EXPECT_EQ(root, tree.nodes[0]);
    RNode* inner = root->child(0);
    EXPECT_EQ(inner, tree.nodes[1]);
    EXPECT_EQ(nameOf(inner->child(0)), "A");
    EXPECT_EQ(nameOf(inner->child(1)), "B");
    EXPECT_EQ(nameOf(root->child(1)), "C");
    ASSERT_EQ(tree.leaves.size(), 3u);
    EXPECT_EQ(tree.leaves[0]->getName(), "A");
    EXPECT_EQ(tree.leaves[1]->getName(), "B");
    EXPECT_EQ(tree.leaves[2]->getName(), "C");
    // Records and pending comments serve only during a read. Anything left in them could leak into
    // the next tree read with the same object.
    EXPECT_TRUE(tree.tempNodes.empty());
    EXPECT_TRUE(tree.commentCallBack.pendingComments.empty());
}

TEST(NewickRecords, BranchLengthsIncludingExponents) {
    struct Case {
        std::string text;
        std::vector<double> lengths;
    };
    // Lengths are listed in record order, so an inner node's length comes before those of its
    // children: in the third case .25 belongs to the pair (B,C) and stands between A's and B's. A
    // node without ':' has length 0. Quotes, blanks around the ':', a sign, a bare trailing point
    // and a comment before or after the number are accepted.
    const std::vector<Case> cases = {
        {"(A:0.5,B:2e-3)x:1E3;", {1000, 0.5, 0.002}},
        {"(A:'1e-5',B : -3 ):+2.;", {2, 1e-5, -3}},
        {"(A:1e-06,(B:3.39718e-06,C:2e+2):.25);", {0, 1e-06, 0.25, 3.39718e-06, 200}},
        {"(A:[c]7,B:8[d]);", {0, 7, 8}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        RTree tree;
        TextInput t(k.text);
        parseRecords(tree, t);
        ASSERT_EQ(tree.tempNodes.size(), k.lengths.size());
        for (std::size_t i = 0; i < k.lengths.size(); ++i)
            EXPECT_DOUBLE_EQ(tree.tempNodes[i].length, k.lengths[i]) << "record " << i;
        tree.buildTree();
        EXPECT_TRUE(validateTree(tree));
    }
}

TEST(NewickNames, LabelsMakeNamedInternalNodes) {
    RTree tree;
    ASSERT_TRUE(readText(tree, "((A,B)90,C);"));
    ASSERT_TRUE(validateTree(tree));
    RNode* inner = tree.root->child(0);
    // typeid compares the exact class. A dynamic_cast to RNode would also succeed for a named node
    // and could not show that the unlabelled root is of the plain kind.
    EXPECT_EQ(typeid(*inner), typeid(RNamed));
    EXPECT_EQ(nameOf(inner), "90");
    EXPECT_EQ(typeid(*tree.root), typeid(RNode));
    EXPECT_EQ(newickOf(tree), "((A,B)90,C)");

    RTree rootLabel;
    ASSERT_TRUE(readText(rootLabel, "(A,B) 'root label' ;"));
    EXPECT_EQ(nameOf(rootLabel.root), "root label");
    // The writer gives neither the closing ';' nor the blanks around the label. The quotes return
    // because the name has a blank in it.
    EXPECT_EQ(newickOf(rootLabel), "(A,B)'root label'");
}

TEST(NewickNames, QuotedKeepBlanksUnquotedJoinAndWideUnquotedCharacters) {
    RTree tree;
    // The tab inside the unquoted name is dropped and its two halves are joined, while the blank
    // inside quotes is kept. The text 99.3/100 after the inner ')' is a label of that node, not a
    // length.
    ASSERT_TRUE(readText(tree,
                         "(('Homo sapiens',Pan\ttroglodytes),((ENSP00000354587.2,Carubv10011502m|PACid_20892999)"
                         "99.3/100,sp-1));"));
    ASSERT_TRUE(validateTree(tree));
    std::vector<std::string> names;
    for (RNamed* l : tree.leaves) names.push_back(l->getName());
    EXPECT_EQ(names, (std::vector<std::string>{"Homo sapiens", "Pantroglodytes", "ENSP00000354587.2",
                                               "Carubv10011502m|PACid_20892999", "sp-1"}));
    EXPECT_EQ(nameOf(tree.root->child(1)->child(0)), "99.3/100");
}

TEST(NewickRecords, SingleChildBecomesChildZero) {
    RTree tree;
    ASSERT_TRUE(readText(tree, "((A),B);"));
    ASSERT_TRUE(validateTree(tree));
    RNode* unary = tree.root->child(0);
    EXPECT_EQ(nameOf(unary->child(0)), "A");
    // A node with one child keeps it in slot 0 and has null in slot 1. The writer then puts no
    // comma, so the text reads back to the same shape.
    EXPECT_EQ(unary->child(1), nullptr);
    EXPECT_EQ(newickOf(tree), "((A),B)");

    RTree top;
    ASSERT_TRUE(readText(top, "(A);"));
    ASSERT_TRUE(validateTree(top));
    EXPECT_EQ(nameOf(top.root->child(0)), "A");
    EXPECT_EQ(top.root->child(1), nullptr);
    EXPECT_EQ(newickOf(top), "(A)");
}

TEST(NewickRecords, UnrootedNodesAreLinkedThroughTheParentView) {
    UTree tree;
    ASSERT_TRUE(readText(tree, "((A,B),C);"));
    ASSERT_TRUE(validateTree(tree));
    UNode* inner = tree.root->child(0);
    // With parentIndex 0 the parent sits in neighbours[0] and the children follow in slots 1 and 2
    // in text order. The root has the same layout with a null parent, so code that walks the
    // neighbours must expect that null.
    EXPECT_EQ(inner->parentIndex, 0);
    EXPECT_EQ(inner->neighbours[0], tree.root);
    EXPECT_EQ(nameOf(inner->neighbours[1]), "A");
    EXPECT_EQ(nameOf(inner->neighbours[2]), "B");
    EXPECT_EQ(tree.root->neighbours[0], nullptr);
    EXPECT_EQ(typeid(*tree.leaves[0]), typeid(UNamed));
    EXPECT_EQ(newickOf(tree), "((A,B),C)");
}

TEST(NewickReadTree, EndOfInputBeforeATreeAndTreesInSequence) {
    for (const std::string text : {"", "  \n\t", " [only a comment] "}) {
        RTree tree;
        // Blanks or a comment alone are not an error: readTree reports false and the tree stays
        // empty with a null root. Once a tree has begun, the end of the input is an error, as the
        // error cases below show.
        EXPECT_FALSE(readText(tree, text)) << "'" << text << "'";
        EXPECT_TRUE(validateTree(tree));
        EXPECT_EQ(tree.root, nullptr);
    }
    // Successive calls on one input each take one tree and stop behind its ';'. The line break
    // after the last tree does not count as the start of another, so the third call returns false.
    TextInput t("(A,B);\n(C,(D,E));\n");
    RTree first, second, third;
    ASSERT_TRUE(first.readTree(t.input));
    ASSERT_TRUE(second.readTree(t.input));
    EXPECT_FALSE(third.readTree(t.input));
    EXPECT_EQ(newickOf(first), "(A,B)");
    EXPECT_EQ(newickOf(second), "(C,(D,E))");
}

// ---------------------------------------------------------------- comments

TEST(NewickComments, AttachToTheNodeTheyPrecedeOrFollow) {
    using Seen = CommentTree::Seen;
    struct Case {
        std::string text;
        std::vector<Seen> records;
    };
    // The comma decides between neighbours: in "(A[c1] ,[c2] B);" c1 comes before it and goes to
    // A, c2 comes after it and goes to B. A comment behind ')' belongs to the node just closed,
    // whose record is earlier in the list than those of its children; so in "(A,B)[c1];" it shows
    // up at index 0.
    const std::vector<Case> cases = {
        {"([c1]A,B);", {{"", {}}, {"A", {"[c1]"}}, {"B", {}}}},
        {"(A[c1],B);", {{"", {}}, {"A", {"[c1]"}}, {"B", {}}}},
        {"(A:1[c1],B);", {{"", {}}, {"A", {"[c1]"}}, {"B", {}}}},
        {"(A:[c1]1,B);", {{"", {}}, {"A", {"[c1]"}}, {"B", {}}}},
        {"(A[c1] ,[c2] B);", {{"", {}}, {"A", {"[c1]"}}, {"B", {"[c2]"}}}},
        {"(A,B[c1]);", {{"", {}}, {"A", {}}, {"B", {"[c1]"}}}},
        {"(A,B)[c1];", {{"", {"[c1]"}}, {"A", {}}, {"B", {}}}},
        {"(A,B)[c1]:2;", {{"", {"[c1]"}}, {"A", {}}, {"B", {}}}},
        {"(A,B)r[c1];", {{"r", {"[c1]"}}, {"A", {}}, {"B", {}}}},
        {"((A,B)[c1],C);", {{"", {}}, {"", {"[c1]"}}, {"A", {}}, {"B", {}}, {"C", {}}}},
        {"([c1](A,B),C);", {{"", {}}, {"", {"[c1]"}}, {"A", {}}, {"B", {}}, {"C", {}}}},
        {"(([c1]A,B),C);", {{"", {}}, {"", {}}, {"A", {"[c1]"}}, {"B", {}}, {"C", {}}}},
        {"(A,(B,C)90[c1]);", {{"", {}}, {"A", {}}, {"90", {"[c1]"}}, {"B", {}}, {"C", {}}}},
        // Adjacent comments where a name or label is read.
        {"([c1][c2]A,B);", {{"", {}}, {"A", {"[c1]", "[c2]"}}, {"B", {}}}},
        {"(A[c1][c2],B);", {{"", {}}, {"A", {"[c1]", "[c2]"}}, {"B", {}}}},
        {"(A,B)[c1][c2];", {{"", {"[c1]", "[c2]"}}, {"A", {}}, {"B", {}}}},
        // ... and anywhere else a single comment may stand.
        {"([c1][c2](A,B),C);", {{"", {}}, {"", {"[c1]", "[c2]"}}, {"A", {}}, {"B", {}}, {"C", {}}}},
        {"(A:1[c1][c2],B);", {{"", {}}, {"A", {"[c1]", "[c2]"}}, {"B", {}}}},
        // A comment inside an unquoted name is left out of it.
        {"(A[c1]x,B);", {{"", {}}, {"Ax", {"[c1]"}}, {"B", {}}}},
        // Before the tree and after its ';' nothing is attached.
        {"[pre](A,B);[post]", {{"", {}}, {"A", {}}, {"B", {}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        CommentTree tree;
        ASSERT_TRUE(readText(tree, k.text));
        EXPECT_TRUE(validateTree(tree));
        EXPECT_EQ(tree.seen, k.records);
        // A comment still pending here would be attached to a node of the next tree, which matters
        // most for the last case with its comments outside the tree.
        EXPECT_TRUE(tree.commentCallBack.pendingComments.empty());
    }
}

// ---------------------------------------------------------------- errors

TEST(NewickErrorsDeathTest, MessagesWithPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The end of the input is reported one column behind the last character: "(a,b" has four
    // characters and gives column 5. A line break starts a new count, so in the case with b on the
    // second line, after one blank, b is column 2 and the end is column 3.
    const std::vector<Case> cases = {
        {"(a,b", "unexpected end in the tree expression line 1 column 5"},
        {"(a,", "unexpected end in the tree expression line 1 column 4"},
        {"(", "unexpected end in the tree expression line 1 column 2"},
        {"(a,b)", "unexpected end in the tree expression line 1 column 6"},
        {"(a,b)x", "unexpected end in the tree expression line 1 column 7"},
        {"(a:1", "unexpected end in the tree expression line 1 column 5"},
        {"(a,\n b", "unexpected end in the tree expression line 2 column 3"},
        {"(a,b;", "missing ')' in input tree expression line 1 column 5"},
        {"((a,b);", "missing ')' in input tree expression line 1 column 7"},
        {"(a b c;", "missing ')' in input tree expression line 1 column 7"},
        {"(a:1e,b);", "missing ')' in input tree expression line 1 column 6"},
        {"(a,b)(c);", "missing ';' in tree expression line 1 column 7"},
        {"(a,b),", "missing ';' in tree expression line 1 column 7"},
        {"(a,b))", "missing ';' in tree expression line 1 column 7"},
        {"(a:-,b);", "cannot read numeric value at line 1 column 6"},
        {"(a:1.2.3,b);", "cannot read numeric value at line 1 column 10"},
        {"(a:,b);", "cannot read numeric value at line 1 column 5"},
        {"(a:", "cannot read numeric value at line 1 column 4"},
        {"(,a);", "missing name of a leaf in the tree expression line 1 column 2"},
        {"(a,);", "missing name of a leaf in the tree expression line 1 column 4"},
        {"(a,,b);", "missing name of a leaf in the tree expression line 1 column 4"},
        {"((a,b),());", "missing name of a leaf in the tree expression line 1 column 9"},
        {"(a:1,'':2);", "missing name of a leaf in the tree expression line 1 column 7"},
        {"a;", "problem in the tree expression line 1 column 2 athis"},
        {";", "problem in the tree expression line 1 column 2 ;this"},
        {"\n  x", "problem in the tree expression line 2 column 4 xthis"},
        // A name in front of the tree is a family name only when ":" and "(" follow.
        {"OG1 (a,b);", "problem in the tree expression line 1 column 2 Othis"},
        {"OG1: a;", "problem in the tree expression line 1 column 2 Othis"},
        {"OG1:", "problem in the tree expression line 1 column 2 Othis"},
        {"'OG 1' ;", "problem in the tree expression line 1 column 2 'this"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // The read ends the process, so it runs in a child process whose exit code and error
        // output are checked. The anchors in the pattern demand that the message is the whole
        // output, with no warning before it.
        EXPECT_EXIT(
            exitOnError([&] {
                RTree tree;
                readText(tree, k.text);
                // Reached only if the text is accepted. Code 0 then differs from the expected 1,
                // so a missing error fails the case.
                std::exit(0);
            }),
            ::testing::ExitedWithCode(1), "^ERROR: " + rx(k.message) + "\n$");
    }
}

// ---------------------------------------------------------------- family names

TEST(NewickFamilyName, NameInFrontOfTheTreeIsKeptAndWrittenBack) {
    struct Case {
        std::string text;
        std::string family;
        std::string written;  // writeFamilyName, then the tree
    };
    // The written form is normalised: "  OG7 :" with a line break before the tree comes back as
    // "OG7: " on one line, and the comment in the last case is dropped. A name with a blank is
    // quoted like any other, and an empty family name writes nothing, not even the colon.
    const std::vector<Case> cases = {
        {"(a,b);", "", "(a,b)"},
        {"OG0000000: (a,b);", "OG0000000", "OG0000000: (a,b)"},
        {"  OG7 :\n(a,b);", "OG7", "OG7: (a,b)"},
        {"'fam 1': (a,b);", "fam 1", "'fam 1': (a,b)"},
        {"F[note]:(a,b);", "F", "F: (a,b)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        RTree tree;
        ASSERT_TRUE(readText(tree, k.text));
        EXPECT_EQ(tree.familyName, k.family);
        std::ostringstream out;
        tree.writeFamilyName(out);
        tree.writeWholeTree(out);
        EXPECT_EQ(out.str(), k.written);
    }
    // A tree read after one with a family name has its own (here none).
    RTree tree;
    std::istringstream text("A: (a,b);\n(c,d);");
    Input in(&text, 1, 1);
    ASSERT_TRUE(tree.readTree(in));
    EXPECT_EQ(tree.familyName, "A");
    RTree second;
    // The old value is put in on purpose. It shows that readTree clears the name itself when the
    // text has none, and does not rely on a fresh object.
    second.familyName = "stale";
    ASSERT_TRUE(second.readTree(in));
    EXPECT_EQ(second.familyName, "");
}

// ---------------------------------------------------------------- species of gene leaves

TEST(SpeciesTable, NhxTagsAndGeneLeavesNamedByTheirSpecies) {
    struct Tag {
        std::string comment, tag, species;
    };
    // The tag must match a whole field name: asked for S, "ST=x:S=y" gives y and not x. A value
    // runs to the next ':' or the closing bracket and may have blanks in it. An absent tag, an
    // empty value, an empty tag and a comment without the &&NHX prefix all give the empty string.
    const std::vector<Tag> tags = {
        {"[&&NHX:S=MOUSE]", "S", "MOUSE"},
        {"[&&NHX:D=N:S=Homo sapiens:B=90]", "S", "Homo sapiens"},
        {"[&&NHX:ST=x:S=y]", "S", "y"},
        {"[&&NHX:T=9606:S=HUMAN]", "T", "9606"},
        {"[&&NHX:D=N]", "S", ""},
        {"[&&NHX:S=]", "S", ""},
        {"[&S=x]", "S", ""},
        {"[&&NHX:S=x]", "", ""},
    };
    for (const Tag& t : tags) EXPECT_EQ(SpeciesTable::nhxSpecies(t.comment, t.tag), t.species) << t.comment;

    SpeciesTable& table = SpeciesTable::instance();
    // The table is one instance shared by the tests of the process, so each test that uses it
    // empties it first and last. Entries left active would rename leaves of gene trees read later.
    table.reset();
    // A null result means that the label now has this species, whether it was entered just now or
    // before with the same one.
    EXPECT_EQ(table.add("g1", "A"), nullptr);
    EXPECT_EQ(table.add("g1", "A"), nullptr);
    ASSERT_NE(table.add("g1", "B"), nullptr);
    // A clash returns the species already held and changes nothing: the second attempt with B
    // still reports A, which it would not if the first had overwritten the entry.
    EXPECT_EQ(*table.add("g1", "B"), "A");
    table.activate();
    // A gene tree's leaf is named by its species and written with its label;
    // other trees, and labels without an entry, keep their names.
    RTree gene;
    // The flag has to be set before the read, because the leaves already have their species names
    // when readText returns.
    gene.geneTree = true;
    // Three ways to a name: g1 has an entry and becomes A, g2 has neither entry nor tag and keeps
    // its text, and the last leaf has no text at all and takes C from its comment. Without that
    // tag it would be a missing leaf name. Only g1 has a label that differs from its name, and the
    // label is what gets written.
    ASSERT_TRUE(readText(gene, "(g1,(g2,[&&NHX:S=C]));"));
    EXPECT_EQ(nameOf(gene.leaves[0]), "A");
    EXPECT_EQ(gene.leaves[0]->getLabel(), "g1");
    EXPECT_EQ(nameOf(gene.leaves[1]), "g2");
    EXPECT_EQ(nameOf(gene.leaves[2]), "C");
    EXPECT_EQ(newickOf(gene), "(g1,(g2,C))");
    // The table is still active here. The leaf keeps the name g1 because geneTree is not set on
    // this tree.
    RTree species;
    ASSERT_TRUE(readText(species, "(g1,A);"));
    EXPECT_EQ(nameOf(species.leaves[0]), "g1");
    table.reset();
}

// The table grows from empty through many rehashes: every label keeps its
// entry (at the same address, since readers keep pointers to the label), the
// batch lookups agree with single ones for hits, misses and repeats, and a
// batch entry stops at the first label mapped to another species.
TEST(SpeciesTable, ManyLabelsSingleAndBatchLookups) {
    SpeciesTable& table = SpeciesTable::instance();
    table.reset();
    constexpr int kLabels = 20000;  // several entry blocks, index grown ~12 times
    auto label = [](int i) { return "gene_" + std::to_string(i); };
    auto species = [](int i) { return "sp" + std::to_string(i % 7); };
    std::vector<const SpeciesTable::Entry*> first(kLabels);
    for (int i = 0; i < kLabels; ++i) {
        ASSERT_EQ(table.add(label(i), species(i)), nullptr) << i;
        // The address is noted right after the entry is made and compared once the table has its
        // full size, so an entry moved by later growth is found.
        first[static_cast<std::size_t>(i)] = table.find(label(i));
    }
    EXPECT_EQ(table.size(), static_cast<std::size_t>(kLabels));
    for (int i = 0; i < kLabels; ++i) {
        const SpeciesTable::Entry* entry = table.find(label(i));
        ASSERT_EQ(entry, first[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(entry->label, label(i));
        EXPECT_EQ(*entry->species, species(i));
    }
    // One species string per species, shared by its genes.
    EXPECT_EQ(table.find(label(0))->species, table.find(label(7))->species);

    // 40 labels (more than one batch): hits, misses, a repeat, the empty label.
    std::vector<std::string> asked;
    for (int i = 0; i < 40; ++i) asked.push_back(i % 3 == 0 ? "absent" + std::to_string(i) : label(i * 499));
    asked.push_back(label(3 * 499));
    asked.push_back("");
    // The views point into the strings of asked, so that vector must not change from here on; they
    // are used once more after the reset below.
    std::vector<std::string_view> views(asked.begin(), asked.end());
    std::vector<const SpeciesTable::Entry*> found(views.size(), nullptr);
    table.findAll(views.data(), views.size(), found.data());
    for (std::size_t i = 0; i < views.size(); ++i) EXPECT_EQ(found[i], table.find(views[i])) << views[i];
    EXPECT_EQ(found[0], nullptr);
    EXPECT_NE(found[1], nullptr);

    // Entered in order; the clash is found with the species held before, and
    // nothing behind it is entered.
    const std::string label5 = label(5), species5 = species(5), label6 = label(6);
    const std::vector<SpeciesTable::Pair> pairs = {
        {"new_a", "sp1"}, {label5, species5}, {"new_b", "sp9"}, {label6, "other"}, {"new_c", "sp1"}};
    const std::string* before = nullptr;
    // The result counts the pairs passed before the clash, not those newly made: new_a and new_b
    // are new, label5 is already there with the same species, and label6 at index 3 is held as
    // sp6, not "other". So the count is 3, which is also the index of the clash.
    EXPECT_EQ(table.addAll(pairs.data(), pairs.size(), &before), 3u);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(*before, species(6));
    EXPECT_EQ(*table.find("new_b")->species, "sp9");
    EXPECT_EQ(table.find("new_c"), nullptr);
    // A repeat of the first three pairs meets only entries that agree and again returns 3. A full
    // count thus means that there was no clash.
    EXPECT_EQ(table.addAll(pairs.data(), 3, &before), 3u);

    table.reset();
    EXPECT_EQ(table.find(label(0)), nullptr);
    EXPECT_EQ(table.size(), 0u);
    // found still has the pointers of the earlier lookup. Reusing it shows that a miss writes a
    // null into its slot and does not just leave the slot alone.
    table.findAll(views.data(), views.size(), found.data());
    for (const auto* f : found) EXPECT_EQ(f, nullptr);
}

// ---------------------------------------------------------------- multifurcations

TEST(NewickMultifurcation, OneWarningPerExtraChildAtTheComma) {
    struct Case {
        std::string text;
        std::string warnings;
    };
    // The first comma of a group is normal and each further one warns, with the position of the
    // comma itself. In "((A,B,C),D,E);" the inner group warns at its second comma, column 6, and
    // the outer one at column 11; the comma at column 9 is the outer group's first.
    const std::vector<Case> cases = {
        {"(A,B);", ""},
        {"(A,B,C);", "WARNING: multifurcation detected at line 1 column 5\n"},
        {"(A,B,C,D);",
         "WARNING: multifurcation detected at line 1 column 5\n"
         "WARNING: multifurcation detected at line 1 column 7\n"},
        {"((A,B,C),D,E);",
         "WARNING: multifurcation detected at line 1 column 6\n"
         "WARNING: multifurcation detected at line 1 column 11\n"},
        {"(A , B:1 , C);", "WARNING: multifurcation detected at line 1 column 10\n"},
        {"(A,\nB,\nC);", "WARNING: multifurcation detected at line 2 column 2\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        RTree tree;
        resetWarnings();  // each case is a run of its own: its first three are written
        fixtures::CerrCapture err;
        ASSERT_TRUE(readText(tree, k.text));
        EXPECT_EQ(err.text(), k.warnings);
        EXPECT_TRUE(validateTree(tree));
    }
}

TEST(NewickMultifurcation, KChildrenGiveKMinusTwoNewBinaryNodes) {
    // Extra children are paired by draws from rand, so a fixed seed makes a failure repeatable.
    // The checks below hold for any pairing.
    std::srand(7);
    for (int k = 3; k <= 9; ++k) {
        std::string text = "(";
        for (int i = 0; i < k; ++i) text += (i ? "," : "") + std::string("L") + std::to_string(i);
        text += ");";
        SCOPED_TRACE(text);
        RTree tree;
        {
            fixtures::CerrCapture quiet;
            ASSERT_TRUE(readText(tree, text));
        }
        ASSERT_TRUE(validateTree(tree));
        // One root, k leaves and k - 2 added nodes: for k = 5 that is 1 + 5 + 3 = 9, the 2k - 1
        // nodes of a binary tree.
        ASSERT_EQ(tree.nodes.size(), static_cast<std::size_t>(1 + k + (k - 2)));
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
            RNode* n = tree.nodes[i];
            // The added nodes come behind those made from the text: index 0 is the root, 1 to k
            // are the leaves in text order, and whatever follows is new.
            const bool isNew = i > static_cast<std::size_t>(k);
            EXPECT_EQ(n->isLeaf(), i >= 1 && i <= static_cast<std::size_t>(k)) << "node " << i;
            if (!n->isLeaf()) {
                EXPECT_NE(n->child(0), nullptr);
                EXPECT_NE(n->child(1), nullptr);
            }
            if (isNew) {
                EXPECT_EQ(typeid(*n), typeid(RNode)) << "new nodes are unnamed";
            }
        }
        // The random pairing changes only who is joined with whom; the list of leaves stays in
        // text order.
        for (int i = 0; i < k; ++i) EXPECT_EQ(tree.leaves[i]->getName(), "L" + std::to_string(i));
    }
}

TEST(NewickMultifurcation, ThreeChildrenResolvedByTwoDrawsFromRand) {
    // The two leaves drawn (positions floor(r * 2^-31 * m) of the shrinking
    // list, m = 3 then 2) form the new pair; it is linked after the leaf that
    // stayed, and its two leaves keep their text order.
    std::set<std::string> outcomes;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // The seed is set here to work out the expected tree and again before the read, so both
        // see the same numbers. Any other call of rand between the second srand and the end of the
        // read would shift the draws and break the match.
        std::srand(seed);
        std::vector<std::string> list = {"A", "B", "C"};
        std::vector<std::string> pair;
        for (int draw = 0; draw < 2; ++draw) {
            // Example: a draw of 0.5 gives floor(0.5 * 3) = 1 and takes B, which leaves A and C. A
            // second draw of 0.9 gives floor(0.9 * 2) = 1 and takes C. A stayed, so the tree is
            // (A,(B,C)).
            const int p = static_cast<int>(std::rand() / 2147483648.0 * static_cast<double>(list.size()));
            pair.push_back(list[p]);
            list.erase(list.begin() + p);
        }
        // Drawing C before A must give the same tree as A before C. Sorting by letter restores the
        // text order here only because the leaves are named in that order.
        if (pair[1] < pair[0]) std::swap(pair[0], pair[1]);
        const std::string expected = "(" + list[0] + ",(" + pair[0] + "," + pair[1] + "))";

        std::srand(seed);
        RTree tree;
        fixtures::CerrCapture quiet;
        ASSERT_TRUE(readText(tree, "(A,B,C);"));
        ASSERT_TRUE(validateTree(tree));
        EXPECT_EQ(newickOf(tree), expected) << "seed " << seed;
        outcomes.insert(expected);
    }
    EXPECT_EQ(outcomes.size(), 3u) << "every pairing occurs";
}

TEST(NewickMultifurcation, DeterministicForASeed) {
    const std::string text = "((A,B,C,D,E,F),(G,H,I,J,K),L,M);";
    std::set<std::string> shapes;
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        std::string once;
        for (int repeat = 0; repeat < 2; ++repeat) {
            // Seeding belongs inside the repeat loop. With one call outside it, the second read
            // would go on with later numbers and could give another tree.
            std::srand(seed);
            RTree tree;
            fixtures::CerrCapture quiet;
            ASSERT_TRUE(readText(tree, text));
            ASSERT_TRUE(validateTree(tree));
            if (repeat == 0)
                once = newickOf(tree);
            else
                EXPECT_EQ(newickOf(tree), once) << "seed " << seed;
        }
        shapes.insert(once);
    }
    // Without this check a reader that ignored the random numbers would pass too, since its output
    // would also be the same for both repeats.
    EXPECT_GT(shapes.size(), 1u);
}

TEST(NewickMultifurcation, UnrootedTopWithThreeChildren) {
    std::srand(3);
    UTree tree;
    fixtures::CerrCapture quiet;
    ASSERT_TRUE(readText(tree, "(A,(B,C),D);"));
    ASSERT_TRUE(validateTree(tree));
    // Six nodes come from the text: the root, A, the pair, B, C and D. The seventh is added for
    // the third child at the top, so an unrooted tree too gets a root with two children and no
    // parent.
    EXPECT_EQ(tree.nodes.size(), 7u);
    EXPECT_EQ(tree.root->parent(), nullptr);
    EXPECT_NE(tree.root->child(0), nullptr);
    EXPECT_NE(tree.root->child(1), nullptr);
}

// ---------------------------------------------------------------- writer

TEST(NewickWriter, NamesAreQuotedOnlyWhereTheReaderWouldSplitThem) {
    struct Case {
        std::string name;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"A_1z", "A_1z"},
        {"0123456789", "0123456789"},
        {"Homo sapiens", "'Homo sapiens'"},
        // Unquoted wherever the reader reads the name back the same ...
        {"sp-1", "sp-1"},
        {"x.y", "x.y"},
        {"a|b", "a|b"},
        {"ENSP0001.2", "ENSP0001.2"},
        {"99.3/100", "99.3/100"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        // ... quoted where a blank, a delimiter or a bracket would split it.
        {"(a,b):c;", "'(a,b):c;'"},
        {"a:b", "'a:b'"},
        {"[x]", "'[x]'"},
        {"tab\there", "'tab\there'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::ostringstream out;
        RTree::writeName(out, k.name);
        EXPECT_EQ(out.str(), k.written);
        RTree back;
        // The name is put into a small tree as it was written. Too few quotes would split it or
        // fail the read, while needless quotes are caught only by the comparison with the expected
        // text above.
        ASSERT_TRUE(readText(back, "(" + out.str() + ",z);"));
        EXPECT_EQ(back.leaves[0]->getName(), k.name) << "reads back the same";
    }
}

TEST(NewickWriter, SingleNodeEmptyTreeAndSingleChildInEitherSlot) {
    RTree solo;
    // Built by hand, as the reader refuses a tree without parentheses. The writer must still cope
    // with a root that is itself a leaf.
    solo.root = solo.addLeaf<RNamed>("two words");
    EXPECT_EQ(newickOf(solo), "'two words'");

    RTree empty;
    EXPECT_EQ(newickOf(empty), "");

    RTree tree;
    ASSERT_TRUE(readText(tree, "((A),B);"));
    RNode* unary = tree.root->child(0);
    // After the swap slot 0 is null and slot 1 has A. The writer keeps the empty place as "(,A)"
    // so that the slot can be seen, but the reader takes such text as a leaf without a name.
    std::swap(unary->child(0), unary->child(1));
    EXPECT_EQ(newickOf(tree), "((,A),B)");
    std::ostringstream sub;
    tree.subtree2newickDFS(sub, tree.root->child(1));
    EXPECT_EQ(sub.str(), "B");
}

TEST(NewickWriterDeathTest, NameWithAQuoteCannotBeWritten) {
    for (const std::string name : {"it's", "say \"hi\""}) {
        SCOPED_TRACE(name);
        EXPECT_EXIT(
            exitOnError([&] {
                RTree tree;
                // Code 2 sets a failed setup apart from the expected error, which ends with 1.
                if (!readText(tree, "(A,B);")) std::exit(2);
                RNamed* quoted = tree.addNode<RNamed>(name);
                // The old child is reached through the slot, so its parent link must be cleared
                // before the slot is overwritten. The new node then needs both links, down from
                // the root and up to it.
                tree.root->child(1)->parent() = nullptr;
                tree.root->child(1) = quoted;
                tree.root->child(1)->parent() = tree.root;
                newickOf(tree);
                std::exit(0);
            }),
            ::testing::ExitedWithCode(1),
            "^ERROR: " + rx("cannot write the name " + name + ": it contains a quote character") + "\n$");
    }
}

// ---------------------------------------------------------------- round trip

struct GenNode {
    std::string name;
    // Indices into RandomNewick::nodes, both -1 for a leaf and both set for an inner node. Indices
    // stay valid when that vector grows; pointers would not.
    int child[2] = {-1, -1};
};

class RandomNewick {
public:
    explicit RandomNewick(unsigned seed) : rng(seed) {}

    // A random binary tree of n leaves; returns the root index into `nodes`.
    int tree(int n) {
        // The node takes its place before its children are made, so a parent has a lower index
        // than its whole subtree. No reference to it may be held over the calls below, because
        // they add to nodes and can move its elements; hence nodes[id] is looked up afresh.
        const int id = static_cast<int>(nodes.size());
        nodes.emplace_back();
        if (n == 1) {
            nodes[id].name = randomName();
        } else {
            // The range leaves at least one leaf on either side, so the recursion ends at n == 1.
            // A call with n below 1 would give the distribution an invalid range.
            const int left = std::uniform_int_distribution<int>(1, n - 1)(rng);
            const int a = tree(left);
            const int b = tree(n - left);
            nodes[id].child[0] = a;
            nodes[id].child[1] = b;
            // An inner node may stay unnamed, but a leaf gets a name in any case, since the reader
            // rejects a leaf without one.
            if (coin(0.3)) nodes[id].name = randomName();
        }
        return id;
    }

    // Newick text with random quoting style, blanks, comments and lengths.
    std::string text(int id) {
        const GenNode& g = nodes[id];
        std::string s = gap();
        if (g.child[0] >= 0) s += "(" + text(g.child[0]) + "," + text(g.child[1]) + ")" + gap();
        if (!g.name.empty()) s += quoteForReading(g.name) + gap();
        if (coin(0.3)) s += ":" + gap() + randomLength() + gap();
        return s;
    }

    // The text the writer must produce for the subtree.
    std::string expectedWritten(int id) const {
        // Lengths, comments and blanks from text() are left out because the writer drops them.
        // Quotes depend on the characters of the name alone, not on how it was quoted in the text
        // that was read; an empty name counts as bare and adds nothing.
        const GenNode& g = nodes[id];
        std::string s;
        if (g.child[0] >= 0) s = "(" + expectedWritten(g.child[0]) + "," + expectedWritten(g.child[1]) + ")";
        bool bare = true;
        for (char c : g.name)
            if (!Input::isNameChar(c)) bare = false;
        return s + (bare ? g.name : "'" + g.name + "'");
    }

    std::vector<GenNode> nodes;

private:
    bool coin(double p) { return std::bernoulli_distribution(p)(rng); }

    std::string randomName() {
        // Blanks, brackets and delimiters are there to force quoting. Quote characters must stay
        // out, because the writer ends with an error on a name that has one.
        static const std::string alphabet = "abcXYZ019_ -.|/()[],:;#+";
        const int len = std::uniform_int_distribution<int>(1, 8)(rng);
        std::string s;
        for (int i = 0; i < len; ++i)
            s += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        return s;
    }

    std::string quoteForReading(const std::string& name) {
        bool bareOk = true;
        for (char c : name)
            if (!Input::isNameChar(c)) bareOk = false;
        // A name that can stand bare is left so half of the time and otherwise gets single or
        // double quotes. One with other characters is always quoted, or the reader would split it
        // or drop its blanks.
        if (bareOk && coin(0.5)) return name;
        return coin(0.5) ? "'" + name + "'" : "\"" + name + "\"";
    }

    std::string gap() {
        static const std::vector<std::string> gaps = {" ", "\n", "\t ", "[c] ", "\r\n", " [&x=1] "};
        return coin(0.2) ? gaps[std::uniform_int_distribution<std::size_t>(0, gaps.size() - 1)(rng)] : "";
    }

    std::string randomLength() {
        // Different spellings the reader must accept, one of them quoted and one negative. Their
        // values do not matter to the expected text, which has no lengths.
        static const std::vector<std::string> lengths = {"0.5", "1e-3", "'2.5'", "3E+2", "-1", ".25", "7"};
        return lengths[std::uniform_int_distribution<std::size_t>(0, lengths.size() - 1)(rng)];
    }

    std::mt19937 rng;
};

// Compares a read tree with the generated one: shape, child order, names.
::testing::AssertionResult matches(const RandomNewick& gen, int id, RNode* n) {
    const GenNode& g = gen.nodes[id];
    if (nameOf(n) != g.name) return ::testing::AssertionFailure() << "'" << nameOf(n) << "' vs '" << g.name << "'";
    // A node must be of the named class exactly when the generated one has a name. Comparing names
    // alone would miss a named node with an empty name.
    if ((dynamic_cast<RNamed*>(n) != nullptr) != !g.name.empty())
        return ::testing::AssertionFailure() << "named kind differs for '" << g.name << "'";
    for (int i = 0; i < 2; ++i) {
        // Compared slot by slot, so swapped children count as a difference. It also makes sure
        // that the child exists before the recursion goes into it.
        if ((g.child[i] < 0) != (n->child(i) == nullptr))
            return ::testing::AssertionFailure() << "shape differs below '" << g.name << "'";
        if (g.child[i] >= 0) {
            auto r = matches(gen, g.child[i], n->child(i));
            if (!r) return r;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(NewickRoundTrip, RandomTreesSurviveWriteAndRead) {
    const unsigned seed = 20240611;
    std::cout << "[ seed     ] " << seed << std::endl;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 sizes(seed);
    // Tree sizes and tree contents come from two generators with different seeds. The second is
    // not seeded again in the loop, so each round goes on with new numbers.
    RandomNewick gen(seed + 1);
    for (int round = 0; round < 300; ++round) {
        gen.nodes.clear();
        // At least two leaves, because a single leaf would be written without parentheses and the
        // reader does not take that as a tree.
        const int n = std::uniform_int_distribution<int>(2, 40)(sizes);
        const int root = gen.tree(n);
        const std::string text = gen.text(root) + ";";
        SCOPED_TRACE(text);

        RTree first;
        ASSERT_TRUE(readText(first, text));
        ASSERT_TRUE(validateTree(first));
        ASSERT_TRUE(matches(gen, root, first.root));

        const std::string written = newickOf(first);
        // The writer is checked against text derived from the generated tree, not only against its
        // own reader; a mistake shared by reading and writing would survive the round trip below.
        EXPECT_EQ(written, gen.expectedWritten(root));
        RTree second;
        ASSERT_TRUE(readText(second, written + ";"));
        ASSERT_TRUE(validateTree(second));
        EXPECT_TRUE(sameTree(first, second));
        EXPECT_EQ(newickOf(second), written);
    }
}

// ---------------------------------------------------------------- deep trees

int depthOf(RNode* n) {
    // With -1 for no node a leaf comes out as 1 + -1 = 0, so the result counts edges and not
    // nodes. The recursion goes one call deeper per level, so the deep test below needs the large
    // stack the suite runs on.
    if (n == nullptr) return -1;
    const int a = depthOf(n->child(0));
    const int b = depthOf(n->child(1));
    return 1 + (a > b ? a : b);
}

TEST(NewickDeepTree, CaterpillarOfOneHundredThousandLeaves) {
    const int n = 100000;
    // All the opening brackets come first, then one leaf and one ')' per level. For n = 4 the text
    // is (((a1,a2),a3),a4), where a1 lies 3 edges below the root and a4 is the root's second
    // child.
    std::string text(n - 1, '(');
    text += "a1,a2)";
    for (int i = 3; i <= n; ++i) text += ",a" + std::to_string(i) + ")";

    RTree tree;
    ASSERT_TRUE(readText(tree, text + ";"));
    ASSERT_TRUE(validateTree(tree));
    EXPECT_EQ(tree.nodes.size(), static_cast<std::size_t>(2 * n - 1));
    EXPECT_EQ(tree.leaves.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(depthOf(tree.root), n - 1);
    EXPECT_EQ(fixtures::nameOf(tree.root->child(1)), "a" + std::to_string(n));

    const std::string written = newickOf(tree);
    // The input can serve as the expected output because it has no lengths, blanks, comments or
    // names in need of quotes, and its ';' was added only for the read.
    EXPECT_EQ(written, text);
    RTree back;
    ASSERT_TRUE(readText(back, written + ";"));
    ASSERT_TRUE(validateTree(back));
    EXPECT_TRUE(sameTree(tree, back));
}

}  // namespace
