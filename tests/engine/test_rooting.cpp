// The one-pass rooting costs against rerooting and recounting every rooting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "engine/RelevantTree.h"
#include "engine/RootingWalk.h"
#include "genedupreport/Report.h"
#include "genedupreport/TestSeam.h"
#include "support/TestUtil.h"

namespace {

using genedupreport::GeneNodeUnrooted;
using genedupreport::GeneTreeUnrooted;
using Visit = std::tuple<GeneNodeUnrooted*, GeneNodeUnrooted*, long, long>;

// A random unrooted shape (three parts at the top) over random species.
std::string randomTree(std::mt19937& rng, const std::vector<std::string>& names, int leaves) {
    std::vector<std::string> parts;
    for (int i = 0; i < leaves; ++i) parts.push_back(names[rng() % names.size()]);
    return randomShape(rng, parts, true);
}

// The rooting walk done for real: reroot onto every edge and count it.
void bruteWalk(genedupreport::Report& r, GeneTreeUnrooted& g, GeneNodeUnrooted* c, std::vector<Visit>& out) {
    GeneNodeUnrooted* children[2] = {c->child(0), c->child(1)};
    for (GeneNodeUnrooted* x : children) {
        if (x == nullptr) continue;
        bruteWalk(r, g, x, out);
        g.reroot(x, c);
        out.emplace_back(c, x, r.countDuplications(g), engine::lossCount<false>(g));
    }
}

TEST(RootingCosts, EveryRootingMatchesARecount) {
    const unsigned seed = 20261222;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g"};
    for (int round = 0; round < 60; ++round) {
        std::string text = "(((a,b),(c,d)),((e,f),g));\n";
        const int leaves = 3 + static_cast<int>(rng() % 12);
        text += "[&U]" + randomTree(rng, names, leaves) + ";\n";
        text += "(((a,b),(c,d)),((e,f),g));\n";  // covers every species
        genedupreport::Report r;
        quiet = true;
        std::srand(round);
        readSet(r, text);
        r.createLeafMapping();
        r.speciesTree->preprocessLCA();
        GeneTreeUnrooted& g = *r.unrootedGeneTrees[0];
        r.mapGeneTree(g, true);
        engine::buildRelevantTree(r.speciesTree->root, g, false);
        const engine::RootingCount start{r.countDuplications(g), engine::lossCount<false>(g)};
        std::vector<Visit> fast;
        engine::RootingWalk<GeneTreeUnrooted> walk(g);
        walk.run(start, [&](GeneNodeUnrooted* upper, GeneNodeUnrooted* lower, const engine::RootingCount& c) {
            fast.emplace_back(upper, lower, c.duplications, c.losses);
        });
        GeneNodeUnrooted* c0 = g.root->child(0);
        GeneNodeUnrooted* c1 = g.root->child(1);
        std::vector<Visit> brute;
        bruteWalk(r, g, c0, brute);
        bruteWalk(r, g, c1, brute);
        g.reroot(c0, c1);
        ASSERT_EQ(fast.size(), brute.size()) << text;
        for (std::size_t i = 0; i < fast.size(); ++i) EXPECT_EQ(fast[i], brute[i]) << text << " edge " << i;
        r.speciesTree->releaseLCA();
    }
}

// The report's choice by the one-pass walk equals the choice of the
// rerooting walk it stands in for.
TEST(RootingCosts, ReportChoosesWhatTheRerootingWalkChooses) {
    const unsigned seed = 7771;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g"};
    for (int round = 0; round < 60; ++round) {
        const std::string text = "(((a,b),(c,d)),((e,f),g));\n[&U]" +
                                 randomTree(rng, names, 3 + static_cast<int>(rng() % 12)) +
                                 ";\n(((a,b),(c,d)),((e,f),g));\n";
        quiet = true;
        auto chosen = [&](bool byWalk) {
            genedupreport::Report r;
            std::srand(round);
            readSet(r, text);
            r.createLeafMapping();
            GeneTreeUnrooted& g = *r.unrootedGeneTrees[0];
            if (!byWalk) {
                r.computeGeneDuplications(true);
                return std::make_tuple(newickOf(g), g.duplications, g.losses);
            }
            r.speciesTree->preprocessLCA();
            r.mapGeneTree(g, true);
            engine::buildRelevantTree(r.speciesTree->root, g, false);
            unsigned d = r.countDuplications(g), l = static_cast<unsigned>(engine::lossCount<false>(g));
            r.bestChild0 = g.root->child(0);
            r.bestChild1 = g.root->child(1);
            GeneNodeUnrooted* c0 = g.root->child(0);
            GeneNodeUnrooted* c1 = g.root->child(1);
            genedupreport::TestSeam::rerootingWalk(r, g, c0, d, l);
            genedupreport::TestSeam::rerootingWalk(r, g, c1, d, l);
            g.reroot(r.bestChild0, r.bestChild1);
            r.speciesTree->releaseLCA();
            return std::make_tuple(newickOf(g), d, l);
        };
        EXPECT_EQ(chosen(false), chosen(true)) << text;
    }
}

}  // namespace
