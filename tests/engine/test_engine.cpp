#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/TestSeam.h"
#include "support/FromScratch.h"
#include "support/RecordingSearch.h"
#include "support/TestUtil.h"

namespace {

using gtpspr::SpeciesNode;

std::string label(RecordingSearch& r, SpeciesNode* x) {
    std::ostringstream out;
    r.speciesTree->subtree2newickDFS(out, x);
    return out.str();
}

// The species node whose subtree is written `text`.
SpeciesNode* nodeLabelled(RecordingSearch& r, const std::string& text) {
    for (SpeciesNode* n : r.speciesTree->nodes)
        if (label(r, n) == text) return n;
    ADD_FAILURE() << "no species node " << text;
    return nullptr;
}

// Warnings about species no gene tree contains are expected in random sets.
struct QuietStderr {
    std::ostringstream sink;
    std::streambuf* saved = std::cerr.rdbuf(sink.rdbuf());
    ~QuietStderr() { std::cerr.rdbuf(saved); }
};

void readAndMap(RecordingSearch& r, const std::string& text) {
    quiet = true;
    readSet(r, text);
    QuietStderr q;
    r.createLeafMapping();
}

// Every link of the species tree.
std::vector<const void*> speciesLinks(RecordingSearch& r) {
    std::vector<const void*> out = {r.speciesTree->root};
    for (SpeciesNode* n : r.speciesTree->nodes) {
        out.push_back(n->parent());
        out.push_back(n->child(0));
        out.push_back(n->child(1));
    }
    return out;
}

// Every link of every gene tree: the rooted trees' parents and children, the
// unrooted trees' neighbour slots and parent indices.
std::vector<std::uintptr_t> geneLinks(RecordingSearch& r) {
    std::vector<std::uintptr_t> out;
    auto p = [](const void* x) { return reinterpret_cast<std::uintptr_t>(x); };
    for (auto* g : r.rootedGeneTrees) {
        out.push_back(p(g->root));
        for (auto* n : g->nodes) {
            out.push_back(p(n->parent()));
            out.push_back(p(n->child(0)));
            out.push_back(p(n->child(1)));
        }
    }
    for (auto* g : r.unrootedGeneTrees) {
        out.push_back(p(g->root));
        for (auto* n : g->nodes) {
            for (auto* m : n->neighbours) out.push_back(p(m));
            out.push_back(n->parentIndex);
        }
    }
    return out;
}

void preorder(SpeciesNode* x, std::vector<SpeciesNode*>& out) {
    if (x == nullptr) return;
    out.push_back(x);
    preorder(x->child(0), out);
    preorder(x->child(1), out);
}

// ---- random tree sets ------------------------------------------------------

// A random binary shape over the given leaf texts, by joining random pairs.
std::string randomShape(std::mt19937& rng, std::vector<std::string> parts) {
    while (parts.size() > 1) {
        std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
        const std::size_t i = pick(rng);
        std::size_t j = pick(rng);
        while (j == i) j = pick(rng);
        parts[i] = "(" + parts[i] + "," + parts[j] + ")";
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(j));
    }
    return parts[0];
}

struct Limits {
    int maxSpecies;
    int maxGeneTrees;
    int maxGeneLeaves;
    bool withRooted;
};

