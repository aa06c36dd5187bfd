// Test helpers for the leaf-adding phase: a plain binary tree with its own
// Newick parser, a from-scratch reconciliation (each gene tree restricted to
// the species of a partial species tree, naive LCAs, duplications and losses
// counted on the species tree restricted to the gene tree's species), and a
// step-by-step re-enactment of the leaf-adding generators on top of it,
// drawing from rand() in the generators' order, so that whole runs can be
// compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "buildtree/LEAFADD/HeuristicSecond.h"
#include "support/TestUtil.h"

namespace leafref {

// Rooted binary tree with named leaves, nodes addressed by index.
struct Tree {
    struct Node {
        int parent = -1;
        int child[2] = {-1, -1};
        std::string name;
    };
    std::vector<Node> nodes;
    int root = -1;

    int addLeaf(const std::string& name) {
        nodes.emplace_back();
        nodes.back().name = name;
        return static_cast<int>(nodes.size()) - 1;
    }
    int join(int a, int b) {
        const int n = static_cast<int>(nodes.size());
        nodes.emplace_back();
        nodes[n].child[0] = a;
        nodes[n].child[1] = b;
        nodes[a].parent = n;
        nodes[b].parent = n;
        return n;
    }
    bool isLeaf(int n) const { return nodes[n].child[0] < 0 && nodes[n].child[1] < 0; }

    // A new leaf on the edge above t: a new node holding the leaf in slot 0
    // and t in slot 1 takes t's place.
    void insertAbove(int t, const std::string& name) {
        const int p = nodes[t].parent;
        const int x = addLeaf(name);
        const int q = join(x, t);
        nodes[q].parent = p;
        if (p < 0)
            root = q;
        else
            (nodes[p].child[0] == t ? nodes[p].child[0] : nodes[p].child[1]) = q;
    }

    std::vector<int> preorder(int from) const {
        std::vector<int> out;
        std::function<void(int)> walk = [&](int n) {
            if (n < 0) return;
            out.push_back(n);
            walk(nodes[n].child[0]);
            walk(nodes[n].child[1]);
        };
        walk(from);
        return out;
    }

    std::vector<std::string> leafNames(int from) const {
        std::vector<std::string> out;
        for (int n : preorder(from))
            if (isLeaf(n)) out.push_back(nodes[n].name);
        return out;
    }

    // Newick text of n's subtree; with groupOfName, "[&CONSTRAINT]" after
    // every non-root node whose leaves all lie in one group while its
    // parent's leaves do not all lie in that group.
    std::string newick(int n, const std::function<int(const std::string&)>& groupOfName = nullptr) const {
        std::string s;
        if (!isLeaf(n)) s = "(" + newick(nodes[n].child[0], groupOfName) + "," + newick(nodes[n].child[1], groupOfName) + ")";
        else s = nodes[n].name;
        if (groupOfName && nodes[n].parent >= 0 && commonGroup(n, groupOfName) != commonGroup(nodes[n].parent, groupOfName))
            s += "[&CONSTRAINT]";
        return s;
    }

    int commonGroup(int n, const std::function<int(const std::string&)>& groupOfName) const {
        std::set<int> groups;
        for (const std::string& name : leafNames(n)) groups.insert(groupOfName(name));
        return groups.size() == 1 ? *groups.begin() : -1;
    }
};

// Parses "(...)" with optional bracket comments in front and ";" behind;
// names are runs of letters, digits and underscores; binary or unary nodes.
inline Tree parse(const std::string& text) {
    Tree t;
    std::size_t pos = 0;
    auto skip = [&] {
        for (;;) {
            while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
            if (pos < text.size() && text[pos] == '[') {
                pos = text.find(']', pos) + 1;
                continue;
            }
            return;
        }
    };
    std::function<int()> node = [&]() -> int {
        skip();
        if (text[pos] == '(') {
            ++pos;
            std::vector<int> kids{node()};
            skip();
            while (text[pos] == ',') {
                ++pos;
                kids.push_back(node());
                skip();
            }
            EXPECT_EQ(text[pos], ')') << text;
            ++pos;
            EXPECT_LE(kids.size(), 2u) << text;
            return kids.size() == 1 ? kids[0] : t.join(kids[0], kids[1]);
        }
        std::string name;
        while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) || text[pos] == '_'))
            name += text[pos++];
        EXPECT_FALSE(name.empty()) << text;
        return t.addLeaf(name);
    };
    t.root = node();
    t.nodes[t.root].parent = -1;
    return t;
}

// Parses every ";"-terminated tree of a text.
inline std::vector<Tree> parseAll(const std::string& text) {
    std::vector<Tree> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1)
        out.push_back(parse(text.substr(start, end - start)));
    return out;
}

