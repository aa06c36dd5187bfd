// The one-pass rooting costs against rerooting and recounting every rooting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "engine/RegionBounds.h"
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
    // Leaves are drawn with replacement, so one species can label several leaves while another
    // labels none; repeated labels are what give the rootings duplications to count.
    std::vector<std::string> parts;
    for (int i = 0; i < leaves; ++i) parts.push_back(names[rng() % names.size()]);
    return randomShape(rng, parts, true);
}

// The rooting walk done for real: reroot onto every edge and count it (the
// tree's relevant tree in species).
void bruteWalk(genedupreport::Report& r, const genedupreport::GeneSpecies& species, GeneTreeUnrooted& g,
               GeneNodeUnrooted* c, std::vector<Visit>& out) {
    // Both children are read before the loop because the recursion and reroot move the root while
    // this call is still running, so asking c again could give other nodes.
    GeneNodeUnrooted* children[2] = {c->child(0), c->child(1)};
    for (GeneNodeUnrooted* x : children) {
        if (x == nullptr) continue;
        // The subtree under x is finished before the edge above x is recorded. This order matters,
        // because the caller compares the visits with those of RootingWalk index by index.
        bruteWalk(r, species, g, x, out);
        g.reroot(x, c);
        out.emplace_back(c, x, r.countDuplications(g), engine::lossCount<false>(g, species.relevantDepth()));
    }
}

TEST(RootingCosts, EveryRootingMatchesARecount) {
    const unsigned seed = 20261222;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g"};
    for (int round = 0; round < 60; ++round) {
        std::string text = "(((a,b),(c,d)),((e,f),g));\n";
        // Gives 3 to 14 leaves; three is the least that can fill the three parts at the top.
        const int leaves = 3 + static_cast<int>(rng() % 12);
        text += "[&U]" + randomTree(rng, names, leaves) + ";\n";
        text += "(((a,b),(c,d)),((e,f),g));\n";  // covers every species
        genedupreport::Report r;
        quiet = true;
        std::srand(round);
        readSet(r, text);
        r.createLeafMapping();
        r.speciesTree->numberTree();
        r.speciesTree->preprocessLCA();
        GeneTreeUnrooted& g = *r.unrootedGeneTrees[0];
        r.mapGeneTree(g, true);
        genedupreport::GeneSpecies species(*r.speciesTree);
        species.assign(g);
        // The walk is handed the full cost of the current rooting and reports the other rootings
        // from there, so this count must be taken before anything moves the root.
        const engine::RootingCount start{r.countDuplications(g), engine::lossCount<false>(g, species.relevantDepth())};
        std::vector<Visit> fast;
        engine::RootingWalk walk(g, species.relevantDepth());
        walk.run(start, [&](GeneNodeUnrooted* upper, GeneNodeUnrooted* lower, const engine::RootingCount& c) {
            fast.emplace_back(upper, lower, c.duplications, c.losses);
        });
        // These two nodes are kept because bruteWalk leaves the root on whichever edge it tried
        // last. The edge between them is the starting rooting, which bruteWalk does not record:
        // with three leaves, one side is a single leaf and adds nothing, and the other adds two
        // visits.
        GeneNodeUnrooted* c0 = g.root->child(0);
        GeneNodeUnrooted* c1 = g.root->child(1);
        std::vector<Visit> brute;
        bruteWalk(r, species, g, c0, brute);
        bruteWalk(r, species, g, c1, brute);
        g.reroot(c0, c1);
        // Must stop the test on a mismatch, since the loop below indexes brute up to the size of
        // fast.
        ASSERT_EQ(fast.size(), brute.size()) << text;
        // Each tuple holds the two node pointers as well as the costs, so the edge, its direction
        // and its place in the order must agree too.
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
        // Each call reads the same text into its own Report after the same srand, so both routes
        // start alike and neither sees a tree the other has rerooted.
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
            r.speciesTree->numberTree();
            r.speciesTree->preprocessLCA();
            r.mapGeneTree(g, true);
            genedupreport::GeneSpecies species(*r.speciesTree);
            species.assign(g);
            unsigned d = r.countDuplications(g);
            // The cast also keeps the lambda valid: its return type is deduced, so both return
            // statements must produce the same tuple type.
            auto l = static_cast<unsigned>(engine::lossCount<false>(g, species.relevantDepth()));
            GeneNodeUnrooted* c0 = g.root->child(0);
            GeneNodeUnrooted* c1 = g.root->child(1);
            // The starting edge is the first candidate, matching the costs in d and l, so it stays
            // the choice if no other rooting replaces it.
            GeneNodeUnrooted* best0 = c0;
            GeneNodeUnrooted* best1 = c1;
            genedupreport::TestSeam::rerootingWalk(r, g, species, c0, d, l, best0, best1);
            // Continues with the d, l and best edge left by the first call, so the two sides of
            // the root compete for one choice.
            genedupreport::TestSeam::rerootingWalk(r, g, species, c1, d, l, best0, best1);
            // The walk tries many rootings, so the tree is put on the chosen edge before its
            // Newick text is taken.
            g.reroot(best0, best1);
            r.speciesTree->releaseLCA();
            return std::make_tuple(newickOf(g), d, l);
        };
        EXPECT_EQ(chosen(false), chosen(true)) << text;
    }
}

