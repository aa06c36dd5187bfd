// The three searches over species trees.
//
// - Every reported tree is a local optimum of the weighted cost computed from
//   scratch (no rSPR neighbour that keeps the constraint clades is cheaper),
//   and the reported cost is that tree's cost.
// - The control flow of each search is replayed from the positions the engine
//   actually offered: a traced subclass records every cycle (the tree being
//   scanned and the offered moves with their costs), and a replay applies the
//   moves the search should choose to a second copy of the input, so every
//   scanned tree, the operation count and the result are checked.
// - The queue of the queue search, constraint clades, interrupts and
//   degenerate inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "gtpspr/Interrupt.h"
#include "gtpspr/Search.h"
#include "support/RecordingSearch.h"
#include "support/ScratchCost.h"
#include "support/TestUtil.h"

namespace {

using gtpspr::SpeciesNode;
using gtpspr::SpeciesTree;

// ---- a plain rooted binary tree with its own rSPR neighbourhood --------------

struct Shape {
    struct Node {
        std::string name;
        int parent = -1;
        int child[2] = {-1, -1};
    };
    std::vector<Node> nodes;
    int root = -1;

    // Newick with names of letters, digits and "_"; comments are skipped.
    static Shape parse(const std::string& text) {
        Shape t;
        std::size_t i = 0;
        auto skip = [&] {
            while (i < text.size() && (text[i] == ' ' || text[i] == '[')) {
                if (text[i] == '[') i = text.find(']', i);
                ++i;
            }
        };
        auto node = [&](auto& self, int parent) -> int {
            skip();
            const int x = static_cast<int>(t.nodes.size());
            t.nodes.push_back(Node{});
            t.nodes[x].parent = parent;
            if (text[i] == '(') {
                ++i;
                for (int k = 0; k < 2; ++k) {
                    const int c = self(self, x);
                    t.nodes[x].child[k] = c;
                    skip();
                    ++i;  // "," after the first child, ")" after the second
                }
            } else {
                while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
                    t.nodes[x].name += text[i++];
            }
            skip();
            return x;
        };
        t.root = node(node, -1);
        return t;
    }

    bool isLeaf(int x) const { return nodes[x].child[0] == -1; }

    void write(int x, std::string& out) const {
        if (isLeaf(x)) {
            out += nodes[x].name;
            return;
        }
        out += '(';
        write(nodes[x].child[0], out);
        out += ',';
        write(nodes[x].child[1], out);
        out += ')';
    }
    std::string newick() const {
        std::string out;
        write(root, out);
        return out;
    }

    void collect(int x, std::vector<int>& out) const {
        out.push_back(x);
        if (!isLeaf(x)) {
            collect(nodes[x].child[0], out);
            collect(nodes[x].child[1], out);
        }
    }
    std::set<std::string> leavesBelow(int x) const {
        std::vector<int> below;
        collect(x, below);
        std::set<std::string> out;
        for (int y : below)
            if (isLeaf(y)) out.insert(nodes[y].name);
        return out;
    }
    bool hasClade(const std::set<std::string>& leaves) const {
        for (int x = 0; x < static_cast<int>(nodes.size()); ++x)
            if (leavesBelow(x) == leaves) return true;
        return false;
    }

    void replaceChild(int parent, int from, int to) {
        if (parent == -1)
            root = to;
        else
            nodes[parent].child[nodes[parent].child[0] == from ? 0 : 1] = to;
    }

    // The part of the tree seen from y when coming from its neighbour
    // `from`, as a subtree hanging from that edge (the degree-two root is
    // passed through).
    std::string side(int y, int from) const {
        const Node& n = nodes[y];
        if (y == root) return side(n.child[0] == from ? n.child[1] : n.child[0], y);
        std::vector<int> next;
        for (int c : n.child)
            if (c != -1 && c != from) next.push_back(c);
        if (n.parent != -1 && n.parent != from) next.push_back(n.parent);
        if (next.empty()) return n.name;
        return "(" + side(next[0], y) + "," + side(next[1], y) + ")";
    }

    // The splits of the unrooted tree, each as the side without the first
    // leaf name.
    std::set<std::set<std::string>> splits() const {
        const std::set<std::string> all = leavesBelow(root);
        std::set<std::set<std::string>> out;
        for (int x = 0; x < static_cast<int>(nodes.size()); ++x) {
            if (x == root) continue;
            std::set<std::string> below = leavesBelow(x);
            if (below.count(*all.begin()) != 0) {
                std::set<std::string> other;
                for (const std::string& l : all)
                    if (below.count(l) == 0) other.insert(l);
                below = other;
            }
            out.insert(below);
        }
        return out;
    }

    // The tree rooted on every edge of its unrooted form (the tree itself
    // among them, written once per root child).
    std::vector<std::string> rootings() const {
        std::vector<std::string> out;
        for (int x = 0; x < static_cast<int>(nodes.size()); ++x)
            if (x != root) out.push_back("(" + side(x, nodes[x].parent) + "," + side(nodes[x].parent, x) + ")");
        return out;
    }

    // Every tree one rooted SPR move away (the tree itself included): prune
    // the subtree of any non-root v with its parent p, regraft p on the edge
    // above any node of the rest, or above the rest's root.
    std::vector<std::string> neighbours() const {
        std::vector<std::string> out;
        for (int v = 0; v < static_cast<int>(nodes.size()); ++v) {
            if (v == root) continue;
            Shape rest = *this;
            const int p = nodes[v].parent;
            const int k = nodes[p].child[0] == v ? 1 : 0;
            const int s = nodes[p].child[k];
            const int g = nodes[p].parent;
            rest.nodes[s].parent = g;
            rest.replaceChild(g, p, s);
            std::vector<int> positions;
            rest.collect(rest.root, positions);
            for (int x : positions) {
                Shape t = rest;
                const int q = t.nodes[x].parent;
                t.replaceChild(q, x, p);
                t.nodes[p].parent = q;
                t.nodes[p].child[k] = x;
                t.nodes[x].parent = p;
                out.push_back(t.newick());
            }
        }
        return out;
    }
};

// ---- random small inputs ------------------------------------------------------

struct TestInput {
    std::string species;                        // Newick with constraint markers, without ";"
    std::vector<std::set<std::string>> clades;  // leaf sets of the marked nodes
    std::vector<WeightedGeneTree> genes;
    std::string text() const { return species + ";\n" + geneTreeText(genes); }
};

// A random binary tree over the labels; with `marked`, nodes (the root
// excepted) are marked as constraint clades with probability markRate.
std::string randomTree(const std::vector<std::string>& labels, std::mt19937& rng, double markRate = 0,
                       std::vector<std::set<std::string>>* marked = nullptr) {
    struct Part {
        std::string text;
        std::set<std::string> leaves;
    };
    std::bernoulli_distribution mark(markRate);
    std::vector<Part> pool;
    for (const std::string& l : labels) {
        pool.push_back({l, {l}});
        if (marked != nullptr && labels.size() > 1 && std::bernoulli_distribution(markRate / 3)(rng)) {
            pool.back().text += "[&CONSTRAINT]";
            marked->push_back(pool.back().leaves);
        }
    }
    while (pool.size() > 1) {
        Part joined{"(", {}};
        for (int k = 0; k < 2; ++k) {
            const std::size_t i = std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng);
            joined.text += (k == 0 ? "" : ",") + pool[i].text;
            joined.leaves.insert(pool[i].leaves.begin(), pool[i].leaves.end());
            pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(i));
        }
        joined.text += ")";
        if (marked != nullptr && !pool.empty() && mark(rng)) {
            joined.text += "[&CONSTRAINT]";
            marked->push_back(joined.leaves);
        }
        pool.push_back(joined);
    }
    return pool.front().text;
}