struct Cost {
    unsigned dups = 0;
    unsigned losses = 0;
    unsigned total() const { return dups + losses; }
};

// Duplications and losses of gene tree g restricted to the species of s.
inline Cost reconcile(const Tree& s, const Tree& g) {
    std::map<std::string, int> leafOf;
    for (std::size_t i = 0; i < s.nodes.size(); ++i)
        if (s.isLeaf(static_cast<int>(i))) leafOf[s.nodes[i].name] = static_cast<int>(i);

    // The restricted gene tree; children come before their parent.
    struct R {
        int map;
        int c0 = -1, c1 = -1;
    };
    std::vector<R> r;
    std::function<int(int)> restrictTo = [&](int n) -> int {
        if (g.isLeaf(n)) {
            auto it = leafOf.find(g.nodes[n].name);
            if (it == leafOf.end()) return -1;
            r.push_back({it->second});
            return static_cast<int>(r.size()) - 1;
        }
        const int a = restrictTo(g.nodes[n].child[0]);
        const int b = restrictTo(g.nodes[n].child[1]);
        if (a < 0) return b;
        if (b < 0) return a;
        r.push_back({-1, a, b});
        return static_cast<int>(r.size()) - 1;
    };
    if (restrictTo(g.root) < 0) return {};

    // The species tree restricted to the gene tree's species.
    std::vector<int> below(s.nodes.size(), 0);
    for (const R& x : r)
        if (x.c0 < 0) below[x.map] = 1;
    std::function<int(int)> count = [&](int n) -> int {
        if (s.isLeaf(n)) return below[n];
        return below[n] = count(s.nodes[n].child[0]) + count(s.nodes[n].child[1]);
    };
    count(s.root);
    auto relevant = [&](int n) {
        return s.isLeaf(n) ? below[n] > 0 : below[s.nodes[n].child[0]] > 0 && below[s.nodes[n].child[1]] > 0;
    };
    auto depth = [&](int n) {
        int d = 0;
        for (int x = n; x >= 0; x = s.nodes[x].parent) d += relevant(x) ? 1 : 0;
        return d;
    };
    auto lca = [&](int a, int b) {
        std::set<int> up;
        for (int x = a; x >= 0; x = s.nodes[x].parent) up.insert(x);
        int y = b;
        while (up.count(y) == 0) y = s.nodes[y].parent;
        return y;
    };

    Cost c;
    for (R& x : r) {
        if (x.c0 < 0) continue;
        const int m0 = r[x.c0].map, m1 = r[x.c1].map;
        const int m = x.map = lca(m0, m1);
        const int d = depth(m);
        if (m == m0 || m == m1) ++c.dups;
        if (m == m0 && m == m1) continue;
        if (m == m0)
            c.losses += depth(m1) - d;
        else if (m == m1)
            c.losses += depth(m0) - d;
        else
            c.losses += depth(m0) + depth(m1) - 2 * d - 2;
    }
    return c;
}

inline Cost reconcileAll(const Tree& s, const std::vector<Tree>& genes) {
    Cost total;
    for (const Tree& g : genes) {
        const Cost c = reconcile(s, g);
        total.dups += c.dups;
        total.losses += c.losses;
    }
    return total;
}

// What a generator run does, re-enacted from scratch.
struct Run {
    std::string line;                        // the tree text, without ";"
    bool scored = false;                     // an insertion step ran
    std::uint32_t finalScore = 0;            // best cost of the last insertion step
    std::vector<std::array<int, 3>> triples; // tripCandidates after the triplet phase
    int randCalls = 0;
};

