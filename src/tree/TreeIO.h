// Newick reading and writing for every tree kind.
//
// Reading has two stages: a recursive descent over the text that produces one
// flat record (TempNode) per node in pre-order, and buildTree, which resolves
// multifurcations at random, creates the nodes through the virtual createNode
// and links them.  Writing walks child 0 before child 1 and writes topology and
// names only.
//
// Grammar (blanks and bracket comments may stand between any two tokens):
//   node     := internal | leaf
//   internal := "(" node { "," node } ")" [label] [":" length]
//   leaf     := name [":" length]
// The surrounding "(" ... ";" of a whole tree is checked by readTree, which
// also takes a family name written in front of the tree ("OG0000000: (...);",
// as OrthoFinder writes its gene trees).
#pragma once

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/SpeciesTable.h"
#include "tree/TreeNode.h"

// Either quote closes a quoted name on reading, so a name holding a quote
// can't be written back readably: ends the process when s holds one.
inline void refuseQuotedName(const std::string& s) {
    if (s.find_first_of("'\"") != std::string::npos)
        fatalError("cannot write the name " + s + ": it contains a quote character");
}

// Whether a name is written unquoted: when the reader reads it back the
// same (every character one that may stand in an unquoted name); else it is
// quoted.  Throws when it can't be written readably at all.
inline bool newickNameBare(const std::string& s) {
    bool bare = !s.empty();
    for (char ch : s)
        if (!Input::isNameChar(ch)) bare = false;
    if (bare) return true;
    refuseQuotedName(s);
    return false;
}

inline void writeNewickName(std::ostream& os, const std::string& s) {
    if (newickNameBare(s))
        os << s;
    else
        os << '\'' << s << '\'';
}

// The same appended to a text.
inline void appendNewickName(std::string& text, const std::string& s) {
    if (newickNameBare(s)) {
        text += s;
        return;
    }
    text += '\'';
    text += s;
    text += '\'';
}

template <class TreeType>
class TreeIO : public TreeType {
public:
    using Node = typename TreeType::NodeType;
    using NamedNode = typename TreeType::NamedNodeType;

    struct TempNode {
        int parentRecord = -1;
        std::string name;
        double length = 0.0;
        std::vector<std::string> comments;
        Node* node = nullptr;
        int line = 0, column = 0;  // where a leaf's text starts
        // A gene tree's named node: the entry of its label in the
        // SpeciesTable, or null (set by buildTree).
        const SpeciesTable::Entry* species = nullptr;
    };

    class CommentCallBack : public InputCommentCallbackBase {
    public:
        std::vector<std::string> pendingComments;
        void commentFound(std::string& comment) override { pendingComments.push_back(comment); }
    };

    CommentCallBack commentCallBack;
    Input* input = nullptr;
    std::vector<TempNode> tempNodes;
    // The name written in front of the tree ("NAME: (...);"), empty when none:
    // the gene family a gene tree belongs to.
    std::string familyName;
    // A gene tree: its leaves are named by the species SpeciesTable gives
    // their labels, and an unnamed leaf may take its name from an NHX
    // species tag.
    bool geneTree = false;
    // Whether parsing warns about multifurcations.
    bool warnMultifurcations = true;

    TreeIO() = default;
    ~TreeIO() override = default;

    virtual void namednode2newick(std::ostream& os, NamedNode* node) { writeName(os, node->getLabel()); }
    virtual void node2newick(std::ostream&, Node*) {}
    // Creates the node of one record, owned by the tree (appended to nodes):
    // the named type for a non-empty name.  A gene leaf whose label has a
    // species in the SpeciesTable is named by the species and keeps the label.
    virtual void createNode(TempNode& record) {
        if (record.name.empty()) {
            record.node = this->template addNode<Node>();
            return;
        }
        if (const auto* entry = record.species; entry != nullptr && *entry->species != entry->label) {
            NamedNode* named = this->template addNode<NamedNode>(*entry->species);
            named->label = &entry->label;
            record.node = named;
            return;
        }
        record.node = this->template addNode<NamedNode>(record.name);
    }