struct InputKind {
    bool unrootedAndWeights = true;
    bool constraints = false;
};

// 2 to 5 gene trees of 2 to 7 leaves over up to 7 species; the species tree
// is a random tree over the species of the gene trees (sometimes with one
// more, when there are no constraints).
TestInput randomInput(unsigned seed, InputKind kind) {
    std::mt19937 rng(seed);
    const std::vector<std::string> allNames = {"A", "B", "C", "D", "E", "F", "G"};
    for (;;) {
        const int poolSize = std::uniform_int_distribution<int>(3, 7)(rng);
        TestInput in;
        std::set<std::string> used;
        const int geneCount = std::uniform_int_distribution<int>(2, 5)(rng);
        for (int i = 0; i < geneCount; ++i) {
            const int leaves = std::uniform_int_distribution<int>(2, 7)(rng);
            std::vector<std::string> labels;
            for (int l = 0; l < leaves; ++l) {
                labels.push_back(allNames[std::uniform_int_distribution<int>(0, poolSize - 1)(rng)]);
                used.insert(labels.back());
            }
            WeightedGeneTree g{randomTree(labels, rng)};
            if (kind.unrootedAndWeights) {
                g.rooted = leaves < 3 || std::bernoulli_distribution(0.7)(rng);
                const double weights[] = {1, 1, 0.5, 2, 3};
                g.weight = weights[std::uniform_int_distribution<int>(0, 4)(rng)];
            }
            in.genes.push_back(g);
        }
        if (used.size() < 3) continue;
        std::vector<std::string> species(used.begin(), used.end());
        // Now and then a species no gene tree has; the search drops it.
        if (!kind.constraints && std::bernoulli_distribution(0.2)(rng)) species.push_back("X");
        in.species = randomTree(species, rng, kind.constraints ? 0.3 : 0, &in.clades);
        return in;
    }
}

// ---- running a search -----------------------------------------------------------

enum class Kind { simple = 1, advanced = 2, bio = 3 };

std::unique_ptr<gtpspr::Search> makeSearch(Kind kind, int queueSize = 500, int trees = -1) {
    switch (kind) {
        case Kind::simple:
            return std::make_unique<gtpspr::SimpleHeuristicRandom>();
        case Kind::advanced:
            return std::make_unique<gtpspr::AdvancedHeuristic>();
        case Kind::bio:
            break;
    }
    return std::make_unique<gtpspr::BioHeuristic>(queueSize, trees);
}

// Reads the text, runs the search and returns its trees (without ";").
std::vector<std::string> runSearch(gtpspr::Search& search, const std::string& text, ReRoot reroot) {
    quiet = true;
    interruptFlag = 0;
    readSet(search, text);
    std::ostringstream out;
    search.run(out, reroot);
    std::vector<std::string> trees;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.empty() || line.back() != ';') << "not a tree line: " << line;
        if (!line.empty() && line.back() == ';') line.pop_back();
        trees.push_back(line);
    }
    return trees;
}

const char* kindName(Kind k) { return k == Kind::simple ? "simple" : k == Kind::advanced ? "advanced" : "bio"; }

// ---- local optimality ----------------------------------------------------------

struct OptimumCase {
    Kind kind;
    ReRoot reroot;
    bool rootSearch = false;
    const char* dupCost = "1";  // the cost model
    const char* lossCost = "1";
};

// True when every marked clade is a clade of the tree.
bool keepsClades(const std::string& tree, const std::vector<std::set<std::string>>& clades) {
    const Shape shape = Shape::parse(tree);
    return std::all_of(clades.begin(), clades.end(), [&](const auto& clade) { return shape.hasClade(clade); });
}

// The first rooting of the tree that keeps the marked clades and costs less
// than `cost` from scratch, or "".
std::string cheaperRooting(const std::string& tree, const std::vector<WeightedGeneTree>& genes,
                           const std::vector<std::set<std::string>>& clades, double cost,
                           const core::CostModel& model = {}) {
    for (const std::string& rooting : Shape::parse(tree).rootings())
        if (keepsClades(rooting, clades) && scratchCost(rooting, genes, model) < cost) return rooting;
    return "";
}

class LocalOptimum : public ::testing::TestWithParam<OptimumCase> {};

// No neighbour of tree that keeps the marked clades costs less than score.
// costs caches the neighbours' costs across the trees of one plateau.
void expectNoCheaperNeighbour(const std::string& tree, const TestInput& in, double score,
                              std::map<std::string, double>& costs, const core::CostModel& model = {}) {
    const Shape shape = Shape::parse(tree);
    for (const std::string& neighbour : shape.neighbours()) {
        const Shape n = Shape::parse(neighbour);
        if (!std::all_of(in.clades.begin(), in.clades.end(), [&](const auto& cl) { return n.hasClade(cl); }))
            continue;
        auto known = costs.find(neighbour);
        if (known == costs.end()) known = costs.emplace(neighbour, scratchCost(neighbour, in.genes, model)).first;
        const double cost = known->second;
        if (cost < score) {
            ADD_FAILURE() << "cheaper neighbour " << neighbour << ": " << cost << " < " << score;
            return;
        }
    }
}