// A species tree over s0..s(n-1) and gene trees over random subsets of the
// species, copies repeated, rooted and unrooted, weights exact in binary.
std::string randomTreeSet(std::mt19937& rng, const Limits& lim) {
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int n = uniform(2, lim.maxSpecies);
    std::vector<std::string> species;
    for (int i = 0; i < n; ++i) species.push_back("s" + std::to_string(i));
    // Now and then a caterpillar, for long paths in the relevant trees.
    std::string text;
    if (uniform(0, 3) == 0) {
        std::shuffle(species.begin(), species.end(), rng);
        text = species[0];
        for (int i = 1; i < n; ++i)
            text = uniform(0, 1) ? "(" + text + "," + species[i] + ")" : "(" + species[i] + "," + text + ")";
    } else {
        text = randomShape(rng, species);
    }
    text += ";\n";
    const int trees = uniform(1, lim.maxGeneTrees);
    const double weights[] = {1, 1, 0.5, 0.25, 2, 3};
    for (int t = 0; t < trees; ++t) {
        std::vector<std::string> pool = species;
        std::shuffle(pool.begin(), pool.end(), rng);
        const int choice = uniform(0, 3);
        const int k = choice == 0 ? 1 : choice == 1 ? std::min(2, n) : choice == 2 ? uniform(1, n) : n;
        pool.resize(k);
        std::vector<std::string> leaves;
        if (uniform(0, 2) == 0 && k <= lim.maxGeneLeaves) {
            leaves = pool;  // one copy of each species
        } else {
            const int count = uniform(1, lim.maxGeneLeaves);
            for (int i = 0; i < count; ++i) leaves.push_back(pool[uniform(0, k - 1)]);
        }
        const double w = weights[uniform(0, 5)];
        if (w != 1) {
            std::ostringstream marker;
            marker << "[&WEIGHT=" << w << "]";
            text += marker.str();
        }
        if (!lim.withRooted || uniform(0, 1) == 0) text += "[&U]";
        const std::string shape = randomShape(rng, leaves);
        text += (leaves.size() == 1 ? "(" + shape + ")" : shape) + ";\n";
    }
    return text;
}

// ---- the defining property of the engine -----------------------------------

// For every prunable node v and every position x offered for it, the cost the
// engine reports equals the cost, computed from scratch, of the species tree
// with v moved above x.  With fixed rootings the duplication and loss parts
// must match separately; per position each unrooted tree counts at its
// cheapest rooting for that position.  Also: the offered positions are the
// whole rest tree in pre-order, and the call changes no tree.  Under a cost
// model the costs are a x duplications + b x losses in its whole units, and
// the cheapest rooting is the cheapest under the model.
void checkEveryMove(const std::string& text, bool perPosition, bool referencePath,
                    const core::CostModel& model = {}) {
    RecordingSearch r(referencePath ? engine::TestSeam::referencePasses() : engine::EngineOptions{});
    readAndMap(r, text);
    r.setCostModel(model);
    const double a = model.dupUnits, b = model.lossUnits;
    auto& st = *r.speciesTree;
    const auto speciesOf = scratch::speciesIndex(st);
    std::vector<scratch::Rooted> rooted;
    std::vector<scratch::Unrooted> unrooted;
    for (auto* g : r.rootedGeneTrees) rooted.push_back(scratch::copyRooted(*g, &speciesOf));
    for (auto* g : r.unrootedGeneTrees) unrooted.push_back(scratch::copyUnrooted(*g, speciesOf));
    std::map<SpeciesNode*, int> index;
    for (std::size_t i = 0; i < st.nodes.size(); ++i) index[st.nodes[i]] = static_cast<int>(i);

    const auto original = speciesLinks(r);
    const auto genes = geneLinks(r);
    const std::vector<SpeciesNode*> all = st.nodes;
    for (SpeciesNode* v : all) {
        if (v == st.root) continue;
        SCOPED_TRACE("pruned " + label(r, v));
        SpeciesNode* sibling = v->getSibling();
        st.moveSubtree(v, st.root);
        const auto pruned = speciesLinks(r);
        const scratch::Rooted prunedCopy = scratch::copyRooted(st);
        std::vector<SpeciesNode*> rest;
        preorder(v->getSibling(), rest);

        r.offered.clear();
        r.computeGeneDuplications(v, perPosition);

        EXPECT_EQ(speciesLinks(r), pruned) << "the call changed the species tree";
        EXPECT_EQ(geneLinks(r), genes) << "the call changed a gene tree";
        std::vector<SpeciesNode*> offered;
        for (const RecordedPosition& p : r.offered) offered.push_back(p.target);
        EXPECT_EQ(offered, rest) << "offered positions are not the rest tree in pre-order";

        for (const RecordedPosition& p : r.offered) {
            const scratch::Rooted moved = scratch::moveAbove(prunedCopy, index.at(v), index.at(p.target));
            const scratch::Species s(moved);
            double dup = 0, loss = 0;
            for (std::size_t i = 0; i < rooted.size(); ++i) {
                const scratch::Cost c = scratch::reconcile(s, rooted[i]);
                dup += a * c.duplications * r.rootedGeneTrees[i]->weight;
                loss += b * c.losses * r.rootedGeneTrees[i]->weight;
            }
            for (std::size_t i = 0; i < unrooted.size(); ++i) {
                const scratch::Unrooted& u = unrooted[i];
                const scratch::Cost c = perPosition ? scratch::reconcileBestRooting(s, u, model.dupUnits, model.lossUnits)
                                                    : scratch::reconcile(s, scratch::rootOn(u, u.rootA, u.rootB));
                dup += a * c.duplications * r.unrootedGeneTrees[i]->weight;
                loss += b * c.losses * r.unrootedGeneTrees[i]->weight;
            }
            EXPECT_EQ(p.score + p.lossScore, dup + loss) << "position " << label(r, p.target);
            if (!perPosition) {
                EXPECT_EQ(p.score, dup) << "duplications at position " << label(r, p.target);
                EXPECT_EQ(p.lossScore, loss) << "losses at position " << label(r, p.target);
            }
        }
        st.moveSubtree(v, sibling);
        EXPECT_EQ(speciesLinks(r), original) << "moving back did not restore the species tree";
        if (::testing::Test::HasFailure()) return;  // one input's failures are enough to read
    }
}

