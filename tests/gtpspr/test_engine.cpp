/*
 * Checks offered positions against fixed costs: each test reads a species tree and gene trees,
 * builds the leaf mapping, prunes d and compares duplications and losses wherever d can be
 * regrafted.
 */
#include <gtest/gtest.h>

#include "support/RecordingSearch.h"
#include "support/TestUtil.h"

namespace {

std::string label(RecordingSearch& r, gtpspr::SpeciesNode* x) {
    std::ostringstream out;
    r.speciesTree->subtree2newickDFS(out, x);
    return out.str();
}

TEST(Engine, WorkedCase) {
    RecordingSearch r;
    quiet = true;
    readSet(r, "(d,(a,(b,c)));\n((d,a),(b,c));\n");
    r.createLeafMapping();
    gtpspr::SpeciesNode* d = r.speciesTree->leaves[0];
    r.computeGeneDuplications(d, false);
    ASSERT_EQ(r.offered.size(), 5u);
    const char* names[] = {"(a,(b,c))", "a", "(b,c)", "b", "c"};
    const double score[] = {1, 0, 1, 1, 1};
    // Offer 1 puts d beside a, giving ((d,a),(b,c)), the gene tree itself, hence 0 and 0.
    const double loss[] = {3, 0, 3, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(label(r, r.offered[i].target), names[i]);
        EXPECT_EQ(r.offered[i].score, score[i]) << i;
        EXPECT_EQ(r.offered[i].lossScore, loss[i]) << i;
    }
}

TEST(Engine, WorkedCaseWeighted) {
    RecordingSearch r;
    quiet = true;
    readSet(r, "(d,(a,(b,c)));\n((d,a),(b,c));\n[&WEIGHT=0.5](a,(d,b));\n");
    r.createLeafMapping();
    r.computeGeneDuplications(r.speciesTree->leaves[0], false);
    ASSERT_EQ(r.offered.size(), 5u);
    const double score[] = {1.5, 0.5, 1, 1, 1};
    // The 0.5 tree lacks c, so it is scored on (d,(a,b)) at offer 0: 1 duplication and 3 losses
    // add 0.5 and 1.5.
    const double loss[] = {4.5, 1.5, 3, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(r.offered[i].score, score[i]) << i;
        EXPECT_EQ(r.offered[i].lossScore, loss[i]) << i;
    }
}

}  // namespace
