// The bottom of the engine: its types and the small helpers every pass
// shares (weights, counts times weights, the rest side of v, the relevant
// tree's links).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/CostModel.h"
#include "engine/EngineOptions.h"
#include "engine/RelevantTree.h"
#include "tree/Globals.h"

namespace engine {

template <class Phase, class TreeSetT>
class EngineBase : public TreeSetT {
public:
    using SpeciesNode = typename Phase::SpeciesNode;
    using GeneNodeRooted = typename Phase::GeneNodeRooted;
    using GeneTreeRooted = typename Phase::GeneTreeRooted;
    using GeneNodeUnrooted = typename Phase::GeneNodeUnrooted;
    using GeneTreeUnrooted = typename Phase::GeneTreeUnrooted;
    using Cost = typename Phase::Cost;

    explicit EngineBase(const EngineOptions& options = {}) : engineOptions(options) {}

    // Every cost of the engine is a x duplications + b x losses in the whole
    // units of the cost model (a gene tree's weight multiplying both).
    const core::CostModel& model() const { return costModel; }

    // How the engine evaluates, as made.
    const EngineOptions& options() const { return engineOptions; }

protected:
    core::CostModel costModel;

    template <class GeneTree>
    static Cost weightOf(GeneTree& g) {
        if constexpr (Phase::weighted)
            return static_cast<Cost>(g.weight);
        else
            return Cost(1);
    }
    // What one duplication and one loss of g add, in the model's units.
    template <class GeneTree>
    Cost dupWeightOf(GeneTree& g) const {
        return weightOf(g) * static_cast<Cost>(costModel.dupUnits);
    }
    template <class GeneTree>
    Cost lossWeightOf(GeneTree& g) const {
        return weightOf(g) * static_cast<Cost>(costModel.lossUnits);
    }

    // count * w for a whole count (wrapping for unsigned costs).
    template <class N>
    static Cost times(N count, Cost w) {
        return static_cast<Cost>(count) * w;
    }

    // (a - b) * w, the difference taken in the cost type.
    static Cost diff(std::uint32_t a, std::uint32_t b, Cost w) {
        if constexpr (std::is_floating_point_v<Cost>)
            return (static_cast<Cost>(a) - static_cast<Cost>(b)) * w;
        else
            return static_cast<Cost>(a - b) * w;
    }

    template <class GeneTree>
    int lossOf(GeneTree& g) {
        return engine::lossCount<Phase::nullNeutral>(g);
    }

private:
    EngineOptions engineOptions;
};

}  // namespace engine
