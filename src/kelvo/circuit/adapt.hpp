#pragma once
// Adaptation of a reactive circuit to how often its leaves change.
//
// The change frequencies are sorted into bins; the bins that occur become levels (level 0
// for the most frequently changing bin), and every leaf is moved up (`lift_leaf`) or down
// (`drop_leaf`) by as many steps as its level asks. The levels are stored in `leaf_levels`,
// so that a later call moves each leaf only by the change of its level.
//
// Decisions where the plain binning leaves a gap:
//  * Direction on later calls. After the first call a leaf sits (m - level) steps above its
//    starting place (m: the median level of that call). Keeping that relation, a leaf whose
//    level decreased (it now changes more often) is lifted by the difference, and one whose
//    level increased is dropped by the difference.
//  * Non-finite frequencies. +inf changes more often than any finite frequency: it is put
//    into the top bin (as the largest finite double). A NaN frequency carries no information:
//    the leaf does not move. It keeps its stored level, or, without one, gets the median level
//    of the call, which is the level of "not moved" on a first call. Either way the levels stay
//    aligned with the leaves: there is exactly one level per leaf.
//  * No levels at all (no leaves, or every frequency NaN): nothing moves and `leaf_levels` is
//    left as it was, since it still describes where the leaves sit.
#include <cstdint>
#include <vector>

#include "kelvo/circuit/reactive.hpp"

namespace kelvo {

// The largest `number_bins` make_bins accepts: 8 MiB of bin edges, enough for a bin width of
// 0.01 across the whole range (0.01 to 10000 changes per time unit) a leaf estimator reports.
inline constexpr std::uint64_t kMaxBins = std::uint64_t{1} << 20;

// The bin edges k * bin_size for k = 1..number_bins. Throws a UsageError (Value) for a
// bin_size that is NaN, infinite or negative, for more than kMaxBins bins, and when the last
// edge would not be finite.
std::vector<double> make_bins(double bin_size, std::uint64_t number_bins);

// What one adaptation does: the level of every leaf (empty when no frequency gets a bin; then
// nothing moves), and for every leaf the number of steps to move it: positive for lifts,
// negative for drops.
struct AdaptationPlan {
    std::vector<std::uint32_t> levels;
    std::vector<std::int64_t> steps;
};

// The plan for leaves with the given frequencies, bin edges and stored levels (empty before
// the first adaptation). Pure: the circuit is not involved.
AdaptationPlan plan_adaptation(const std::vector<double>& frequencies,
                               const std::vector<double>& bins,
                               const std::vector<std::uint32_t>& stored_levels);

// Moves every leaf by its plan, all steps of one leaf before the next leaf, in increasing leaf
// index, each step one lift_leaf or drop_leaf with `dag`; then stores the new levels.
template <class S>
void adapt(ReactiveCircuit<S>& circuit, const std::vector<double>& bins, bool dag);

#define KELVO_EXTERN_ADAPT(S) \
    extern template void adapt<S>(ReactiveCircuit<S>&, const std::vector<double>&, bool);
KELVO_FOR_EACH_SEMIRING(KELVO_EXTERN_ADAPT)
#undef KELVO_EXTERN_ADAPT

}  // namespace kelvo
