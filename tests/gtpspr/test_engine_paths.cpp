// The sparse evaluation against the full-tree reference passes: the same
// offered positions with bit-identical costs, and the same rootings.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "core/RelevantTree.h"
#include "support/RecordingSearch.h"
#include "support/TestUtil.h"

namespace {

// The first line is the species tree and the second a gene tree over the same full set of names,
// so no species is without genes; two to seven random gene trees follow.
std::string randomSet(std::mt19937& rng) {
    const int species = 4 + static_cast<int>(rng() % 14);
    std::vector<std::string> names;
    for (int i = 0; i < species; ++i) names.push_back("s" + std::to_string(i));
    std::string text = randomShape(rng, names, false) + ";\n" + randomShape(rng, names, false) + ";\n";
    // These weights are small integers or binary fractions, so the weighted sums are exact in a
    // double and do not depend on the order of addition, which the bit-exact comparison relies on.
    const char* weights[] = {"", "[&WEIGHT=0.5]", "[&WEIGHT=2]", "[&WEIGHT=0.25]", "[&WEIGHT=3]"};
    const int trees = 2 + static_cast<int>(rng() % 6);
    for (int t = 0; t < trees; ++t) {
        std::vector<std::string> leaves;
        const int n = 2 + static_cast<int>(rng() % 12);
        // The bound is redrawn for each leaf: with 10 species and rng() % 20 giving 1 it is
        // min(10, 4), so only s0 to s3 can be picked. Low-numbered species therefore repeat more
        // often, which makes duplications likely.
        for (int i = 0; i < n; ++i) leaves.push_back(names[rng() % std::min<std::size_t>(names.size(), 3 + rng() % 20)]);
        // An unrooted tree is written with a three-way top, so it needs at least three leaves.
        const bool unrooted = rng() % 2 == 0 && n >= 3;
        text += std::string(unrooted ? "[&U]" : "") + weights[rng() % 5] + randomShape(rng, leaves, unrooted) + ";\n";
    }
    return text;
}

struct Scan {
    std::vector<double> costs;       // score and lossScore of every offered position, in order
    std::vector<std::string> trees;  // gene trees after computeBestRooting
};

Scan scanAll(const std::string& text, bool reference, bool perPosition) {
    RecordingSearch r;
    if (reference) r.useReferencePath();
    quiet = true;
    std::srand(7);  // the same resolution of three-way tops in both runs
    readSet(r, text);
    r.createLeafMapping();
    Scan out;
    auto& nodes = r.speciesTree->nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        gtpspr::SpeciesNode* v = nodes[i];
        if (v == r.speciesTree->root) continue;
        // The sibling must be read before v is moved up to the root, because it marks the place v
        // returns to.
        gtpspr::SpeciesNode* s = v->getSibling();
        r.speciesTree->moveSubtree(v, r.speciesTree->root);
        r.offered.clear();
        r.computeGeneDuplications(v, perPosition);
        for (const RecordedPosition& p : r.offered) {
            out.costs.push_back(p.score);
            out.costs.push_back(p.lossScore);
        }
        // Putting v back above its old sibling lets the next node's scan, and the final rooting,
        // start from the input species tree.
        r.speciesTree->moveSubtree(v, s);
    }
    r.computeBestRooting();
    for (auto* g : r.unrootedGeneTrees) out.trees.push_back(newickOf(*g));
    return out;
}

TEST(EnginePaths, SparseEvaluationEqualsTheReferencePasses) {
    const unsigned seed = 424242;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 80; ++round) {
        const std::string text = randomSet(rng);
        for (bool perPosition : {false, true}) {
            const Scan fast = scanAll(text, false, perPosition);
            const Scan reference = scanAll(text, true, perPosition);
            // The doubles are compared exactly, with no tolerance, and ASSERT ends the test at the
            // first input that differs.
            ASSERT_EQ(fast.costs, reference.costs) << text << "perPosition " << perPosition;
            EXPECT_EQ(fast.trees, reference.trees) << text;
        }
    }
}

TEST(EnginePaths, InexactWeightsTakeTheReferencePath) {
    // 0.1 is not a multiple of a power of two: sums would depend on their
    // order, so the engine keeps the gene-tree order of additions.
    RecordingSearch r;
    quiet = true;
    readSet(r, "((a,b),c);\n[&WEIGHT=0.1]((a,c),b);\n[&WEIGHT=0.3](a,b);\n");
    r.createLeafMapping();
    gtpspr::SpeciesNode* c = r.speciesTree->leaves[2];
    r.computeGeneDuplications(c, false);
    // Pruning c leaves (a,b), whose three nodes give three positions; offer 0 grafts c back above
    // (a,b), where the 0.3 tree costs nothing.
    ASSERT_EQ(r.offered.size(), 3u);
    // ((a,c),b) on ((a,b),c) costs 1 + 3 once every position gives it back.
    EXPECT_DOUBLE_EQ(r.offered[0].score + r.offered[0].lossScore, 0.4);
}

// computeBestRooting's one-pass choice equals the choice of the rerooting
// walk moveRoot2 it stands in for.
TEST(EnginePaths, BestRootingEqualsTheRerootingWalk) {
    const unsigned seed = 5150;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 60; ++round) {
        const std::string text = randomSet(rng);
        quiet = true;
        auto rootings = [&](bool byWalk) {
            RecordingSearch r;
            // Both runs must resolve each three-way top alike, since the walk and the one-pass
            // choice start from that rooting.
            std::srand(3);
            readSet(r, text);
            r.createLeafMapping();
            if (!byWalk) {
                r.computeBestRooting();
            } else {
                r.speciesTree->numberTree();
                r.speciesTree->preprocessLCA();
                for (auto* g : r.unrootedGeneTrees) {
                    if (g->root->isLeaf()) continue;
                    r.mapGeneTree(*g, true);
                    // This needs the mapping made just before it, and it leaves state on the
                    // shared species tree that resetRelevantTree clears before the next gene tree.
                    core::buildRelevantTree(r.speciesTree->root, *g, false);
                    const double w = g->weight;
                    r.bestRootingCost = r.countDuplications(*g) * w + core::lossCount<false>(*g) * w;
                    // The current rooting is the first candidate, so if the walk finds nothing
                    // cheaper the final reroot keeps this edge.
                    r.bestRootingEdge[0] = g->root->child(0);
                    r.bestRootingEdge[1] = g->root->child(1);
                    gtpspr::GeneNodeUnrooted* c0 = g->root->child(0);
                    gtpspr::GeneNodeUnrooted* c1 = g->root->child(1);
                    r.moveRoot2(*g, c0, r.bestRootingCost);
                    r.moveRoot2(*g, c1, r.bestRootingCost);
                    g->reroot(r.bestRootingEdge[0], r.bestRootingEdge[1]);
                    core::resetRelevantTree(r.speciesTree->root);
                }
                r.speciesTree->releaseLCA();
            }
            std::vector<std::string> out;
            for (auto* g : r.unrootedGeneTrees) out.push_back(newickOf(*g));
            return out;
        };
        EXPECT_EQ(rootings(false), rootings(true)) << text;
    }
}

}  // namespace