// Unrooted, weighted gene trees and constraint clades on random inputs: each
// reported tree (the queue search reports its whole queue, of at most 50) costs
// exactly the reported score, keeps every marked clade, and no neighbour that
// keeps the marked clades is cheaper; under a cost model, all of it in the
// model's terms.
TEST_P(LocalOptimum, NoCheaperNeighbourAndScoreIsTheTreesCost) {
    const OptimumCase c = GetParam();
    const core::CostModel model = core::CostModel::parse(c.dupCost, c.lossCost);
    for (unsigned seed = 1; seed <= 40; ++seed) {
        const TestInput in = randomInput(seed * 7919 + static_cast<unsigned>(c.kind), {true, seed % 2 == 0});
        SCOPED_TRACE(in.text());
        std::srand(seed);
        auto search = makeSearch(c.kind, 50);
        search->rootSearch = c.rootSearch;
        search->setCostModel(model);
        const std::vector<std::string> trees = runSearch(*search, in.text(), c.reroot);
        ASSERT_FALSE(trees.empty());
        const double score = search->getCurrentScore();
        // The hill climbs leave every unrooted gene tree at a cheapest rooting
        // of the tree they write.
        if (c.kind != Kind::bio) {
            for (gtpspr::GeneTreeUnrooted* g : search->unrootedGeneTrees) {
                const std::string asLeft = newickOf(*g);
                EXPECT_EQ(scratchCost(trees[0], {{asLeft, true, 1}}, model),
                          scratchCost(trees[0], {{asLeft, false, 1}}, model))
                    << "not at a cheapest rooting: " << asLeft;
            }
        }
        std::map<std::string, double> costs;  // neighbourhoods of plateau trees overlap
        for (std::size_t t = 0; t < trees.size(); ++t) {
            const std::string& tree = trees[t];
            SCOPED_TRACE("reported " + tree);
            EXPECT_EQ(scratchCost(tree, in.genes, model), score);
            EXPECT_EQ(tree.find('X'), std::string::npos) << "a species without genes is kept";
            const Shape shape = Shape::parse(tree);
            for (const auto& clade : in.clades) EXPECT_TRUE(shape.hasClade(clade)) << "constraint clade broken";
            // A plateau may hold hundreds of trees; the first few are examined.
            if (t >= 4) continue;
            expectNoCheaperNeighbour(tree, in, score, costs, model);
            // The hill climbs report the tree their root pass saw last (the
            // queue search's pass sees the last tree of each queue).
            if (c.rootSearch && c.kind != Kind::bio) {
                EXPECT_EQ(cheaperRooting(tree, in.genes, in.clades, score, model), "") << "a cheaper rooting is left";
            }
        }
    }
}

// Weights so large that every cost lies far above 2^32: each search still
// moves and ends at a local optimum of the weighted cost.  With one tree of
// weight 6e8 among small weights every cost is an integer that a double holds
// exactly.  With every weight 1e300 the costs are exact only up to rounding,
// so they are compared relatively.
TEST(LargeWeights, SearchesReachALocalOptimum) {
    for (Kind kind : {Kind::simple, Kind::advanced, Kind::bio}) {
        for (double weight : {6e8, 1e300}) {
            for (unsigned seed = 1; seed <= 8; ++seed) {
                TestInput in = randomInput(seed * 31 + static_cast<unsigned>(kind), {true, false});
                const bool all = weight > 1e100;
                for (std::size_t i = 0; i < in.genes.size(); ++i)
                    if (all || i == 0) in.genes[i].weight = weight;
                SCOPED_TRACE(in.text());
                std::srand(seed);
                auto search = makeSearch(kind, 50);
                const std::vector<std::string> trees = runSearch(*search, in.text(), opt);
                ASSERT_FALSE(trees.empty());
                const double score = search->getCurrentScore();
                ASSERT_TRUE(std::isfinite(score));
                const double slack = all ? score * 1e-12 : 0;
                EXPECT_NEAR(scratchCost(trees[0], in.genes), score, slack);
                std::map<std::string, double> costs;
                expectNoCheaperNeighbour(trees[0], in, score - slack, costs);
            }
        }
    }
}