// The bound on how much a region's counter changes can lower the costs in its
// subtree, against the lowest change over every level of the subtree counted
// one by one: counter 3 moves level l (0 at the region) by l + 1 units,
// counter 1 the region alone, the duplication step and counter 2 - 6 every
// level alike.
TEST(RegionBounds, LargestDecreaseIsTheLowestChangeOverTheLevels) {
    // The first number scales the duplication step and the second all the other changes; the pairs
    // with a zero switch one of the two off.
    const std::int64_t units[][2] = {{1, 1}, {3, 1}, {1, 2}, {0, 1}, {1, 0}};
    for (const auto& [a, b] : units)
        for (std::int32_t height = 0; height <= 4; ++height)
            for (std::int64_t dupStep = -2; dupStep <= 2; ++dupStep)
                for (std::int64_t first = -2; first <= 2; ++first)
                    for (std::int64_t counter3 = -3; counter3 <= 3; ++counter3)
                        for (std::int64_t counter1 = -2; counter1 <= 2; ++counter1) {
                            // Starting from 0 means that a region where every level gets dearer
                            // has a largest decrease of 0, not a negative one.
                            std::int64_t lowest = 0;
                            // For example, units 3/1, height 2, dupStep -1, first 1, counter3 -1
                            // and counter1 2 give -1, -4 and -5 for levels 0 to 2, so the expected
                            // decrease is 5.
                            for (std::int32_t level = 0; level <= height; ++level)
                                lowest = std::min(lowest, a * dupStep + b * first + b * counter3 * (level + 1) +
                                                              (level == 0 ? b * counter1 : 0));
                            ASSERT_EQ(engine::largestDecrease(a, b, height, dupStep, first, counter3, counter1), -lowest)
                                << "units " << a << "/" << b << " height " << height << " changes " << dupStep << " "
                                << first << " " << counter3 << " " << counter1;
                        }
}

// The lowest of slope * level over levels 1..height.
TEST(RegionBounds, LowestSlopeTermOverTheLevels) {
    for (std::int64_t slope = -4; slope <= 4; ++slope)
        for (std::int32_t height = 1; height <= 5; ++height) {
            // Starts from the value at level 1 instead of 0, because level 0 is not in the range:
            // slope 3 with height 5 must give 3, while slope -4 with height 5 gives -20.
            std::int64_t lowest = slope;
            for (std::int32_t level = 1; level <= height; ++level) lowest = std::min(lowest, slope * level);
            EXPECT_EQ(engine::lowestSlopeTerm(slope, height), lowest) << slope << " " << height;
        }
}

}  // namespace