struct PropertyCase {
    const char* name;
    bool perPosition;
    bool referencePath;  // the full-tree passes, which the engine otherwise uses for inexact weights
    unsigned firstSeed;
    int inputs;
    Limits limits;
    const char* dupCost = "1";  // the cost model
    const char* lossCost = "1";
};

void PrintTo(const PropertyCase& c, std::ostream* os) { *os << c.name; }

class EngineProperty : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(EngineProperty, EveryPositionCostsWhatTheMovedTreeCosts) {
    const PropertyCase& c = GetParam();
    for (unsigned seed = c.firstSeed; seed < c.firstSeed + static_cast<unsigned>(c.inputs); ++seed) {
        std::mt19937 rng(seed);
        const std::string text = randomTreeSet(rng, c.limits);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", input:\n" + text);
        checkEveryMove(text, c.perPosition, c.referencePath, core::CostModel::parse(c.dupCost, c.lossCost));
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    RandomSets, EngineProperty,
    ::testing::Values(
        // Many small sets: every shape of tiny trees, one-leaf gene trees,
        // gene trees entirely inside or outside the pruned subtree.
        PropertyCase{"SmallFixedRootings", false, false, 1000, 300, {6, 4, 8, true}},
        PropertyCase{"FixedRootings", false, false, 2000, 40, {40, 6, 16, true}},
        PropertyCase{"SmallPerPosition", true, false, 3000, 200, {6, 4, 7, true}},
        PropertyCase{"PerPosition", true, false, 4000, 25, {40, 5, 10, false}},
        PropertyCase{"SmallFixedRootingsReferencePath", false, true, 1000, 300, {6, 4, 8, true}},
        PropertyCase{"FixedRootingsReferencePath", false, true, 2000, 30, {40, 6, 16, true}},
        PropertyCase{"SmallPerPositionReferencePath", true, true, 3000, 200, {6, 4, 7, true}},
        PropertyCase{"PerPositionReferencePath", true, true, 4000, 15, {40, 5, 10, false}},
        // Cost models: duplications only, a loss weight between, dearer
        // duplications; the per-position rooting is the cheapest under the
        // model.
        PropertyCase{"SmallPerPositionDuplicationsOnly", true, false, 3000, 150, {6, 4, 7, true}, "1", "0"},
        PropertyCase{"SmallPerPositionLossWeight", true, false, 3000, 150, {6, 4, 7, true}, "1", "0.3"},
        PropertyCase{"SmallPerPositionLossesOnly", true, false, 3000, 100, {6, 4, 7, true}, "0", "2"},
        PropertyCase{"PerPositionDearDuplications", true, false, 4000, 15, {40, 5, 10, false}, "2.5", "1"},
        PropertyCase{"SmallFixedRootingsLossWeight", false, false, 1000, 150, {6, 4, 8, true}, "1", "0.3"},
        PropertyCase{"SmallPerPositionLossWeightReferencePath", true, true, 3000, 150, {6, 4, 7, true}, "1", "0.3"},
        PropertyCase{"PerPositionDuplicationsOnlyReferencePath", true, true, 4000, 10, {40, 5, 10, false}, "1", "0"}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return std::string(info.param.name); });

