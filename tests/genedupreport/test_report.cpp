#include <gtest/gtest.h>

#include "genedupreport/Report.h"
#include "support/TestUtil.h"

namespace {

std::string report(const std::string& text, bool showGeneTrees = true, Format format = newick) {
    genedupreport::Report r;
    readSet(r, text);
    std::ostringstream out;
    r.createReportInComment(out, true, 1, showGeneTrees, true, format);
    return out.str();
}

TEST(Report, WorkedExampleNewick) {
    const std::string expected =
        "[Species tree 1]\n"
        "[Size: 5 nodes 3 leaves]\n"
        "[Reconciliation cost (GD + L): 1 + 3 = 4]\n"
        "((a,b),c);\n"
        "\n"
        "[Gene trees]\n"
        "[Rooted gene tree 1]\n"
        "[Size: 5 nodes 3 leaves]\n"
        "[Gene duplications + Losses: 1 + 3 = 4]\n"
        "((a,c),b);\n"
        "\n"
        "[Rooted gene tree 2 (unrooted in input)]\n"
        "[Size: 5 nodes 3 leaves]\n"
        "[Gene duplications + Losses: 0 + 0 = 0]\n"
        "((a,b),c);\n";
    EXPECT_EQ(report("((a,b),c);\n((a,c),b);\n[&U](a,(b,c));\n"), expected);
}

}  // namespace