    // Parses one node and its subtree; c holds its first character on entry
    // and the first character after the node on return.
    void stream2nextNode(char& c, const int& parent) {
        const int s = static_cast<int>(tempNodes.size());
        tempNodes.emplace_back();
        tempNodes[s].parentRecord = parent;
        takePendingComments(s);
        if (c == '(') {
            for (int k = 1;; ++k) {
                if (k > 2 && warnMultifurcations)
                    countedWarning("multifurcations, resolved at random",
                                   "multifurcation detected at " + input->getLastPos());
                nextOrDie(c);
                stream2nextNode(c, s);
                if (c != ',') break;
            }
            if (c != ')') fatalError("missing ')' in input tree expression " + input->getLastPos());
            nextOrDie(c);
            if (c != ')' && c != ',' && c != ':') {
                input->pushBack(c);
                tempNodes[s].name = input->getName();
                nextOrDie(c);
            }
        } else {
            tempNodes[s].line = input->lastLineNumber();
            tempNodes[s].column = input->lastColumnNumber();
            input->pushBack(c);
            tempNodes[s].name = input->getName();
            if (tempNodes[s].name.empty()) {
                const std::string at = input->getLastPos();
                if (!geneTree || SpeciesTable::instance().nhxTag.empty())
                    fatalError("missing name of a leaf in the tree expression " + at);
                // An unnamed gene leaf is named by its NHX species tag.
                nextOrDie(c);
                finishNode(c, s);
                for (const std::string& comment : tempNodes[s].comments) {
                    std::string species = SpeciesTable::nhxSpecies(comment, SpeciesTable::instance().nhxTag);
                    if (!species.empty()) tempNodes[s].name = std::move(species);
                }
                if (tempNodes[s].name.empty())
                    fatalError("missing name of a leaf in the tree expression " + at);
                return;
            }
            nextOrDie(c);
        }
        finishNode(c, s);
    }

    // Turns tempNodes into the tree (resolving multifurcations at random).
    void buildTree() {
        const std::size_t initial = tempNodes.size();
        std::vector<std::vector<int>> children(initial);
        for (std::size_t i = 0; i < initial; ++i)
            if (tempNodes[i].parentRecord != -1) children[tempNodes[i].parentRecord].push_back(static_cast<int>(i));
        for (std::size_t i = 0; i < initial; ++i) {
            std::vector<int>& list = children[i];
            while (list.size() >= 3) {
                const int n = static_cast<int>(tempNodes.size());
                tempNodes.emplace_back();
                tempNodes[n].parentRecord = static_cast<int>(i);
                for (int draw = 0; draw < 2; ++draw) {
                    const int p = scaledDraw(static_cast<int>(list.size()));
                    tempNodes[list[p]].parentRecord = n;
                    list.erase(list.begin() + p);
                }
                list.push_back(n);
            }
        }
        if (geneTree && SpeciesTable::instance().active()) findSpecies();
        this->nodes.reserve(this->nodes.size() + tempNodes.size());
        for (TempNode& record : tempNodes) createNode(record);
        for (std::size_t i = 0; i < tempNodes.size(); ++i) {
            TempNode& record = tempNodes[i];
            if (record.parentRecord == -1) {
                this->root = record.node;
                record.node->parent() = nullptr;
                continue;
            }
            Node* parentNode = tempNodes[record.parentRecord].node;
            record.node->parent() = parentNode;
            if (parentNode->child(0) == nullptr) {
                parentNode->child(0) = record.node;
            } else if (parentNode->child(1) == nullptr) {
                parentNode->child(1) = record.node;
            } else {
                std::cerr << "  node:" << i << " parent:" << record.parentRecord << std::endl;
                fatalError("buildTree: cannot connect more than 2 children to one parent");
            }
        }
        for (TempNode& record : tempNodes)
            if (record.node->child(0) == nullptr && record.node->child(1) == nullptr)
                this->leaves.push_back(static_cast<NamedNode*>(record.node));
    }

    // Reads one whole tree "(" ... ";" with the reading protocol: comment
    // receiver installed while the tree is parsed, records built into nodes.
    // Returns false at the end of the input (nothing read); ends the process
    // on a malformed tree.
    bool readTree(Input& in) {
        if (!parseTree(in)) return false;
        buildTree();
        tempNodes.clear();
        return true;
    }

