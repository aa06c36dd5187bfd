// The cost of a reconciliation: A x duplications + B x losses, each gene tree
// counted with its weight.  The default A = B = 1 is the duplication + loss
// cost; B = 0 counts duplications only.
//
// Every phase compares costs in whole units: A and B are given as decimal
// numbers, so there are coprime whole numbers a and b and a positive scale
// with a = scale x A and b = scale x B exactly (0.3 and 1: b = 3, a = 10,
// scale 10).  a x D + b x L orders reconciliations exactly as A x D + B x L
// does, ties included, and stays whole, so that the leaf-adding phase keeps
// its unsigned sums and the search its exact sums where the weights allow.
// Costs are shown in the model's own terms, units / scale.
#pragma once

#include <cstdint>
#include <string>

namespace core {

struct CostModel {
    double duplication = 1.0;  // A, as given
    double loss = 1.0;         // B, as given
    std::uint32_t dupUnits = 1;   // a
    std::uint32_t lossUnits = 1;  // b
    double unitsPerCost = 1.0;    // scale: a = scale x A, b = scale x B

    // Largest a or b: the costs of the leaf-adding phase stay far inside its
    // 32-bit sums for any realistic input.
    static constexpr std::uint32_t maxUnits = 1000000;

    // The model of the option texts: non-negative decimal numbers (digits
    // with an optional fraction and exponent), not both zero.  A text that is
    // no such number, a negative one, both zero, or a pair whose whole units
    // would exceed maxUnits ends the program with an error naming the option.
    static CostModel parse(const std::string& dupText, const std::string& lossText);

    bool isDefault() const { return duplication == 1.0 && loss == 1.0; }

    // a x d + b x l.
    std::uint64_t units(std::uint64_t duplications, std::uint64_t losses) const {
        return dupUnits * duplications + lossUnits * losses;
    }
    // A cost in units, in the model's terms.
    double inModel(double units) const { return units / unitsPerCost; }
    // A x d + B x l, from the whole units.
    double cost(std::uint64_t duplications, std::uint64_t losses) const {
        return inModel(static_cast<double>(units(duplications, losses)));
    }

    // How a total under the model is named: "D + L" for the default, else
    // e.g. "D + 0.3 L", "2 D + L", "D" (losses free).
    std::string formula() const;
    // A number in the default stream format (six significant digits).
    static std::string number(double value);
};

}  // namespace core