TEST(LargeWeights, TotalOverflowingToInfinityIsAnError) {
    const std::string text = "((a,b),(c,d));\n[&WEIGHT=1e308]((a,c),(b,d));\n[&WEIGHT=1e308]((a,d),(b,c));\n";
    for (Kind kind : {Kind::simple, Kind::advanced, Kind::bio}) {
        SCOPED_TRACE(kindName(kind));
        auto search = makeSearch(kind, 50);
        try {
            runSearch(*search, text, opt);
            ADD_FAILURE() << "no error";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(),
                         "the total cost of the gene trees is too large for a double: the gene tree weights are too large");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, LocalOptimum,
                         ::testing::Values(OptimumCase{Kind::simple, opt}, OptimumCase{Kind::simple, all},
                                           OptimumCase{Kind::advanced, opt}, OptimumCase{Kind::advanced, all},
                                           OptimumCase{Kind::bio, opt}, OptimumCase{Kind::bio, all},
                                           OptimumCase{Kind::simple, opt, true}, OptimumCase{Kind::simple, all, true},
                                           OptimumCase{Kind::advanced, opt, true},
                                           OptimumCase{Kind::advanced, all, true}, OptimumCase{Kind::bio, opt, true},
                                           OptimumCase{Kind::bio, all, true},
                                           OptimumCase{Kind::simple, opt, false, "1", "0"},
                                           OptimumCase{Kind::simple, all, true, "1", "0.3"},
                                           OptimumCase{Kind::advanced, all, false, "2", "1"},
                                           OptimumCase{Kind::bio, opt, true, "1", "0"},
                                           OptimumCase{Kind::bio, all, false, "0.5", "0.25"}),
                         [](const auto& info) {
                             const core::CostModel m = core::CostModel::parse(info.param.dupCost, info.param.lossCost);
                             return std::string(kindName(info.param.kind)) +
                                    (info.param.reroot == all ? "_RerootAll" : "_RerootOpt") +
                                    (info.param.rootSearch ? "_RootSearch" : "") +
                                    (m.isDefault() ? "" : "_Units" + std::to_string(m.dupUnits) + "_" +
                                                              std::to_string(m.lossUnits));
                         });

// ---- the root pass ------------------------------------------------------------------

// A plain local optimum whose cheapest rooting is two root moves away: each
// one-edge move costs more (and one-edge moves are rSPR moves, so the plain
// search cannot take them), the rooting two edges away costs 11 against 14.
// The unrooted gene trees are written at their cheapest rootings for the
// starting tree, so every search starts at the optimum.
const std::string rootPassSpecies = "(A,(C,(B,(D,E))))";
const std::vector<WeightedGeneTree> rootPassGenes = {
    {"((D,C),B)"}, {"((C,(((D,E),B),C)),A)", false}, {"((D,((E,B),(B,C))),A)", false}};

TEST(RootPass, FindsTheCheapestRootingTwoMovesAway) {
    const std::string text = rootPassSpecies + ";\n" + geneTreeText(rootPassGenes);
    const Shape start = Shape::parse(rootPassSpecies);
    ASSERT_EQ(scratchCost(rootPassSpecies, rootPassGenes), 14);
    ASSERT_EQ(scratchCost("(B,((A,C),(D,E)))", rootPassGenes), 11);
    for (const std::string& n : start.neighbours())
        ASSERT_GE(scratchCost(n, rootPassGenes), 14) << "not a local optimum: " << n;
    for (Kind kind : {Kind::simple, Kind::advanced, Kind::bio})
        for (ReRoot reroot : {opt, all}) {
            SCOPED_TRACE(std::string(kindName(kind)) + (reroot == all ? " all" : " opt"));
            std::srand(3);
            auto plain = makeSearch(kind);
            runSearch(*plain, text, reroot);
            EXPECT_EQ(plain->getCurrentScore(), 14);

            auto search = makeSearch(kind);
            search->rootSearch = true;
            const std::vector<std::string> trees = runSearch(*search, text, reroot);
            ASSERT_FALSE(trees.empty());
            EXPECT_EQ(search->getCurrentScore(), 11);
            for (const std::string& tree : trees) {
                EXPECT_EQ(scratchCost(tree, rootPassGenes), 11) << tree;
                EXPECT_EQ(cheaperRooting(tree, rootPassGenes, {}, 11), "") << tree;
                for (const std::string& n : Shape::parse(tree).neighbours())
                    EXPECT_GE(scratchCost(n, rootPassGenes), 11) << "cheaper neighbour of " << tree << ": " << n;
            }
        }
}

// The rootings offered keep every marked clade: with (B,(D,E)) marked the
// rooting above B is not taken, nor any other inside the clade.
TEST(RootPass, KeepsTheMarkedClades) {
    const std::string species = "(A,(C,(B,(D,E))[&CONSTRAINT]))";
    const std::vector<std::set<std::string>> clades = {{"B", "D", "E"}};
    const std::string text = species + ";\n" + geneTreeText(rootPassGenes);
    for (Kind kind : {Kind::simple, Kind::advanced, Kind::bio}) {
        SCOPED_TRACE(kindName(kind));
        auto search = makeSearch(kind);
        search->rootSearch = true;
        const std::vector<std::string> trees = runSearch(*search, text, opt);
        ASSERT_FALSE(trees.empty());
        for (const std::string& tree : trees) {
            EXPECT_TRUE(keepsClades(tree, clades)) << tree;
            if (kind != Kind::bio) {
                EXPECT_EQ(cheaperRooting(tree, rootPassGenes, clades, search->getCurrentScore()), "") << tree;
            }
        }
    }
}

// Re-rooting above every node: x's clade hangs from the root, the unrooted
// tree is the same, and the number of moves is x's distance from the root
// minus one; the admissible rootings are one per edge of the unrooted tree,
// those inside marked clades left out.
TEST(RootPass, RerootAboveEveryNode) {
    struct Case {
        std::string species;
        std::size_t admissible;
    };
    for (const Case& c : {Case{"((a,b),((c,d),e))", 7}, Case{"((a,b)[&CONSTRAINT],((c,d)[&CONSTRAINT],e))", 3},
                          Case{"(((a,b),(c,d))[&CONSTRAINT])", 5}}) {
        SCOPED_TRACE(c.species);
        gtpspr::SimpleHeuristicRandom set;
        quiet = true;
        readSet(set, c.species + ";\n(a,b);\n");
        SpeciesTree& tree = *set.speciesTree;
        EXPECT_EQ(gtpspr::admissibleRootings(tree).size(), c.admissible);
        const std::size_t n = tree.nodes.size();
        gtpspr::ConstructionPlan start;
        start.capture(tree);
        const auto cladeOf = [&](SpeciesNode* x) {
            std::ostringstream out;
            tree.subtree2newickDFS(out, x);
            return out.str();
        };
        const auto splits = Shape::parse(newickOf(tree)).splits();
        for (std::size_t i = 0; i < n; ++i) {
            SpeciesNode* x = tree.nodes[i];
            if (x == tree.root) continue;
            unsigned depth = 0;
            for (SpeciesNode* y = x; y != tree.root; y = y->parent()) ++depth;
            const std::string clade = cladeOf(x);
            EXPECT_EQ(gtpspr::rerootAbove(tree, x), depth - 1);
            EXPECT_EQ(x->parent(), tree.root);
            EXPECT_EQ(cladeOf(x), clade);
            EXPECT_EQ(Shape::parse(newickOf(tree)).splits(), splits);
            start.restore(tree);
        }
    }
}

// ---- tracing the cycles of a search ---------------------------------------------

struct Offer {
    int pruned;
    int target;
    double cost;
};

// The links of every node of the node list: parent, child 0, child 1 (as
// node-list indices, -1 for none).
using Links = std::vector<int>;

Links linksOf(SpeciesTree& tree, const std::unordered_map<const SpeciesNode*, int>& index) {
    auto at = [&](const SpeciesNode* x) { return x == nullptr ? -1 : index.at(x); };
    Links links;
    for (SpeciesNode* x : tree.nodes) {
        links.push_back(at(x->parent()));
        links.push_back(at(x->child(0)));
        links.push_back(at(x->child(1)));
    }
    return links;
}

std::unordered_map<const SpeciesNode*, int> indexOf(SpeciesTree& tree) {
    std::unordered_map<const SpeciesNode*, int> index;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) index[tree.nodes[i]] = static_cast<int>(i);
    return index;
}

struct Cycle {
    int pruned;           // the first pruned node
    Links links;          // the tree at the first offer of the cycle (the scan does not move v)
    unsigned operations;  // the search's operation count then
    std::vector<Offer> offers;
};

// A search that records every offered position, cycle by cycle (a cycle
// starts when the pruned node index goes down or a move comes again),
// optionally raising the user interrupt at the first offer.
template <class Base>
class Traced : public Base {
public:
    using Base::Base;
    std::vector<Cycle> cycles;
    bool interruptAtFirstOffer = false;

    void scoreComputed(SpeciesNode& target, double duplications, double losses) override {
        if (index.empty()) index = indexOf(*this->speciesTree);
        const std::pair<int, int> move{this->pruneIndex, index.at(&target)};
        if (cycles.empty() || this->pruneIndex < lastPruned || !offered.insert(move).second) {
            cycles.push_back({this->pruneIndex, linksOf(*this->speciesTree, index), operationCount(), {}});
            offered = {move};
        }
        lastPruned = this->pruneIndex;
        cycles.back().offers.push_back({move.first, move.second, duplications + losses});
        if (interruptAtFirstOffer) interruptFlag = 1;
        Base::scoreComputed(target, duplications, losses);
    }

private:
    std::unordered_map<const SpeciesNode*, int> index;
    int lastPruned = 0;
    std::set<std::pair<int, int>> offered;  // in the current cycle

