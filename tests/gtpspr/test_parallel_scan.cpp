// The threaded scan against the scan on one thread: every pruned node's
// offers (targets and costs, in the engine's order) are the same, whether
// the workers evaluate on the search's own trees into workspaces or on
// replicas of the trees, and the replicas are read only where an evaluation
// needs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "gtpspr/ParallelScan.h"
#include "gtpspr/Search.h"
#include "support/RecordingSearch.h"
#include "support/TestUtil.h"

namespace {

struct Position {
    std::uint32_t target;
    double duplications, losses;
    bool operator==(const Position&) const = default;
};

// The offers of every pruned node of a scan on one thread, node by node.
std::vector<std::vector<Position>> scanOnOneThread(RecordingSearch& r, bool perPosition) {
    std::vector<std::vector<Position>> out(r.speciesTree->nodes.size());
    for (std::size_t k = 0; k < r.speciesTree->nodes.size(); ++k) {
        gtpspr::SpeciesNode* v = r.speciesTree->nodes[k];
        if (v == r.speciesTree->root) continue;
        r.offered.clear();
        gtpspr::evaluatePruned(r, v, perPosition);
        for (const RecordedPosition& p : r.offered) out[k].push_back({p.target->idx, p.score, p.lossScore});
    }
    return out;
}

void readSearch(RecordingSearch& r, const std::string& text) {
    quiet = true;
    std::srand(7);  // the same resolution of three-way tops in every copy
    r.setCostModel(core::CostModel::parse("1", "1"));
    readSet(r, text);
    r.createLeafMapping();
}

TEST(ParallelScan, OffersAsOnOneThreadOnSharedTreesAndOnReplicas) {
    struct Case {
        const char* name;
        std::string text;
        bool perPosition;
        bool replicas;  // whether the cycle needs replicas of the trees
    };
    const std::string species = "((((a,b),c),(d,e)),((f,g),(h,(i,j))));\n";
    const std::string constrained = "((((a,b),c)[&CONSTRAINT],(d,e)),((f,g)[&CONSTRAINT],(h,(i,j))));\n";
    const std::string genes = "((a,c),(b,(d,a)));\n[&U]((f,g),(h,(i,(j,e))));\n[&U]((a,(b,b)),(g,(h,j)));\n"
                              "[&U](c,d);\n(((i,j),h),((f,f),g));\n";
    const std::string exactWeights = "[&WEIGHT=2][&U]((a,b),(c,(d,(e,f))));\n[&WEIGHT=0.5][&U]((g,h),(i,(j,a)));\n";
    const std::string inexactWeights = "[&WEIGHT=0.1][&U]((a,b),(c,(d,(e,f))));\n[&U]((g,h),(i,(j,a)));\n";
    const Case cases[] = {
        {"rooted and unrooted", species + genes, false, false},
        {"constraint clades", constrained + genes, false, false},
        {"exact weights", species + genes + exactWeights, false, false},
        {"inexact weights", species + genes + inexactWeights, false, true},
        {"per-position rooting", species + genes + exactWeights, true, false},
        {"per-position with constraints", constrained + genes, true, false},
        {"per-position with inexact weights", species + genes + inexactWeights, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSearch one;
        readSearch(one, c.text);
        const auto expected = scanOnOneThread(one, c.perPosition);

        RecordingSearch search;
        readSearch(search, c.text);
        std::string text = c.text;
        for (int workers : {2, 3, 8}) {
            SCOPED_TRACE(workers);
            gtpspr::ParallelScan scan(search, text, workers);
            // Twice: the second cycle reuses the workspaces or replicas.
            for (int cycle = 0; cycle < 2; ++cycle) {
                const int complete = scan.evaluate(c.perPosition);
                ASSERT_EQ(complete, static_cast<int>(expected.size()));
                EXPECT_EQ(scan.hasReplicas(), c.replicas);
                for (std::size_t k = 0; k < expected.size(); ++k) {
                    std::vector<Position> got;
                    for (const gtpspr::Offer& o : scan.offers(static_cast<int>(k)))
                        got.push_back({o.target, o.duplications, o.losses});
                    EXPECT_EQ(got, expected[k]) << "pruned node " << k;
                }
            }
            // Under a ceiling (the median cost offered), the offers dearer
            // than it are left out and the others kept in order.
            std::vector<double> costs;
            for (const auto& node : expected)
                for (const Position& p : node) costs.push_back(p.duplications + p.losses);
            std::nth_element(costs.begin(), costs.begin() + static_cast<std::ptrdiff_t>(costs.size() / 2), costs.end());
            const double ceiling = costs[costs.size() / 2];
            ASSERT_EQ(scan.evaluate(c.perPosition, ceiling), static_cast<int>(expected.size()));
            std::size_t kept = 0;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                std::vector<Position> want, got;
                for (const Position& p : expected[k])
                    if (p.duplications + p.losses <= ceiling) want.push_back(p);
                for (const gtpspr::Offer& o : scan.offers(static_cast<int>(k)))
                    got.push_back({o.target, o.duplications, o.losses});
                EXPECT_EQ(got, want) << "pruned node " << k << " under " << ceiling;
                kept += got.size();
            }
            EXPECT_GT(kept, 0u);
            EXPECT_LT(kept, costs.size());
        }
    }
}

// A search that takes nothing dearer than the ceiling may take any cheaper
// or equal cost, and must see a cost that is not finite (an overflow).
TEST(ParallelScan, OffersKeptUnderACeiling) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double duplications, losses, ceiling;
        bool kept;
    };
    for (const Case& c : {Case{1, 2, 3, true}, Case{1, 2.5, 3, false}, Case{0, 0, 0, true}, Case{1, 2, inf, true},
                          Case{inf, 0, 5, true}, Case{1e308, 1e308, 5, true}, Case{std::nan(""), 0, 5, true}}) {
        EXPECT_EQ(gtpspr::mayTake(c.duplications, c.losses, c.ceiling), c.kept)
            << c.duplications << " + " << c.losses << " under " << c.ceiling;
    }
}