// Builds the tree as the leaf-adding generator does: same species order,
// same order of offered positions (pre-order of the tree the leaf is
// inserted into), same tie collection and the same rand() draws.  A position
// is admissible when afterwards every group's placed species form a clade.
inline Run simulate(const std::vector<Tree>& genes, std::vector<std::vector<std::string>> groups, bool fast) {
    std::set<std::string> all;
    for (const Tree& g : genes)
        for (const std::string& name : g.leafNames(g.root)) all.insert(name);
    std::vector<std::string> names(all.begin(), all.end());

    std::stable_sort(groups.begin(), groups.end(), [](auto& a, auto& b) { return a.size() < b.size(); });
    std::map<std::string, int> groupByName;
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (const std::string& name : groups[g])
            if (all.count(name)) groupByName[name] = static_cast<int>(g);
    auto groupOfName = [&](const std::string& name) {
        auto it = groupByName.find(name);
        return it == groupByName.end() ? -1 : it->second;
    };

    Run run;
    auto draw = [&](std::size_t m) {
        ++run.randCalls;
        return static_cast<int>(static_cast<unsigned>(std::rand()) % static_cast<unsigned>(m));
    };
    auto admissible = [&](const Tree& t) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::vector<int> members;
            for (std::size_t i = 0; i < t.nodes.size(); ++i)
                if (t.isLeaf(static_cast<int>(i)) && groupOfName(t.nodes[i].name) == static_cast<int>(g))
                    members.push_back(static_cast<int>(i));
            if (members.size() < 2) continue;
            int top = members[0];
            for (int m : members) {
                std::set<int> up;
                for (int x = top; x >= 0; x = t.nodes[x].parent) up.insert(x);
                while (up.count(m) == 0) m = t.nodes[m].parent;
                top = m;
            }
            if (t.leafNames(top).size() != members.size()) return false;
        }
        return true;
    };
    std::uint32_t best = 0;
    // Offers every position of `name` in tree; take(true, t) starts a new
    // list of the cheapest, take(false, t) appends a tie.
    auto offer = [&](const Tree& tree, const std::string& name, const std::function<void(bool, int)>& take) {
        for (int t : tree.preorder(tree.root)) {
            Tree trial = tree;
            trial.insertAbove(t, name);
            if (!admissible(trial)) continue;
            const std::uint32_t c = reconcileAll(trial, genes).total();
            if (c < best) {
                best = c;
                take(true, t);
            } else if (c == best) {
                take(false, t);
            }
        }
    };
    auto pair = [&](int i, int j) {
        Tree t;
        t.root = t.join(t.addLeaf(names[i]), t.addLeaf(names[j]));
        return t;
    };
    auto remove = [&](int s) {
        names[s] = names.back();
        names.pop_back();
    };

    const int n = static_cast<int>(names.size());
    best = UINT32_MAX;
    std::vector<std::array<int, 3>> triples;
    auto scoreTriple = [&](int i, int j, int k) {
        offer(pair(i, j), names[k], [&](bool fresh, int) {
            if (fresh) triples.clear();
            triples.push_back({i, j, k});
        });
    };
    if (fast) {
        const int a = std::rand() % (n - 2);
        const int b = a + 1 + std::rand() % (n - a - 2);
        const int c = b + 1 + std::rand() % (n - b - 1);
        run.randCalls += 3;
        scoreTriple(a, b, c);
    } else {
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                for (int k = j + 1; k < n; ++k) scoreTriple(i, j, k);
    }
    run.triples = triples;

    const std::array<int, 3> chosen = triples[draw(triples.size())];
    Tree tree = pair(chosen[0], chosen[1]);
    best = UINT32_MAX;
    std::vector<std::pair<int, int>> moves;
    offer(tree, names[chosen[2]], [&](bool fresh, int t) {
        if (fresh) moves.clear();
        moves.emplace_back(chosen[2], t);
    });
    tree.insertAbove(moves[draw(moves.size())].second, names[chosen[2]]);
    remove(chosen[2]);
    remove(chosen[1]);
    remove(chosen[0]);

    while (!names.empty()) {
        best = UINT32_MAX;
        moves.clear();
        std::vector<int> tried;
        if (fast)
            tried.push_back(draw(names.size()));
        else
            for (int i = 0; i < static_cast<int>(names.size()); ++i) tried.push_back(i);
        for (int s : tried)
            offer(tree, names[s], [&](bool fresh, int t) {
                if (fresh) moves.clear();
                moves.emplace_back(s, t);
            });
        const auto [s, t] = moves[draw(moves.size())];
        tree.insertAbove(t, names[s]);
        remove(s);
        if (names.empty()) {
            run.scored = true;
            run.finalScore = best;
        }
    }
    run.line = tree.newick(tree.root, groupOfName);
    return run;
}

// ---- random inputs --------------------------------------------------------

// Newick text of a random binary tree over the given leaf labels.
inline std::string randomTreeText(std::vector<std::string> labels, std::mt19937& rng) {
    if (labels.size() == 1) return "(" + labels[0] + ")";
    while (labels.size() > 1) {
        std::uniform_int_distribution<std::size_t> pick(0, labels.size() - 1);
        const std::size_t a = pick(rng);
        std::string left = labels[a];
        labels.erase(labels.begin() + static_cast<long>(a));
        std::uniform_int_distribution<std::size_t> pick2(0, labels.size() - 1);
        const std::size_t b = pick2(rng);
        labels[b] = "(" + left + "," + labels[b] + ")";
    }
    return labels[0];
}