    unsigned operationCount() {
        if constexpr (requires(Base& b) { b.operations; })
            return this->operations;
        else
            return 0;
    }
};

// A second copy of the input whose species tree follows the moves a search
// should make.
struct Replay {
    RecordingSearch copy;
    std::unordered_map<const SpeciesNode*, int> index;

    explicit Replay(const std::string& text) {
        quiet = true;
        readSet(copy, text);
        copy.createLeafMapping();
        index = indexOf(*copy.speciesTree);
    }
    SpeciesTree& tree() { return *copy.speciesTree; }
    SpeciesNode* node(int i) { return tree().nodes[i]; }
    void move(int pruned, int target) { tree().moveSubtree(node(pruned), node(target)); }
    int siblingOf(int v) { return index.at(node(v)->getSibling()); }
    std::string newick() { return newickOf(tree()); }
    Links links() { return linksOf(tree(), index); }
    void restore(const Links& links) {
        auto at = [&](int i) { return i == -1 ? nullptr : node(i); };
        for (std::size_t i = 0; i < tree().nodes.size(); ++i) {
            SpeciesNode* x = tree().nodes[i];
            x->parent() = at(links[3 * i]);
            x->child(0) = at(links[3 * i + 1]);
            x->child(1) = at(links[3 * i + 2]);
            if (x->parent() == nullptr) tree().root = x;
        }
    }
};

double minimumCost(const Cycle& c) {
    double m = gtpspr::Search::initialScore;
    for (const Offer& o : c.offers) m = std::min(m, o.cost);
    return m;
}

std::vector<Offer> offersAt(const Cycle& c, double cost) {
    std::vector<Offer> out;
    for (const Offer& o : c.offers)
        if (o.cost == cost) out.push_back(o);
    return out;
}

// The offers that give back the scanned tree (regrafting above the former
// sibling) cost what that tree costs with the current rootings; when those
// are the cheapest ones (or the cycle roots per position) that is the cost
// from scratch.
void expectCurrentTreeAtBestRooting(const Cycle& cycle, Replay& replay, const TestInput& in, std::size_t k) {
    const double cost = scratchCost(replay.newick(), in.genes);
    int seen = 0;
    for (const Offer& o : cycle.offers) {
        if (o.target != replay.siblingOf(o.pruned)) continue;
        ++seen;
        EXPECT_EQ(o.cost, cost) << "cycle " << k << ": the current tree is not scored at its best rootings";
    }
    EXPECT_GT(seen, 0) << "cycle " << k;
}

// Whether a per-position cycle can score differently from the cycle before
// it: some gene tree is unrooted (the random inputs give those three leaves
// or more).  Without one the searches skip that cycle.
bool hasUnrooted(const TestInput& in) {
    return std::any_of(in.genes.begin(), in.genes.end(), [](const WeightedGeneTree& g) { return !g.rooted; });
}

// Inputs for the replays: random, with and without unrooted trees and
// constraints.
std::vector<TestInput> replayInputs() {
    std::vector<TestInput> inputs;
    for (unsigned seed = 1; seed <= 60; ++seed) inputs.push_back(randomInput(seed, {seed % 3 != 0, seed % 4 == 0}));
    return inputs;
}

class SearchReplay : public ::testing::TestWithParam<ReRoot> {};

// Hill climbing: an improving cycle collects every move of its lowest cost and
// one is drawn with rand() modulo their number; a cycle without improvement
// collects nothing, and with opt is followed by one more cycle with rerooting
// per position before the search stops (when some gene tree is unrooted).
TEST_P(SearchReplay, HillClimbingDrawsAmongTheCheapestMoves) {
    const ReRoot reroot = GetParam();
    int ties = 0;
    for (const TestInput& in : replayInputs()) {
        SCOPED_TRACE(in.text());
        Traced<gtpspr::SimpleHeuristicRandom> search;
        Replay replay(in.text());
        const unsigned seed = static_cast<unsigned>(in.text().size());
        std::srand(seed);
        const std::vector<std::string> trees = runSearch(search, in.text(), reroot);

        std::srand(seed);
        double score = gtpspr::Search::initialScore;
        bool perPosition = reroot == all;
        std::vector<Offer> candidates;
        unsigned operations = 0;
        bool stopped = false;
        for (std::size_t k = 0; k < search.cycles.size() && !stopped; ++k) {
            const Cycle& cycle = search.cycles[k];
            ASSERT_EQ(cycle.links, replay.links()) << "cycle " << k << " scans another tree";
            ASSERT_EQ(cycle.operations, operations) << "cycle " << k;
            // Rerooted after every move and before the per-position cycle.
            if (k > 0 || reroot == all) expectCurrentTreeAtBestRooting(cycle, replay, in, k);
            const double best = minimumCost(cycle);
            if (best < score) {
                candidates = offersAt(cycle, best);
                score = best;
                perPosition = reroot == all;
            } else if (perPosition || !hasUnrooted(in)) {
                stopped = true;
                EXPECT_EQ(k + 1, search.cycles.size()) << "the search goes on after a final cycle";
                continue;
            } else {
                candidates.clear();
                perPosition = true;
            }
            if (!candidates.empty()) {
                ties += candidates.size() > 1;
                ++operations;
                const Offer m = candidates[static_cast<unsigned>(std::rand()) % candidates.size()];
                replay.move(m.pruned, m.target);
            }
        }
        EXPECT_TRUE(stopped) << "the search stopped before its final cycle";
        EXPECT_EQ(search.operations, operations);
        EXPECT_EQ(search.currentScore, score);
        ASSERT_EQ(trees.size(), 1u);
        EXPECT_EQ(trees[0], replay.newick());
    }
    EXPECT_GT(ties, 0) << "no input had equally cheap moves to draw from";
}

