// The cost model from its option texts: the whole units every phase compares,
// the scale back to the model's terms, and its name.
#include <gtest/gtest.h>

#include <string>

#include "core/CostModel.h"
#include "tree/Globals.h"

namespace {

// The two costs are reduced to the smallest whole numbers with the same ratio, so sums of them
// compare exactly as integers. "1" and "0.3" become 10 and 3 with 10 units per unit of cost; "2"
// and "2" become 1 and 1 with 0.5, since one unit then stands for a cost of 2. A cost of 0 stays 0
// and the other becomes 1.
TEST(CostModel, WholeUnitsScaleAndFormula) {
    struct Case {
        const char* dup;
        const char* loss;
        std::uint32_t dupUnits, lossUnits;
        double unitsPerCost;
        const char* formula;
        bool isDefault;
    };
    const Case cases[] = {
        {"1", "1", 1, 1, 1, "D + L", true},
        {"1.0", "1e0", 1, 1, 1, "D + L", true},
        {"1", "0", 1, 0, 1, "D", false},
        {"0", "1", 0, 1, 1, "L", false},
        {"1", "0.3", 10, 3, 10, "D + 0.3 L", false},
        {"0.30", "1", 3, 10, 10, "0.3 D + L", false},
        {"2", "2", 1, 1, 0.5, "2 D + 2 L", false},
        {"0.5", "0.25", 2, 1, 4, "0.5 D + 0.25 L", false},
        {"+3", "1.5", 2, 1, 2.0 / 3.0, "3 D + 1.5 L", false},
        {"2e3", "1000", 2, 1, 0.001, "2000 D + 1000 L", false},
        {".5", "0", 1, 0, 2, "0.5 D", false},
        {"1", "0.000001", 1000000, 1, 1000000, "D + 1e-06 L", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dup) + " " + c.loss);
        const core::CostModel m = core::CostModel::parse(c.dup, c.loss);
        EXPECT_EQ(m.dupUnits, c.dupUnits);
        EXPECT_EQ(m.lossUnits, c.lossUnits);
        // Factors such as 2 / 3, from "+3" and "1.5", have no exact binary form, so the comparison
        // allows the rounding of a few last places.
        EXPECT_DOUBLE_EQ(m.unitsPerCost, c.unitsPerCost);
        EXPECT_EQ(m.formula(), c.formula);
        EXPECT_EQ(m.isDefault(), c.isDefault);
        // The units are the model scaled: 7 duplications and 11 losses.
        EXPECT_DOUBLE_EQ(m.cost(7, 11), m.duplication * 7 + m.loss * 11);
    }
}

TEST(CostModel, DefaultIsDuplicationsPlusLosses) {
    const core::CostModel m;
    EXPECT_TRUE(m.isDefault());
    EXPECT_EQ(m.units(3, 4), 7u);
    // With one unit per cost the way back changes nothing, and a fractional amount is kept rather
    // than rounded.
    EXPECT_EQ(m.inModel(7.5), 7.5);
}

// Rows cover text that is no usable number, a negative cost, two zeros and a ratio that is too
// wide. "1e7" against "1" would need 10000000 units, over the limit of 1000000 that "1" against
// "0.000001" reaches exactly in the first test.
TEST(CostModel, ErrorsNameTheOption) {
    struct Case {
        const char* dup;
        const char* loss;
        const char* message;
    };
    const Case cases[] = {
        {"-0.5", "1", "--dup-cost has to be 0 or greater, not -0.5"},
        {"1", "abc", "--loss-cost needs a number of 0 or greater, not 'abc'"},
        {"1", "1e", "--loss-cost needs a number of 0 or greater, not '1e'"},
        {"1", "1e99", "--loss-cost needs a number of 0 or greater, not '1e99'"},
        {"1", "nan", "--loss-cost needs a number of 0 or greater, not 'nan'"},
        {"1.2.3", "1", "--dup-cost needs a number of 0 or greater, not '1.2.3'"},
        {".", "1", "--dup-cost needs a number of 0 or greater, not '.'"},
        {"0", "0e5", "--dup-cost and --loss-cost are both 0: every species tree would cost nothing"},
        {"1e7", "1", "--dup-cost 1e7 and --loss-cost 1 are too far apart or have too many significant digits: "
                     "their ratio must be one of whole numbers up to 1000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dup) + " " + c.loss);
        try {
            core::CostModel::parse(c.dup, c.loss);
            // Reached only if parse returns normally. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "no error";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