// ---- the worked cases --------------------------------------------------------

TEST(Engine, WorkedCase) {
    RecordingSearch r;
    readAndMap(r, "(d,(a,(b,c)));\n((d,a),(b,c));\n");
    SpeciesNode* d = r.speciesTree->leaves[0];
    r.computeGeneDuplications(d, false);
    ASSERT_EQ(r.offered.size(), 5u);
    const char* names[] = {"(a,(b,c))", "a", "(b,c)", "b", "c"};
    const double score[] = {1, 0, 1, 1, 1};
    const double loss[] = {3, 0, 3, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(label(r, r.offered[i].target), names[i]);
        EXPECT_EQ(r.offered[i].score, score[i]) << i;
        EXPECT_EQ(r.offered[i].lossScore, loss[i]) << i;
    }
}

TEST(Engine, WorkedCaseWeighted) {
    RecordingSearch r;
    readAndMap(r, "(d,(a,(b,c)));\n((d,a),(b,c));\n[&WEIGHT=0.5](a,(d,b));\n");
    r.computeGeneDuplications(r.speciesTree->leaves[0], false);
    ASSERT_EQ(r.offered.size(), 5u);
    const double score[] = {1.5, 0.5, 1, 1, 1};
    const double loss[] = {4.5, 1.5, 3, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.offered[i].score, score[i]) << i;
        EXPECT_EQ(r.offered[i].lossScore, loss[i]) << i;
    }
}

// ---- computeBestRooting --------------------------------------------------------

// The rootings in the order the walk evaluates them: the starting one, then
// for every node c from the root's children down, after all edges below a
// child x of c, the edge c-x (c becoming the root's child 0).
void walkOrder(gtpspr::GeneNodeUnrooted* c, std::vector<std::pair<void*, void*>>& out) {
    gtpspr::GeneNodeUnrooted* children[2] = {c->child(0), c->child(1)};
    for (auto* x : children) {
        if (x == nullptr) continue;
        walkOrder(x, out);
        out.push_back({c, x});
    }
}

// Neighbour links symmetric, every non-root node a child of its parent, every
// parent chain ending at the root.
bool rootingConsistent(gtpspr::GeneTreeUnrooted& g) {
    if (g.root->parent() != nullptr) return false;
    for (auto* n : g.nodes) {
        for (auto* m : n->neighbours)
            if (m != nullptr && m->slotOf(n) < 0) return false;
        if (n == g.root) continue;
        auto* p = n->parent();
        if (p == nullptr || (p->child(0) != n && p->child(1) != n)) return false;
        std::size_t steps = 0;
        for (auto* x = n; x != g.root; x = x->parent())
            if (x == nullptr || ++steps > g.nodes.size()) return false;
    }
    return true;
}

std::vector<std::pair<int, int>> undirectedEdges(const scratch::Unrooted& u) {
    auto e = scratch::edges(u);
    std::sort(e.begin(), e.end());
    return e;
}