// The workers' cheapest rootings of the gene trees, read off the search's
// own trees, are those that computeBestRooting takes on one thread, whatever
// the weights; no replica is made for them.
TEST(ParallelScan, CheapestRootingsAsOnOneThreadWithoutReplicas) {
    const std::string species = "((((a,b),c),(d,e)),((f,g),(h,(i,j))));\n";
    const std::string genes = "[&U]((a,c),(b,(d,a)));\n[&U]((f,g),(h,(i,(j,e))));\n[&U]((a,(b,b)),(g,(h,j)));\n"
                              "[&U](c,d);\n[&U](a);\n(((i,j),h),((f,f),g));\n[&U](((j,i),(h,c)),((f,a),(g,e)));\n";
    const std::string inexactWeights = "[&WEIGHT=0.1][&U]((a,b),(c,(d,(e,f))));\n[&WEIGHT=3][&U]((g,h),(i,(j,a)));\n";
    for (const std::string& text : {species + genes, species + genes + inexactWeights}) {
        SCOPED_TRACE(text);
        auto rootEdges = [](RecordingSearch& r) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
            for (gtpspr::GeneTreeUnrooted* g : r.unrootedGeneTrees)
                if (!g->root->isLeaf()) edges.emplace_back(g->root->child(0)->idx, g->root->child(1)->idx);
            return edges;
        };
        RecordingSearch one;
        readSearch(one, text);
        const auto asRead = rootEdges(one);
        one.computeBestRooting();
        const auto expected = rootEdges(one);
        ASSERT_NE(expected, asRead);  // some tree is moved
        for (int workers : {2, 3, 8}) {
            SCOPED_TRACE(workers);
            RecordingSearch search;
            readSearch(search, text);
            gtpspr::ParallelScan scan(search, text, workers);
            const auto& best = scan.cheapestRootings();
            ASSERT_EQ(best.size(), search.unrootedGeneTrees.size());
            for (std::size_t i = 0; i < best.size(); ++i)
                if (!search.unrootedGeneTrees[i]->root->isLeaf()) search.applyRooting(i, best[i]);
            EXPECT_EQ(rootEdges(search), expected);
            EXPECT_FALSE(scan.hasReplicas());
        }
    }
}

// The root pass's costs of the species tree's rootings, worked out by the
// workers on the search's own trees (each rooting made on a workspace's
// links), are those of the tree re-rooted for real, one rooting after
// another; the tree is left as it was.
TEST(ParallelScan, RootingCostsAsOnOneThreadWithoutReplicas) {
    const std::string genes = "[&U]((a,c),(b,(d,a)));\n[&U]((f,g),(h,(i,(j,e))));\n(((i,j),h),((f,f),g));\n"
                              "[&WEIGHT=0.1][&U]((a,b),(c,(d,(e,f))));\n[&U](((j,i),(h,c)),((f,a),(g,e)));\n";
    for (const std::string& species : {std::string("((((a,b),c),(d,e)),((f,g),(h,(i,j))));\n"),
                                       std::string("(a,(b,(c,(d,(e,(f,(g,(h,(i,j)))))))));\n"),
                                       std::string("((((a,b),c)[&CONSTRAINT],(d,e)),((f,g),(h,(i,j))));\n")}) {
        SCOPED_TRACE(species);
        const std::string text = species + genes;
        RecordingSearch one;
        readSearch(one, text);
        std::vector<gtpspr::Heuristic::Totals> expected;
        std::vector<std::uint32_t> above;
        gtpspr::ConstructionPlan start;
        start.capture(*one.speciesTree);
        for (gtpspr::SpeciesNode* x : gtpspr::admissibleRootings(*one.speciesTree)) {
            above.push_back(x->idx);
            gtpspr::rerootAbove(*one.speciesTree, x);
            expected.push_back(one.cheapestRootingCost());
            start.restore(*one.speciesTree);
        }
        ASSERT_GT(expected.size(), 2u);
        for (int workers : {2, 3, 8}) {
            SCOPED_TRACE(workers);
            RecordingSearch search;
            readSearch(search, text);
            gtpspr::ConstructionPlan before, after;
            before.capture(*search.speciesTree);
            gtpspr::ParallelScan scan(search, text, workers);
            std::vector<gtpspr::SpeciesNode*> nodes;
            for (std::uint32_t k : above) nodes.push_back(search.speciesTree->nodes[k]);
            std::vector<gtpspr::Heuristic::Totals> got;
            ASSERT_EQ(scan.rootingCosts(nodes, got), expected.size());
            for (std::size_t k = 0; k < expected.size(); ++k) {
                EXPECT_EQ(got[k].duplications, expected[k].duplications) << "rooting " << k;
                EXPECT_EQ(got[k].losses, expected[k].losses) << "rooting " << k;
            }
            after.capture(*search.speciesTree);
            EXPECT_EQ(after.links, before.links);
            EXPECT_FALSE(scan.hasReplicas());
        }
    }
}

}  // namespace