    // The first stage of readTree: the records of one whole tree in
    // tempNodes (pre-order), no nodes created and no random draws.
    bool parseTree(Input& in) {
        input = &in;
        commentCallBack.pendingComments.clear();
        tempNodes.clear();
        char c;
        if (!in.nextAnyChar(c)) return false;
        familyName.clear();
        if (c != '(') readFamilyName(in, c);
        // The receiver is removed however the parse ends.
        struct Receiver {
            Input& in;
            ~Receiver() { in.setCommentCallback(nullptr); }
        } receiver{in};
        in.setCommentCallback(&commentCallBack);
        stream2nextNode(c, -1);
        in.setCommentCallback(nullptr);
        if (c != ';') fatalError("missing ';' in tree expression " + in.getPos());
        commentCallBack.pendingComments.clear();
        return true;
    }

    // Whether every record parsed has at most two children, so that
    // buildTree draws nothing.
    bool parsedBinary() const {
        std::vector<unsigned char> children(tempNodes.size(), 0);
        for (const TempNode& record : tempNodes)
            if (record.parentRecord >= 0 && ++children[static_cast<std::size_t>(record.parentRecord)] > 2) return false;
        return true;
    }

    // Writes the subtree below node, the node included; nothing for null.
    void subtree2newickDFS(std::ostream& os, Node*& node) {
        if (node == nullptr) return;
        if (node->child(0) != nullptr || node->child(1) != nullptr) {
            os << '(';
            subtree2newickDFS(os, node->child(0));
            if (node->child(1) != nullptr) {
                os << ',';
                subtree2newickDFS(os, node->child(1));
            }
            os << ')';
        }
        if (NamedNode* named = dynamic_cast<NamedNode*>(node))
            namednode2newick(os, named);
        else
            node2newick(os, node);
    }

    // Writes the whole tree.  A tree that is a single leaf is written "(leaf)",
    // since a tree must begin with "(" to be read again.
    void writeWholeTree(std::ostream& os) {
        Node*& r = this->root;
        const bool lone = r != nullptr && r->child(0) == nullptr && r->child(1) == nullptr;
        if (lone) os << '(';
        subtree2newickDFS(os, r);
        if (lone) os << ')';
    }

    // Writes the family name prefix "NAME: " when the tree has one.
    void writeFamilyName(std::ostream& os) const {
        if (familyName.empty()) return;
        writeName(os, familyName);
        os << ": ";
    }

    static void writeName(std::ostream& os, const std::string& s) { writeNewickName(os, s); }

private:
    // The SpeciesTable entries of the named records, looked up together.
    void findSpecies() {
        speciesLabels.clear();
        for (const TempNode& record : tempNodes)
            if (!record.name.empty()) speciesLabels.emplace_back(record.name);
        speciesEntries.resize(speciesLabels.size());
        SpeciesTable::instance().findAll(speciesLabels.data(), speciesLabels.size(), speciesEntries.data());
        std::size_t next = 0;
        for (TempNode& record : tempNodes)
            if (!record.name.empty()) record.species = speciesEntries[next++];
    }

    std::vector<std::string_view> speciesLabels;
    std::vector<const SpeciesTable::Entry*> speciesEntries;

    // c is the first character of a tree that does not start with "(": a name
    // followed by ":" and then the tree is its family name; anything else is
    // the error of a tree not starting with "(".  On return c is "(".
    void readFamilyName(Input& in, char& c) {
        const std::string pos = in.getPos();
        const char first = c;
        if (c == '\'' || c == '"' || Input::isNameChar(c)) {
            in.pushBack(c);
            std::string name = in.getName();
            char d;
            if (!name.empty() && in.nextAnyChar(d) && d == ':' && in.nextAnyChar(c) && c == '(') {
                familyName = std::move(name);
                return;
            }
        }
        const std::string what = describeChar(first);
        fatalError("problem in the tree expression " + pos + " " + (what.size() == 1 ? what + "this" : what));
    }

    // The optional length and the comments behind a node.
    void finishNode(char& c, int s) {
        if (c == ':') {
            tempNodes[s].length = input->readNumber();
            nextOrDie(c);
        }
        takePendingComments(s);
    }

    void nextOrDie(char& c) {
        if (!input->nextAnyChar(c)) fatalError("unexpected end in the tree expression " + input->getPos());
    }

    void takePendingComments(int record) {
        std::vector<std::string>& pending = commentCallBack.pendingComments;
        if (pending.empty()) return;
        for (std::string& comment : pending) tempNodes[record].comments.push_back(std::move(comment));
        pending.clear();
    }
};
