/*
 * Plans and applies the adaptation of a circuit's leaves to their change frequencies. make_bins
 * builds ascending bin edges, and plan_adaptation turns frequencies into per-leaf levels and
 * signed step counts without touching any circuit. adapt passes the previous call's leaf_levels to
 * plan_adaptation, so each leaf's steps are the change of its level. It then runs the moves,
 * refreshes dependencies once, and only after that stores the new levels.
 */
#include "kelvo/circuit/adapt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "kelvo/circuit/clustering.hpp"
#include "kelvo/circuit/invariants.hpp"
#include "kelvo/circuit/restructure.hpp"
#include "kelvo/core/errors.hpp"

namespace kelvo {

// For example, bin_size 0.5 and number_bins 3 give {0.5, 1.0, 1.5}, and number_bins 0 gives an
// empty list; a bin_size of 0 passes and makes every edge 0.
std::vector<double> make_bins(double bin_size, std::uint64_t number_bins) {
    if (!std::isfinite(bin_size) || bin_size < 0.0)
        value_error("bin_size must be a finite number >= 0, got " + std::to_string(bin_size));
    if (number_bins > kMaxBins)
        value_error("number_bins must be at most " + std::to_string(kMaxBins) + ", got " +
                    std::to_string(number_bins));
    // The largest edge pushed below is number_bins * bin_size, so checking this product covers
    // every edge.
    if (!std::isfinite(static_cast<double>(number_bins) * bin_size))
        value_error("bin_size * number_bins must be finite");
    std::vector<double> bins;
    bins.reserve(static_cast<std::size_t>(number_bins));
    for (std::uint64_t k = 1; k <= number_bins; ++k)
        bins.push_back(static_cast<double>(k) * bin_size);
    return bins;
}

AdaptationPlan plan_adaptation(const std::vector<double>& frequencies,
                               const std::vector<double>& bins,
                               const std::vector<std::uint32_t>& stored) {
    // Bin only the frequencies that say something; +inf belongs to the top bin.
    std::vector<double> known;
    std::vector<std::size_t> leaf_of;
    known.reserve(frequencies.size());
    leaf_of.reserve(frequencies.size());
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const double f = frequencies[i];
        if (std::isnan(f)) continue;
        known.push_back(
            f == std::numeric_limits<double>::infinity() ? std::numeric_limits<double>::max() : f);
        leaf_of.push_back(i);
    }
    // part[j] belongs to leaf leaf_of[j], which keeps the levels aligned with the leaves although
    // NaN entries were skipped.
    const std::vector<std::size_t> part = partitioning(known, bins);
    if (part.size() != known.size()) fail("partitioning dropped a frequency that has a bin");
    AdaptationPlan plan;
    if (part.empty()) return plan;

    std::vector<std::size_t> sorted = part;
    const auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    // nth_element places the element of index size/2, the upper median when the count is even:
    // levels {0,2,1,2} give 2.
    std::nth_element(sorted.begin(), mid, sorted.end());
    const auto median = static_cast<std::uint32_t>(*mid);

    // A leaf without a known frequency stays where it is: it keeps its stored level, and on a
    // first adaptation (or without a stored level) it gets the median, the level of no move.
    plan.levels.resize(frequencies.size());
    for (std::size_t i = 0; i < frequencies.size(); ++i)
        plan.levels[i] = i < stored.size() ? stored[i] : median;
    for (std::size_t j = 0; j < part.size(); ++j)
        plan.levels[leaf_of[j]] = static_cast<std::uint32_t>(part[j]);

    plan.steps.assign(frequencies.size(), 0);
    // Without stored levels each step is median - level: with median 1, a level-0 leaf is lifted
    // once and a level-2 leaf dropped once. Leaves beyond a non-empty stored list keep 0 steps.
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        const auto level = static_cast<std::int64_t>(plan.levels[i]);
        if (stored.empty())
            plan.steps[i] = static_cast<std::int64_t>(median) - level;
        else if (i < stored.size())
            plan.steps[i] = static_cast<std::int64_t>(stored[i]) - level;
    }
    return plan;
}

template <class S>
void adapt(ReactiveCircuit<S>& circuit, const std::vector<double>& bins, bool dag) {
    std::vector<double> frequencies;
    frequencies.reserve(circuit.leaves.size());
    for (const auto& leaf : circuit.leaves) frequencies.push_back(leaf.frequency);
    AdaptationPlan plan = plan_adaptation(frequencies, bins, circuit.leaf_levels);
    // An empty plan means no frequency got a bin; returning here leaves leaf_levels untouched.
    if (plan.levels.empty()) return;
    // The leaves' dependents are brought up to date once, after the last move.
    bool moved = false;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const auto leaf = static_cast<std::uint32_t>(i);
        // moved is set in the increment, so it turns true only after a completed lift or drop.
        for (std::int64_t s = plan.steps[i]; s > 0; --s, moved = true)
            lift_leaf(circuit, leaf, dag, Dependents::Stale);
        for (std::int64_t s = plan.steps[i]; s < 0; ++s, moved = true)
            drop_leaf(circuit, leaf, dag, Dependents::Stale);
    }
    if (moved) {
        circuit.update_dependencies();
#ifdef KELVO_CHECK_INVARIANTS
        check_invariants(circuit);
#endif
    }
    circuit.leaf_levels = std::move(plan.levels);
}

// Instantiates adapt for every semiring KELVO_FOR_EACH_SEMIRING names, matching the header's
// extern declarations.
#define KELVO_INSTANTIATE_ADAPT(S) \
    template void adapt<S>(ReactiveCircuit<S>&, const std::vector<double>&, bool);
KELVO_FOR_EACH_SEMIRING(KELVO_INSTANTIATE_ADAPT)
#undef KELVO_INSTANTIATE_ADAPT

}  // namespace kelvo