// count gene trees of 1..maxLeaves leaves drawn with repetition from pool.
inline std::string randomGeneTrees(const std::vector<std::string>& pool, int count, int maxLeaves, std::mt19937& rng) {
    std::string text;
    std::uniform_int_distribution<int> size(1, maxLeaves);
    std::uniform_int_distribution<std::size_t> species(0, pool.size() - 1);
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> labels;
        for (int k = size(rng); k > 0; --k) labels.push_back(pool[species(rng)]);
        text += randomTreeText(labels, rng) + ";\n";
    }
    return text;
}

// ---- production-side helpers ----------------------------------------------

// An engine that records every position offered.
class RecordingLeafAdd : public buildtree::HeuristicLeafAdd {
public:
    struct Offer {
        buildtree::LEAFADD::SpeciesNode* target;
        std::uint32_t score;
        std::uint32_t lossScore;
    };
    std::vector<Offer> offered;
    void scoreComputed(buildtree::LEAFADD::SpeciesNode& t, std::uint32_t duplications, std::uint32_t losses) override {
        offered.push_back({&t, duplications, losses});
    }
    void run(std::ostream&, ReRoot) override {}

    // Reads the partial species tree into the (empty) species tree of the set.
    void setSpeciesTree(const std::string& text) {
        TextInput in(text);
        speciesTree->readTree(in.input);
        speciesTree->input = nullptr;
    }
    std::string text(buildtree::LEAFADD::SpeciesNode* n) {
        std::ostringstream out;
        speciesTree->subtree2newickDFS(out, n);
        return out.str();
    }
};

// Collects what is written to std::cout while it lives.
class CoutCapture {
public:
    CoutCapture() : old(std::cout.rdbuf(buffer.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;
    std::string text() const { return buffer.str(); }

private:
    std::ostringstream buffer;
    std::streambuf* old;
};

// ---- random inputs -------------------------------------------------------------

// Species i is named "s" followed by i.
inline std::string speciesName(int i) {
    std::ostringstream out;
    out << 's' << i;
    return out.str();
}

// Gene trees over n species s0.., each over a random subset (often small, so
// that species are missing from many trees), with repeated species; a few
// large trees make the range-minimum queries span several blocks, and a few
// caterpillars are deeper than 255.
inline std::string randomGenes(int n, int trees, std::mt19937& rng) {
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) all.push_back(speciesName(i));
    std::string text;
    // Every species occurs somewhere.
    std::vector<std::string> shuffled = all;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    text += randomTreeText(shuffled, rng) + ";\n";
    for (int t = 0; t < trees; ++t) {
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        const int kind = static_cast<int>(rng() % 20);
        if (kind == 17) {
            // A caterpillar deeper than 255 (LCA depths beyond one byte).
            std::string deep = shuffled[0];
            for (int k = 0; k < 300; ++k) deep = "(" + deep + "," + shuffled[rng() % static_cast<unsigned>(n)] + ")";
            text += deep + ";\n";
            continue;
        }
        const int subset = kind < 12 ? 1 + static_cast<int>(rng() % std::min(n, 4)) : 1 + static_cast<int>(rng() % n);
        const int leaves =
            kind >= 18 ? 60 + static_cast<int>(rng() % 120) : 1 + static_cast<int>(rng() % (3 * subset + 2));
        std::vector<std::string> labels;
        for (int k = 0; k < leaves; ++k) labels.push_back(shuffled[rng() % static_cast<unsigned>(subset)]);
        text += randomTreeText(labels, rng) + ";\n";
    }
    return text;
}

// ---- whole generator runs --------------------------------------------------------

// What one generator run shows: its starting-triple candidates and best
// score, the tree line, the progress text and the next rand() value.
struct RunTrace {
    std::vector<std::array<int, 3>> triples;
    std::uint32_t tripletBest = 0;
    std::string line;
    std::string progress;
    int nextRand = 0;
};

// One run of a generator made with the scorers given, from one seed, with
// the constraint groups, after configure(generator) (say, choosing threads).
template <class Generator, class Configure>
RunTrace traceRun(const std::string& genes, const std::vector<std::vector<std::string>>& groups, unsigned seed,
                  Configure configure, const buildtree::LeafAddingOptions& scorers = {}) {
    RunTrace r;
    Generator gen(scorers);
    configure(gen);
    quiet = true;
    std::srand(seed);
    readSet(gen, genes);
    gen.constraints = groups;
    CoutCapture capture;
    gen.prepareSpecies();
    gen.scoreTriples(opt);
    for (auto& t : gen.tripCandidates) r.triples.push_back({t.index1, t.index2, t.index3});
    r.tripletBest = gen.bestScore;
    gen.buildStartingTree(opt);
    while (!gen.speciesNames.empty()) gen.insertOneSpecies(opt);
    std::ostringstream out;
    gen.writeTree(out);
    r.line = out.str();
    r.progress = capture.text();
    r.nextRand = std::rand();
    return r;
}

}  // namespace leafref