// computeBestRooting puts every unrooted gene tree on the first rooting, in
// evaluation order, of smallest weighted duplications + losses (under a cost
// model: a x duplications + b x losses), and keeps the tree itself (its
// edges) intact.
void checkBestRooting(const std::string& text, const core::CostModel& model = {}) {
    RecordingSearch r;
    readAndMap(r, text);
    r.setCostModel(model);
    const double a = model.dupUnits, b = model.lossUnits;
    const auto speciesOf = scratch::speciesIndex(*r.speciesTree);
    const scratch::Rooted speciesCopy = scratch::copyRooted(*r.speciesTree);
    const scratch::Species s(speciesCopy);
    std::vector<std::pair<void*, void*>> expected;
    std::vector<std::vector<std::pair<int, int>>> edgesBefore;
    std::vector<double> bestCost;
    for (auto* g : r.unrootedGeneTrees) {
        const scratch::Unrooted u = scratch::copyUnrooted(*g, speciesOf);
        edgesBefore.push_back(undirectedEdges(u));
        if (g->root->isLeaf()) {
            expected.push_back({nullptr, nullptr});
            bestCost.push_back(0);
            continue;
        }
        std::map<void*, int> index;
        for (std::size_t i = 0; i < g->nodes.size(); ++i) index[g->nodes[i]] = static_cast<int>(i);
        std::vector<std::pair<void*, void*>> order = {{g->root->child(0), g->root->child(1)}};
        walkOrder(g->root->child(0), order);
        walkOrder(g->root->child(1), order);
        EXPECT_EQ(order.size(), edgesBefore.back().size()) << "the walk must visit every edge once";
        std::pair<void*, void*> best{};
        double cost = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const scratch::Rooted rooting = scratch::rootOn(u, index[order[i].first], index[order[i].second]);
            const scratch::Cost c = scratch::reconcile(s, rooting);
            const double weighted = a * c.duplications * g->weight + b * c.losses * g->weight;
            if (i == 0 || weighted < cost) {
                cost = weighted;
                best = order[i];
            }
        }
        expected.push_back(best);
        bestCost.push_back(cost);
    }

    r.computeBestRooting();
    for (std::size_t i = 0; i < r.unrootedGeneTrees.size(); ++i) {
        auto* g = r.unrootedGeneTrees[i];
        SCOPED_TRACE("unrooted gene tree " + std::to_string(i) + ": " + newickOf(*g));
        EXPECT_TRUE(rootingConsistent(*g));
        const scratch::Unrooted after = scratch::copyUnrooted(*g, speciesOf);
        EXPECT_EQ(undirectedEdges(after), edgesBefore[i]);
        if (g->root->isLeaf()) continue;
        EXPECT_EQ(g->root->child(0), expected[i].first);
        EXPECT_EQ(g->root->child(1), expected[i].second);
        const scratch::Cost c = scratch::reconcile(s, scratch::rootOn(after, after.rootA, after.rootB));
        EXPECT_EQ(a * c.duplications * g->weight + b * c.losses * g->weight, bestCost[i]);
        const scratch::Cost cheapest = scratch::reconcileBestRooting(s, after, model.dupUnits, model.lossUnits);
        EXPECT_EQ(a * c.duplications + b * c.losses, a * cheapest.duplications + b * cheapest.losses);
    }
    // A cheapest rooting survives the next call, children in place.
    const auto links = geneLinks(r);
    r.computeBestRooting();
    EXPECT_EQ(geneLinks(r), links) << "a second call moved a root";
}

TEST(BestRooting, RandomSetsTakeTheFirstCheapestRooting) {
    for (unsigned seed = 5000; seed < 5150; ++seed) {
        std::mt19937 rng(seed);
        const std::string text = randomTreeSet(rng, {seed < 5100 ? 6 : 30, 5, seed < 5100 ? 7 : 14, true});
        SCOPED_TRACE("seed " + std::to_string(seed) + ", input:\n" + text);
        checkBestRooting(text);
        if (HasFailure()) return;
    }
}

TEST(BestRooting, RandomSetsUnderCostModels) {
    const std::pair<const char*, const char*> models[] = {{"1", "0"}, {"1", "0.3"}, {"3", "1"}, {"0", "1"}};
    for (const auto& [dup, loss] : models) {
        const core::CostModel model = core::CostModel::parse(dup, loss);
        for (unsigned seed = 5200; seed < 5260; ++seed) {
            std::mt19937 rng(seed);
            const std::string text = randomTreeSet(rng, {seed < 5240 ? 6 : 30, 5, seed < 5240 ? 7 : 14, true});
            SCOPED_TRACE(std::string("--dup-cost ") + dup + " --loss-cost " + loss + ", seed " +
                         std::to_string(seed) + ", input:\n" + text);
            checkBestRooting(text, model);
            if (HasFailure()) return;
        }
    }
}