// Partial queue search: the cheapest moves of an improving cycle are tried in
// scan order; a move whose tree brings no strict improvement is undone before
// the next one is applied; when the list runs empty the tree stays at the last
// move tried, and with opt one more scan with per-position rerooting follows
// (when some gene tree is unrooted).
TEST_P(SearchReplay, PartialQueueUndoesAndTriesTheNextMove) {
    const ReRoot reroot = GetParam();
    int undoneThenImproved = 0;
    int exhausted = 0;
    for (const TestInput& in : replayInputs()) {
        SCOPED_TRACE(in.text());
        Traced<gtpspr::AdvancedHeuristic> search;
        Replay replay(in.text());
        const std::vector<std::string> trees = runSearch(search, in.text(), reroot);

        double score = gtpspr::Search::initialScore;
        bool perPosition = reroot == all;
        std::deque<Offer> candidates;
        int lastPruned = -1, lastSibling = -1;
        unsigned operations = 0;
        bool stopped = false, undone = false;
        for (std::size_t k = 0; k < search.cycles.size() && !stopped; ++k) {
            const Cycle& cycle = search.cycles[k];
            ASSERT_EQ(cycle.links, replay.links()) << "cycle " << k << " scans another tree";
            ASSERT_EQ(cycle.operations, operations) << "cycle " << k;
            if (perPosition) expectCurrentTreeAtBestRooting(cycle, replay, in, k);
            const double best = minimumCost(cycle);
            const bool improved = best < score;
            if (improved) {
                undoneThenImproved += undone;
                const std::vector<Offer> cheapest = offersAt(cycle, best);
                candidates.assign(cheapest.begin(), cheapest.end());
                score = best;
            }
            undone = false;
            if (!candidates.empty()) {
                if (!improved) {
                    replay.move(lastPruned, lastSibling);
                    undone = true;
                }
                const Offer m = candidates.front();
                candidates.pop_front();
                lastPruned = m.pruned;
                lastSibling = replay.siblingOf(m.pruned);
                ++operations;
                replay.move(m.pruned, m.target);
                perPosition = reroot == all;
            } else if (perPosition || !hasUnrooted(in)) {
                stopped = true;
                exhausted += operations > 1;
                EXPECT_EQ(k + 1, search.cycles.size()) << "the search goes on after a final cycle";
            } else {
                perPosition = true;
            }
        }
        EXPECT_TRUE(stopped) << "the search stopped before its final cycle";
        EXPECT_EQ(search.operations, operations);
        EXPECT_EQ(search.currentScore, score);
        ASSERT_EQ(trees.size(), 1u);
        EXPECT_EQ(trees[0], replay.newick());
    }
    EXPECT_GT(undoneThenImproved, 0) << "no input had a first move that led nowhere and a second that improved";
    EXPECT_GT(exhausted, 0);
}

