// Random circuits under random sequences of lift_leaf, drop_leaf and adapt, in every
// semiring: after every operation the structure is consistent, the incremental update
// reports what a full update computes, and every target keeps its value.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "circuit/circuit_checks.hpp"
#include "kelvo/circuit/adapt.hpp"
#include "kelvo/circuit/add_sum_product_dag.hpp"
#include "kelvo/circuit/restructure.hpp"

using namespace kelvo;
using namespace kelvo::testing;

namespace {

using Rng = std::mt19937_64;

double uniform(Rng& rng, double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
}
std::size_t pick(Rng& rng, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// Value layout per semiring: the circuit's value_size, a raw leaf value for the leaf's
// creation, and a new value as leaf_update takes it.
template <class S>
struct Layout {
    static std::size_t value_size(std::size_t) { return 2; }
    static Vector initial(Rng& rng, std::size_t, std::size_t) { return next(rng); }
    static Vector next(Rng& rng) { return {uniform(rng, 0.05, 0.95), uniform(rng, 0.05, 0.95)}; }
};
template <>
struct Layout<Boolean> {
    static std::size_t value_size(std::size_t) { return 2; }
    static Vector initial(Rng& rng, std::size_t, std::size_t) { return next(rng); }
    static Vector next(Rng& rng) { return {pick(rng, 4) ? 0.8 : 0.0, pick(rng, 4) ? 0.8 : 0.0}; }
};
template <>
struct Layout<ProbGradient> {
    // Slot 0 the probability, slot k + 1 the derivative by leaf k.
    static std::size_t value_size(std::size_t leaves) { return 1 + leaves; }
    static Vector initial(Rng& rng, std::size_t, std::size_t value_size) {
        Vector v(value_size, 0.0);
        v.mut()[0] = uniform(rng, 0.05, 0.95);
        return v;
    }
    static Vector next(Rng& rng) { return {uniform(rng, 0.05, 0.95)}; }
};
template <>
struct Layout<CriticalExplanation> {
    // Two cells: blocks P, v, tag, w of two slots each.
    static std::size_t value_size(std::size_t) { return 8; }
    static Vector initial(Rng& rng, std::size_t, std::size_t) {
        Vector v(8, 0.0);
        v.mut()[0] = uniform(rng, 0.05, 0.95);
        v.mut()[1] = uniform(rng, 0.05, 0.95);
        return v;
    }
    static Vector next(Rng& rng) { return {uniform(rng, 0.05, 0.95), uniform(rng, 0.05, 0.95)}; }
};

// A circuit as compiled programs make them: one node per target, rows of distinct leaves.
// Some targets repeat another's rows (so equal sub-circuits arise), some rows repeat.
template <class S>
ReactiveCircuit<S> random_circuit(Rng& rng) {
    const std::size_t leaves = 4 + pick(rng, 4);
    ReactiveCircuit<S> c(Layout<S>::value_size(leaves));
    for (std::size_t i = 0; i < leaves; ++i)
        c.push_leaf(Layout<S>::initial(rng, i, c.value_size), "l" + std::to_string(i), 0.0);
    const std::size_t targets = 2 + pick(rng, 3);
    std::vector<SumProduct> made;
    for (std::size_t t = 0; t < targets; ++t) {
        SumProduct rows;
        if (!made.empty() && pick(rng, 4) == 0) {
            rows = made[pick(rng, made.size())];
        } else {
            const std::size_t count = 1 + pick(rng, 5);
            for (std::size_t r = 0; r < count; ++r) {
                if (!rows.empty() && pick(rng, 6) == 0) {
                    rows.push_back(rows[pick(rng, rows.size())]);
                    continue;
                }
                std::vector<std::uint32_t> row;
                const std::size_t width = pick(rng, 12) == 0 ? 0 : 1 + pick(rng, 3);
                for (std::size_t k = 0; k < width; ++k) {
                    const auto leaf = static_cast<std::uint32_t>(pick(rng, leaves));
                    if (std::find(row.begin(), row.end(), leaf) == row.end()) row.push_back(leaf);
                }
                rows.push_back(row);
            }
        }
        made.push_back(rows);
        c.add_sum_product(rows, "t" + std::to_string(t));
    }
    return c;
}

// A circuit as the factorized compiler makes them: per target a deep DAG of sum-product
// nodes (add_sum_product_dag), whose rows read leaves and earlier nodes; every node is read
// by some later node, and leaves recur at many depths.
template <class S>
ReactiveCircuit<S> random_dag_circuit(Rng& rng) {
    const std::size_t leaves = 4 + pick(rng, 5);
    ReactiveCircuit<S> c(Layout<S>::value_size(leaves));
    for (std::size_t i = 0; i < leaves; ++i)
        c.push_leaf(Layout<S>::initial(rng, i, c.value_size), "l" + std::to_string(i), 0.0);
    const std::size_t targets = 1 + pick(rng, 3);
    for (std::size_t t = 0; t < targets; ++t) {
        SumProductDag dag;
        const std::size_t nodes = 2 + pick(rng, 7);
        std::vector<bool> read(nodes, false);
        for (std::size_t k = 0; k < nodes; ++k) {
            std::vector<DagRow> rows(1 + pick(rng, 3));
            for (DagRow& row : rows) {
                const std::size_t width = 1 + pick(rng, 3);
                for (std::size_t w = 0; w < width; ++w) {
                    DagInput input{true, static_cast<std::uint32_t>(pick(rng, leaves))};
                    if (k > 0 && pick(rng, 2) == 0) {
                        input = {false, static_cast<std::uint32_t>(pick(rng, k))};
                        if (!read[k - 1] && pick(rng, 2) == 0)
                            input.index = static_cast<std::uint32_t>(k - 1);
                    }
                    if (std::find(row.begin(), row.end(), input) != row.end()) continue;
                    if (!input.leaf) read[input.index] = true;
                    row.push_back(input);
                }
            }
            dag.nodes.push_back(std::move(rows));
        }
        // A node nobody reads is read by a row of a later node.
        for (std::size_t k = 0; k + 1 < nodes; ++k) {
            if (read[k]) continue;
            auto& rows = dag.nodes[k + 1 + pick(rng, nodes - k - 1)];
            rows[pick(rng, rows.size())].push_back({false, static_cast<std::uint32_t>(k)});
            read[k] = true;
        }
        add_sum_product_dag(c, dag, "t" + std::to_string(t));
    }
    return c;
}

template <class S>
using CircuitMaker = ReactiveCircuit<S> (*)(Rng&);

// A flat circuit stays small under restructuring; a deep DAG unfolds (copies of shared
// children) and its sequence ends early once it holds 600 nodes.
template <class S>
void run_random_sequence(std::uint64_t seed, CircuitMaker<S> make = random_circuit<S>,
                         int steps = 30, bool may_grow = false) {
    Rng rng(seed);
    ReactiveCircuit<S> c = make(rng);
    const auto leaves = static_cast<std::uint32_t>(c.leaves.size());
    std::ostringstream log;
    log << "seed " << seed << "\n" << dump(c);
    INFO(log.str());
    Values seen;
    merge_into(seen, c.full_update());
    double now = 0.0;
    const double frequencies[] = {0.2,
                                  1.5,
                                  2.5,
                                  4.0,
                                  9.0,
                                  9.5,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()};
    for (int step = 0; step < steps; ++step) {
        // Sometimes new leaf values first: the incremental update must follow them.
        if (pick(rng, 4) == 0) {
            for (std::size_t k = 1 + pick(rng, 2); k-- > 0;)
                leaf_update(c, static_cast<std::uint32_t>(pick(rng, leaves)), Layout<S>::next(rng),
                            now += 1.0);
            merge_into(seen, c.update());
            REQUIRE(value_differences(full_values(c), seen) == "");
        }
        const Values before = full_values(c);
        const bool dag = pick(rng, 2) == 0;
        const std::size_t kind = pick(rng, 10);
        // Leaf index `leaves` is beyond the list: nothing holds it.
        const auto leaf = static_cast<std::uint32_t>(pick(rng, leaves + 1));
        if (kind < 4) {
            log << "lift_leaf(" << leaf << ", " << dag << ")\n";
            lift_leaf(c, leaf, dag);
        } else if (kind < 8) {
            log << "drop_leaf(" << leaf << ", " << dag << ")\n";
            drop_leaf(c, leaf, dag);
        } else {
            log << "adapt(" << dag << ") frequencies";
            for (auto& l : c.leaves) {
                l.frequency = frequencies[pick(rng, pick(rng, 5) == 0 ? 8 : 6)];
                log << " " << l.frequency;
            }
            log << "\n";
            const std::size_t stored = c.leaf_levels.size();
            adapt(c, make_bins(1.0 + static_cast<double>(pick(rng, 2)), pick(rng, 6)), dag);
            CHECK((c.leaf_levels.size() == leaves || c.leaf_levels.size() == stored));
        }
        REQUIRE(invariant_problems(c) == "");
        merge_into(seen, c.update());
        const Values after = full_values(c);
        REQUIRE(value_differences(after, seen) == "");
        REQUIRE(value_differences(before, after) == "");
        if (may_grow && c.structure.node_count() >= 600) break;
        REQUIRE(c.structure.node_count() < 2000);
    }
    // The circuit's own full update agrees as well.
    Values full;
    merge_into(full, c.full_update());
    CHECK(value_differences(full, seen) == "");
}

}  // namespace

TEST_CASE_TEMPLATE("random restructuring keeps every target's value", S, LogProb, MaxProduct, Fuzzy,
                   Boolean, ProbGradient, CriticalExplanation) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) run_random_sequence<S>(seed);
}

TEST_CASE_TEMPLATE("long random restructuring of deep DAGs keeps every target's value", S, LogProb,
                   MaxProduct, Fuzzy, Boolean, ProbGradient, CriticalExplanation) {
    // KELVO_RESTRUCTURE_SEQUENCES runs more sequences than the normal suite does.
    std::uint64_t sequences = 12;
    if (const char* more = std::getenv("KELVO_RESTRUCTURE_SEQUENCES"))
        sequences = std::strtoull(more, nullptr, 10);
    for (std::uint64_t seed = 1; seed <= sequences; ++seed)
        run_random_sequence<S>(1000 + seed, random_dag_circuit<S>, 120, true);
}