TEST(BestRooting, FixedCases) {
    struct Case {
        const char* text;
        const char* before;  // unrooted gene tree as read
        const char* after;   // and after computeBestRooting
    };
    const Case cases[] = {
        // The starting rooting costs 0, every other more: kept, children in place.
        {"((a,b),(c,d));\n[&U]((a,b),(c,d));\n", "((a,b),(c,d))", "((a,b),(c,d))"},
        // Every rooting of three copies costs 2 duplications: the start survives.
        {"(a,b);\n[&U](a,(a,a));\n(a,b);\n", "(a,(a,a))", "(a,(a,a))"},
        // Two leaves: a single rooting.
        {"((a,b),c);\n[&U](a,c);\n(b,c);\n", "(a,c)", "(a,c)"},
        // Root moved to the edge between the cherry and c; the cherry, nearer
        // the starting root, becomes child 0 and takes a into the slot of c.
        {"((a,b),c);\n[&U](a,(b,c));\n", "(a,(b,c))", "((a,b),c)"},
        // The same with a weight: the choice does not depend on it.
        {"((a,b),c);\n[&WEIGHT=0.25][&U](a,(b,c));\n", "(a,(b,c))", "((a,b),c)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingSearch r;
        readAndMap(r, c.text);
        ASSERT_EQ(r.unrootedGeneTrees.size(), 1u);
        auto* g = r.unrootedGeneTrees[0];
        EXPECT_EQ(newickOf(*g), c.before);
        auto* c0 = g->root->child(0);
        auto* c1 = g->root->child(1);
        r.computeBestRooting();
        EXPECT_EQ(newickOf(*g), c.after);
        if (std::string(c.before) == c.after) {
            EXPECT_EQ(g->root->child(0), c0);
            EXPECT_EQ(g->root->child(1), c1);
        }
        EXPECT_TRUE(rootingConsistent(*g));
    }
}

// ---- constraint colours ----------------------------------------------------------

TEST(Constraints, ReaderGivesColours) {
    RecordingSearch r;
    readAndMap(r,
               "((a,(b,c)[&CONSTRAINT])[&CONSTRAINT],(d,e)[&CONSTRAINT][&CONSTRAINT]);\n"
               "((a,(b,c)),(d,e));\n");
    EXPECT_EQ(r.speciesTree->constraintCount, 3u);  // two comments on one node count once
    const std::pair<const char*, unsigned> colours[] = {
        {"((a,(b,c)),(d,e))", 0}, {"(a,(b,c))", 1}, {"a", 1}, {"(b,c)", 2}, {"b", 2},
        {"c", 2},                 {"(d,e)", 3},     {"d", 3}, {"e", 3},
    };
    for (auto [text, colour] : colours) {
        if (SpeciesNode* n = nodeLabelled(r, text)) {
            EXPECT_EQ(n->color, colour) << text;
        }
    }
}

TEST(Constraints, MarkedRootColoursEveryNode) {
    RecordingSearch r;
    readAndMap(r, "((a,(b,c)[&CONSTRAINT]),d)[&CONSTRAINT];\n((a,(b,c)),d);\n");
    // The root is created first; the inner marked clade keeps its own colour.
    for (SpeciesNode* n : r.speciesTree->nodes) {
        const std::string text = label(r, n);
        const bool inner = text == "(b,c)" || text == "b" || text == "c";
        EXPECT_EQ(n->color, inner ? 2u : 1u) << text;
    }
}

TEST(Constraints, AdmissiblePositions) {
    struct Case {
        const char* species;
        const char* pruned;
        std::vector<std::string> offered;  // in the rest tree, pre-order
    };
    const Case cases[] = {
        // Outside the marked clade: above it, but not inside it.
        {"((a,b)[&CONSTRAINT],(c,d));", "c", {"((a,b),d)", "(a,b)", "d"}},
        // The whole marked clade moves within its parent's region.
        {"((a,b)[&CONSTRAINT],(c,d));", "(a,b)", {"(c,d)", "c", "d"}},
        // Inside the clade: only back into it.
        {"((a,b)[&CONSTRAINT],(c,d));", "a", {"b"}},
        // Nested markers: b and c stay a clade inside the clade of a, b, c.
        {"((a,(b,c)[&CONSTRAINT])[&CONSTRAINT],d);", "b", {"c"}},
        {"((a,(b,c)[&CONSTRAINT])[&CONSTRAINT],d);", "(b,c)", {"a"}},
        {"((a,(b,c)[&CONSTRAINT])[&CONSTRAINT],d);", "(a,(b,c))", {"d"}},
        // a's region keeps no edge once a's parent, the top of the outer
        // clade, hangs from the root: nothing is offered, not even a's
        // former position above the inner clade.
        {"((a,(b,c)[&CONSTRAINT])[&CONSTRAINT],d);", "a", {}},
        // A marked root and no markers at all: every position.
        {"((a,b),(c,d))[&CONSTRAINT];", "c", {"((a,b),d)", "(a,b)", "a", "b", "d"}},
        {"((a,b),(c,d));", "c", {"((a,b),d)", "(a,b)", "a", "b", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.species) + " pruning " + c.pruned);
        RecordingSearch r;
        readAndMap(r, std::string(c.species) + "\n((a,b),(c,d));\n");
        SpeciesNode* v = nodeLabelled(r, c.pruned);
        ASSERT_NE(v, nullptr);
        r.speciesTree->moveSubtree(v, r.speciesTree->root);
        r.computeGeneDuplications(v, false);
        std::vector<std::string> offered;
        for (const RecordedPosition& p : r.offered) offered.push_back(label(r, p.target));
        EXPECT_EQ(offered, c.offered);
    }
}

// ---- internal consistency checks ---------------------------------------------------

// The engine's checks guard its own invariants, so they are provoked here by
// handing its passes corrupt data: a relevant tree in flat records by
// in-order number for species ((a,b),(c,d)) (a 0, (a,b) 1, b 2, the root 3,
// c 4, (c,d) 5, d 6), v = (a,b) pruned at the root.  The message goes to
// standard output; the child's standard output is sent to its standard
// error so that the death test can read it.
TEST(EngineChecksDeathTest, InconsistentDataEndsWithStatusOne) {
    using Links = engine::FlatLinks<double>;
    using Records = std::vector<engine::FlatRelevantNode<double>>;
    struct Case {
        const char* message;
        std::function<void(const Links& rt, Records& records)> corrupt;
    };
    auto counters = [](const Links& rt, int m, int m0, int m1, int S, int S0, int S1) {
        RecordingSearch::lossCountersOn(rt, m, m0, m1, S, S0, S1, [](int, int) {});
    };
    auto preOrder = [](const Links& rt, int x) {
        RecordingSearch::preOrderSumsOn(rt, &x, &x + 1, [](auto, auto, auto) {});
    };
    const Case cases[] = {
        // At the root, one child at rho and the other inside v: the secondary
        // mapping must be the other child's.
        {"Problem in case 4!!", [&](const Links& rt, Records&) { counters(rt, 3, 3, 0, 4, -1, -1); }},
        // At the root, a child inside v and one outside, without secondary
        // mappings.
        {"Problem in case 5!!", [&](const Links& rt, Records&) { counters(rt, 3, 0, 4, -1, -1, -1); }},
        // At the root, both children inside v.
        {"Shouldn't be here at all!!", [&](const Links& rt, Records&) { counters(rt, 3, 0, 2, -1, -1, -1); }},
        {"isRelevant is false!", [&](const Links& rt, Records&) { preOrder(rt, 1); }},
        {"root-child counters not 0!!",
         [&](const Links& rt, Records& records) {
             records[1].relevant = true;
             records[1].relevantParent = 3;
             records[1].counter1 = 1;
             preOrder(rt, 1);
         }},
        {"root-child counter 3 not 0!!",
         [&](const Links& rt, Records& records) {
             records[1].relevant = true;
             records[1].relevantParent = 3;
             records[1].counter3 = 1;
             preOrder(rt, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(
            exitOnError([&] {
                std::cout.rdbuf(std::cerr.rdbuf());
                Records records(7);
                const Links rt{records.data(), 3, 0, 2};
                c.corrupt(rt, records);
                std::exit(2);  // the check did not fire
            }),
            ::testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