// Queue search with room for one tree: a deterministic hill climb that takes
// the first cheapest move of each improving cycle; without improvement the
// queued tree is scanned once more with per-position rerooting (opt, some gene
// tree unrooted) or the search stops (all, no unrooted gene tree, or a second
// time); a tree of cost 0 stops at once.
TEST_P(SearchReplay, QueueOfOneIsAHillClimbTakingTheFirstBestMove) {
    const ReRoot reroot = GetParam();
    for (const TestInput& in : replayInputs()) {
        SCOPED_TRACE(in.text());
        Traced<gtpspr::BioHeuristic> search(1, -1);
        Replay replay(in.text());
        std::srand(1);
        const std::vector<std::string> trees = runSearch(search, in.text(), reroot);

        double score = gtpspr::Search::initialScore;
        bool perPosition = reroot == all;
        bool finalPass = false, stopped = false;
        for (std::size_t k = 0; k < search.cycles.size() && !stopped; ++k) {
            const Cycle& cycle = search.cycles[k];
            ASSERT_EQ(cycle.links, replay.links()) << "cycle " << k << " scans another tree";
            const double best = minimumCost(cycle);
            if (best < score) {
                score = best;
                finalPass = false;
                perPosition = reroot == all;
                const Offer m = offersAt(cycle, best).front();
                replay.move(m.pruned, m.target);
                continue;
            }
            if (score == 0 || perPosition || finalPass || !hasUnrooted(in)) {
                stopped = true;
                EXPECT_EQ(k + 1, search.cycles.size()) << "the search goes on after a final cycle";
                continue;
            }
            finalPass = true;
            perPosition = true;
        }
        EXPECT_TRUE(stopped) << "the search stopped before its final cycle";
        EXPECT_EQ(search.currentScore, score);
        EXPECT_EQ(search.queueCount, 1);
        ASSERT_EQ(trees.size(), 1u);
        EXPECT_EQ(trees[0], replay.newick());

        // Nothing random: another seed gives the same tree.
        gtpspr::BioHeuristic again(1, -1);
        std::srand(2);
        EXPECT_EQ(runSearch(again, in.text(), reroot), trees);
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, SearchReplay, ::testing::Values(opt, all),
                         [](const auto& info) { return info.param == all ? "RerootAll" : "RerootOpt"; });

std::vector<int> parentsOf(const Links& links) {
    std::vector<int> parents;
    for (std::size_t i = 0; i < links.size(); i += 3) parents.push_back(links[i]);
    return parents;
}

struct QueueCase {
    int queueSize;
    int trees;  // -1 for all
    ReRoot reroot;
};

std::string queueCaseName(const ::testing::TestParamInfo<QueueCase>& info) {
    const QueueCase& c = info.param;
    return "Queue" + std::to_string(c.queueSize) + "_Trees" +
           (c.trees == -1 ? std::string("All") : std::to_string(c.trees)) +
           (c.reroot == all ? "_RerootAll" : "_RerootOpt");
}

class QueueReplay : public ::testing::TestWithParam<QueueCase> {};

// Queue search: an improving cycle restarts the queue with the distinct trees
// of its cheapest moves; a cycle without improvement appends the distinct new
// trees of its moves of equal cost (none in the final pass) while there is
// room; the queued trees are scanned in order, and once the queue is exhausted
// it is scanned a second time with per-position rerooting (opt, some gene tree
// unrooted) or the search stops; the result is the first trees of the queue.
TEST_P(QueueReplay, ScansTheQueuedTreesInOrder) {
    const QueueCase c = GetParam();
    int grew = 0;
    for (const TestInput& in : replayInputs()) {
        SCOPED_TRACE(in.text());
        Traced<gtpspr::BioHeuristic> search(c.queueSize, c.trees);
        Replay replay(in.text());
        const std::vector<std::string> trees = runSearch(search, in.text(), c.reroot);

        double score = gtpspr::Search::initialScore;
        bool perPosition = c.reroot == all;
        bool finalPass = false, stopped = false;
        std::vector<Links> queue;
        std::set<std::vector<int>> known;
        std::size_t next = 0;
        for (std::size_t k = 0; k < search.cycles.size() && !stopped; ++k) {
            const Cycle& cycle = search.cycles[k];
            ASSERT_EQ(cycle.links, replay.links()) << "cycle " << k << " scans another tree";
            if (perPosition) expectCurrentTreeAtBestRooting(cycle, replay, in, k);
            const double best = minimumCost(cycle);
            std::vector<Offer> moves;
            if (best < score) {
                score = best;
                finalPass = false;
                queue.clear();
                known.clear();
                next = 0;
                moves = offersAt(cycle, best);
            } else if (known.empty() || score == 0) {
                stopped = true;
            } else if (!finalPass) {
                moves = offersAt(cycle, score);
            }
            if (stopped) {
                EXPECT_EQ(k + 1, search.cycles.size()) << "the search goes on after a final cycle";
                continue;
            }
            const std::size_t before = queue.size();
            for (const Offer& m : moves) {
                if (queue.size() >= static_cast<std::size_t>(c.queueSize)) break;
                const int sibling = replay.siblingOf(m.pruned);
                replay.move(m.pruned, m.target);
                const Links links = replay.links();
                if (known.insert(parentsOf(links)).second) queue.push_back(links);
                replay.move(m.pruned, sibling);
            }
            grew += best >= score && queue.size() > before && before > 0;
            if (next == queue.size()) {
                if (perPosition || finalPass || !hasUnrooted(in)) {
                    stopped = true;
                    EXPECT_EQ(k + 1, search.cycles.size()) << "the search goes on after a final cycle";
                    continue;
                }
                finalPass = true;
                next = 0;
            }
            perPosition = finalPass || c.reroot == all;
            replay.restore(queue[next++]);
        }
        EXPECT_TRUE(stopped) << "the search stopped before its final cycle";
        EXPECT_EQ(search.currentScore, score);
        ASSERT_EQ(static_cast<std::size_t>(search.queueCount), queue.size());
        const std::size_t k = std::min(queue.size(), static_cast<std::size_t>(c.trees == -1 ? c.queueSize : c.trees));
        ASSERT_EQ(trees.size(), k);
        for (std::size_t m = 0; m < k; ++m) {
            replay.restore(queue[m]);
            EXPECT_EQ(trees[m], replay.newick()) << "result " << m;
        }
    }
    EXPECT_GT(grew, 0) << "no input had plateau trees joining a queue";
}

INSTANTIATE_TEST_SUITE_P(Searches, QueueReplay,
                         ::testing::Values(QueueCase{2, -1, opt}, QueueCase{20, -1, opt}, QueueCase{50, 2, all}),
                         queueCaseName);

// ---- the queue of the queue search ---------------------------------------------

class Queue : public ::testing::TestWithParam<QueueCase> {};

// After the search: the queue holds at most queueSize trees, pairwise distinct
// by their parent links, each of the final cost from scratch; the result is
// the first min(trees, queued) of them in queue order.
TEST_P(Queue, DistinctTreesOfTheFinalCostWithinTheBound) {
    const QueueCase c = GetParam();
    int full = 0, several = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        const TestInput in = randomInput(seed * 31, {seed % 2 == 1, seed % 5 == 0});
        SCOPED_TRACE(in.text());
        gtpspr::BioHeuristic search(c.queueSize, c.trees);
        const std::vector<std::string> trees = runSearch(search, in.text(), c.reroot);
        const int queued = search.queueCount;
        ASSERT_GE(queued, 1);
        ASSERT_LE(queued, c.queueSize);
        EXPECT_EQ(search.plans.size(), static_cast<std::size_t>(queued));
        full += queued == c.queueSize;
        several += queued > 1;
        const int expectedLines = c.trees == -1 ? queued : std::min(c.trees, queued);
        ASSERT_EQ(trees.size(), static_cast<std::size_t>(expectedLines));

        SpeciesTree& tree = *search.speciesTree;
        const auto index = indexOf(tree);
        std::set<std::vector<int>> parentVectors;
        for (int m = 0; m < queued; ++m) {
            search.queue[m]->restore(tree);
            const Links links = linksOf(tree, index);
            std::vector<int> parents;
            for (std::size_t i = 0; i < links.size(); i += 3) parents.push_back(links[i]);
            EXPECT_TRUE(parentVectors.insert(parents).second) << "queue entry " << m << " is a repeat";
            const std::string newick = newickOf(tree);
            if (m < 40) {  // a plateau may fill the queue; the costs of the first entries are checked
                EXPECT_EQ(scratchCost(newick, in.genes), search.currentScore) << "queue entry " << m << " " << newick;
                for (const auto& clade : in.clades) EXPECT_TRUE(Shape::parse(newick).hasClade(clade));
            }
            if (m < expectedLines) {
                EXPECT_EQ(trees[m], newick) << "result line " << m;
            }
        }
    }
    EXPECT_GT(several, 0) << "no input had a plateau of several trees";
    if (c.queueSize <= 3) {
        EXPECT_GT(full, 0) << "the bound was never reached";
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, Queue,
                         ::testing::Values(QueueCase{2, -1, opt}, QueueCase{3, 2, all}, QueueCase{500, -1, opt},
                                           QueueCase{500, 3, all}, QueueCase{500, 1, opt}),
                         queueCaseName);

// ---- constraint clades ------------------------------------------------------------

struct ConstraintCase {
    const char* label;
    std::string species;  // with markers
    std::string genes;
    std::vector<std::set<std::string>> clades;
};

class SearchConstraints : public ::testing::TestWithParam<ConstraintCase> {};

// The gene trees pull the marked clades apart: without the markers every
// search breaks them, with the markers every reported tree keeps them.
TEST_P(SearchConstraints, MarkedCladesSurviveTheSearch) {
    const ConstraintCase& c = GetParam();
    std::string unmarked = c.species;
    for (std::size_t at; (at = unmarked.find("[&CONSTRAINT]")) != std::string::npos;) unmarked.erase(at, 13);
    for (Kind kind : {Kind::simple, Kind::advanced, Kind::bio}) {
        SCOPED_TRACE(kindName(kind));
        std::srand(5);
        auto unconstrained = makeSearch(kind);
        const std::vector<std::string> freeTrees = runSearch(*unconstrained, unmarked + ";\n" + c.genes, opt);
        bool broken = false;
        for (const auto& clade : c.clades) broken = broken || !Shape::parse(freeTrees[0]).hasClade(clade);
        EXPECT_TRUE(broken) << "the fixture does not pull the clades apart: " << freeTrees[0];

        auto search = makeSearch(kind);
        const std::vector<std::string> trees = runSearch(*search, c.species + ";\n" + c.genes, opt);
        ASSERT_FALSE(trees.empty());
        for (const std::string& tree : trees) {
            EXPECT_EQ(tree.find('['), std::string::npos) << "markers are not written: " << tree;
            for (const auto& clade : c.clades) EXPECT_TRUE(Shape::parse(tree).hasClade(clade)) << tree;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, SearchConstraints,
                         ::testing::Values(ConstraintCase{"Clade",
                                                          "((a,b)[&CONSTRAINT],(c,d))",
                                                          "((a,c),(b,d));\n((a,c),(b,d));\n((a,c),d);\n",
                                                          {{"a", "b"}}},
                                           ConstraintCase{"Nested",
                                                          "((a,(b,c)[&CONSTRAINT])[&CONSTRAINT],d)",
                                                          "((b,d),(a,c));\n((b,d),(a,c));\n((b,d),c);\n((a,d),b);\n",
                                                          {{"b", "c"}, {"a", "b", "c"}}},
                                           ConstraintCase{"TwoClades",
                                                          "(((a,b)[&CONSTRAINT],c),((d,e)[&CONSTRAINT],f))",
                                                          "((a,d),(b,e));\n((a,d),(b,e));\n((a,d),c);\n((b,e),f);\n",
                                                          {{"a", "b"}, {"d", "e"}}}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- degenerate inputs and interrupts -----------------------------------------------

struct DegenerateCase {
    const char* label;
    std::string text;
    std::string tree;  // the result: the input tree unchanged
    double cost;       // the cost reported: that of the tree as it is
};

class NoPosition : public ::testing::TestWithParam<DegenerateCase> {};

// When the first cycle offers no position (a single species, or markers that
// exclude every position) the search ends at once with the tree as it is.
TEST_P(NoPosition, SearchEndsAtOnceWithTheTreeAsItIs) {
    const DegenerateCase& c = GetParam();
    for (Kind kind : {Kind::simple, Kind::advanced, Kind::bio}) {
        SCOPED_TRACE(kindName(kind));
        auto search = makeSearch(kind);
        EXPECT_EQ(runSearch(*search, c.text, opt), std::vector<std::string>{c.tree});
        EXPECT_EQ(search->getCurrentScore(), c.cost);
        if (auto* s = dynamic_cast<gtpspr::SimpleHeuristicRandom*>(search.get())) {
            EXPECT_EQ(s->operations, 0u);
        }
        if (auto* s = dynamic_cast<gtpspr::AdvancedHeuristic*>(search.get())) {
            EXPECT_EQ(s->operations, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, NoPosition,
                         ::testing::Values(DegenerateCase{"SingleSpecies", "(a);\n(a,a);\n", "(a)", 1},
                                           DegenerateCase{"EveryPositionExcluded",
                                                          "(a[&CONSTRAINT],b[&CONSTRAINT]);\n((a,b),b);\n", "(a,b)",
                                                          2}),
                         [](const auto& info) { return std::string(info.param.label); });

// Every offer of the cycle came from one evaluation: that of the first node
// scanned.
void expectOneEvaluation(const Cycle& cycle) {
    ASSERT_FALSE(cycle.offers.empty());
    for (const Offer& o : cycle.offers) EXPECT_EQ(o.pruned, cycle.offers.front().pruned);
}

// An interrupt raised during the first evaluation: the cycle stops after it
// and, in the two hill climbs, the cheapest move it offered is applied (one
// operation); the queue search writes the trees of the cheapest moves offered.
TEST(SearchInterrupt, DuringTheFirstCycleStopsAfterTheEvaluation) {
    const TestInput in = randomInput(11, {true, false});
    SCOPED_TRACE(in.text());
    {
        Traced<gtpspr::SimpleHeuristicRandom> search;
        search.interruptAtFirstOffer = true;
        Replay replay(in.text());
        const std::vector<std::string> trees = runSearch(search, in.text(), opt);
        ASSERT_EQ(search.cycles.size(), 1u);
        expectOneEvaluation(search.cycles[0]);
        EXPECT_EQ(search.operations, 1u);
        const double best = minimumCost(search.cycles[0]);
        std::set<std::string> reachable;
        for (const Offer& o : offersAt(search.cycles[0], best)) {
            Replay r(in.text());
            r.move(o.pruned, o.target);
            reachable.insert(r.newick());
        }
        EXPECT_EQ(reachable.count(trees.at(0)), 1u) << trees.at(0);
    }
    {
        Traced<gtpspr::AdvancedHeuristic> search;
        search.interruptAtFirstOffer = true;
        Replay replay(in.text());
        const std::vector<std::string> trees = runSearch(search, in.text(), opt);
        ASSERT_EQ(search.cycles.size(), 1u);
        expectOneEvaluation(search.cycles[0]);
        EXPECT_EQ(search.operations, 1u);
        const Offer first = offersAt(search.cycles[0], minimumCost(search.cycles[0])).front();
        replay.move(first.pruned, first.target);
        EXPECT_EQ(trees, std::vector<std::string>{replay.newick()});
    }
    {
        Traced<gtpspr::BioHeuristic> search(500, -1);
        search.interruptAtFirstOffer = true;
        const std::vector<std::string> trees = runSearch(search, in.text(), opt);
        ASSERT_EQ(search.cycles.size(), 1u);
        expectOneEvaluation(search.cycles[0]);
        // The distinct trees of the cheapest moves, in scan order.
        std::set<std::vector<int>> seen;
        std::vector<std::string> expected;
        for (const Offer& o : offersAt(search.cycles[0], minimumCost(search.cycles[0]))) {
            Replay r(in.text());
            r.move(o.pruned, o.target);
            const Links links = linksOf(r.tree(), r.index);
            std::vector<int> parents;
            for (std::size_t i = 0; i < links.size(); i += 3) parents.push_back(links[i]);
            if (seen.insert(parents).second) expected.push_back(r.newick());
        }
        EXPECT_EQ(trees, expected);
    }
    interruptFlag = 0;
}

// An interrupt set before the search starts: no search scans anything, and
// each writes the input tree.
TEST(SearchInterrupt, BeforeTheFirstCycle) {
    const TestInput in = randomInput(12, {true, false});
    SCOPED_TRACE(in.text());
    Replay replay(in.text());
    const std::string input = replay.newick();
    struct Expect {
        Kind kind;
        std::size_t cycles;
    };
    for (const Expect& e : {Expect{Kind::simple, 0}, Expect{Kind::advanced, 0}, Expect{Kind::bio, 0}}) {
        SCOPED_TRACE(kindName(e.kind));
        std::unique_ptr<gtpspr::Search> search;
        std::vector<Cycle>* cycles = nullptr;
        if (e.kind == Kind::simple) {
            auto s = std::make_unique<Traced<gtpspr::SimpleHeuristicRandom>>();
            cycles = &s->cycles;
            search = std::move(s);
        } else if (e.kind == Kind::advanced) {
            auto s = std::make_unique<Traced<gtpspr::AdvancedHeuristic>>();
            cycles = &s->cycles;
            search = std::move(s);
        } else {
            auto s = std::make_unique<Traced<gtpspr::BioHeuristic>>(500, -1);
            cycles = &s->cycles;
            search = std::move(s);
        }
        quiet = true;
        readSet(*search, in.text());
        interruptFlag = 1;
        std::ostringstream out;
        search->run(out, opt);
        interruptFlag = 0;
        EXPECT_EQ(cycles->size(), e.cycles);
        if (e.cycles == 0) {
            EXPECT_EQ(out.str(), input + ";\n");
        }
    }
}

}  // namespace
