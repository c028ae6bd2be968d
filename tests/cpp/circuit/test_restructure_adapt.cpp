// Adaptation by change frequency: bin edges, the plan of levels and moves, and the moves on
// a circuit.
#include <doctest/doctest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "circuit/circuit_checks.hpp"
#include "kelvo/circuit/adapt.hpp"

using namespace kelvo;
using namespace kelvo::testing;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
using LevelList = std::vector<std::uint32_t>;
using Steps = std::vector<std::int64_t>;
}  // namespace

TEST_CASE("make_bins builds k * bin_size and rejects what it cannot handle") {
    CHECK(make_bins(1.0, 3) == std::vector<double>{1.0, 2.0, 3.0});
    CHECK(make_bins(2.5, 0).empty());
    CHECK(make_bins(0.1, 10).back() == 1.0);  // a running sum would give 0.9999999999999999
    CHECK(make_bins(0.0, 2) == std::vector<double>{0.0, 0.0});
    CHECK(make_bins(1.0, kMaxBins).size() == kMaxBins);

    struct Bad {
        double bin_size;
        std::uint64_t number_bins;
    };
    for (const Bad& bad :
         {Bad{nan_, 3}, Bad{-1.0, 3}, Bad{inf, 3}, Bad{-inf, 1}, Bad{1.0, kMaxBins + 1},
          Bad{1.0, std::numeric_limits<std::uint64_t>::max()}, Bad{1e308, 10}}) {
        CAPTURE(bad.bin_size);
        CAPTURE(bad.number_bins);
        try {
            make_bins(bad.bin_size, bad.number_bins);
            FAIL("accepted");
        } catch (const UsageError& e) {
            CHECK(e.kind == UsageKind::Value);
        }
    }
}

TEST_CASE("plan_adaptation: levels and steps") {
    const std::vector<double> edges = {1.0, 2.0, 3.0};
    struct Case {
        const char* name;
        std::vector<double> frequencies;
        std::vector<double> bins;
        LevelList stored;
        LevelList levels;
        Steps steps;  // + lifts, - drops
    };
    const Case cases[] = {
        // bins [0, 2, 3, 2]; median level 1: leaf 0 dropped, leaf 2 lifted.
        {"first call", {0.5, 2.5, 10.0, 2.7}, edges, {}, {2, 1, 0, 1}, {-1, 0, 1, 0}},
        {"unchanged", {0.5, 2.5, 10.0, 2.7}, edges, {2, 1, 0, 1}, {2, 1, 0, 1}, {0, 0, 0, 0}},
        // Leaf 0 now changes most often: up by two; leaf 2 least often: down by two.
        {"later call", {10.0, 2.5, 0.5, 2.7}, edges, {2, 1, 0, 1}, {0, 1, 2, 1}, {2, 0, -2, 0}},
        // Leaves beyond the stored levels do not move, and get their levels stored.
        {"new leaves", {0.5, 10.0, 2.5}, edges, {1, 0}, {2, 0, 1}, {-1, 0, 0}},
        {"no bins", {0.5, 10.0, 2.5}, {}, {}, {0, 0, 0}, {0, 0, 0}},
        // An edge belongs to its own bin: 2.0 shares bin 1 with 1.5.
        {"on an edge", {2.0, 1.5, 2.1}, edges, {}, {1, 1, 0}, {0, 0, 1}},
        // +inf is in the top bin, -inf in the lowest.
        {"infinities", {inf, 0.5, -inf, 10.0}, edges, {}, {0, 1, 1, 0}, {1, 0, 0, 1}},
        // A NaN frequency does not move its leaf and does not shift the others' levels.
        {"NaN first", {nan_, 0.5, 10.0, 2.5}, edges, {}, {1, 2, 0, 1}, {0, -1, 1, 0}},
        {"NaN later", {nan_, 0.5, 10.0}, edges, {3, 1, 0}, {3, 1, 0}, {0, 0, 0}},
        {"NaN new leaf", {0.5, 10.0, 2.5, nan_}, edges, {2, 0, 1}, {2, 0, 1, 1}, {0, 0, 0, 0}},
        // Nothing gets a level: no plan.
        {"all NaN", {nan_, nan_}, edges, {1, 0}, {}, {}},
        {"no leaves", {}, edges, {}, {}, {}},
    };
    for (const Case& k : cases) {
        CAPTURE(k.name);
        const AdaptationPlan plan = plan_adaptation(k.frequencies, k.bins, k.stored);
        CHECK(plan.levels == k.levels);
        CHECK(plan.steps == k.steps);
    }
}

namespace {
// value_size 1 LogProb circuit with two targets over six leaves.
ReactiveCircuit<LogProb> sample_circuit() {
    ReactiveCircuit<LogProb> c(1);
    for (int i = 0; i < 6; ++i) c.push_leaf({0.15 + 0.1 * i}, "l" + std::to_string(i), 0.0);
    c.add_sum_product({{0, 1, 2}, {3}, {1, 2, 4}, {5, 0}}, "q");
    c.add_sum_product({{2, 3}, {0, 1, 2, 3}}, "r");
    c.full_update();
    return c;
}
void set_frequencies(ReactiveCircuit<LogProb>& c, const std::vector<double>& f) {
    for (std::size_t i = 0; i < f.size(); ++i) c.leaves[i].frequency = f[i];
}
}  // namespace

TEST_CASE("adapt moves leaves by their levels and stores them") {
    for (bool dag : {true, false}) {
        CAPTURE(dag);
        auto c = sample_circuit();
        const Values before = full_values(c);
        // Leaf 2 changes most often, leaf 0 least: levels [2, 1, 0, 1, 1, 1], median 1.
        set_frequencies(c, {0.5, 2.5, 10.0, 2.7, 2.2, 2.9});
        adapt(c, make_bins(1.0, 3), dag);
        CHECK(c.leaf_levels == LevelList{2, 1, 0, 1, 1, 1});
        CHECK(invariant_problems(c) == "");
        CHECK(value_differences(before, full_values(c)) == "");
        // Leaf 2 sits in the targets' roots; leaf 0 only in nodes without target.
        for (const auto& [token, n] : c.targets) {
            CHECK(c.structure.in_degree(n) == 0);
            CHECK(c.structure.node(n).leaf_columns.count(2) == 1);
            CHECK(c.structure.node(n).leaf_columns.count(0) == 0);
        }

        // Unchanged frequencies: nothing moves.
        const std::string shape = dump(c);
        adapt(c, make_bins(1.0, 3), dag);
        CHECK(dump(c) == shape);

        // Reversed roles: the moves undo the first call's and go one step further.
        set_frequencies(c, {10.0, 2.5, 0.5, 2.7, 2.2, 2.9});
        adapt(c, make_bins(1.0, 3), dag);
        CHECK(c.leaf_levels == LevelList{0, 1, 2, 1, 1, 1});
        CHECK(invariant_problems(c) == "");
        CHECK(value_differences(before, full_values(c)) == "");
        for (const auto& [token, n] : c.targets) {
            CHECK(c.structure.node(n).leaf_columns.count(0) == 1);
            CHECK(c.structure.node(n).leaf_columns.count(2) == 0);
        }
    }
}

TEST_CASE("adapt without levels changes nothing") {
    auto c = sample_circuit();
    const std::string shape = dump(c);
    ReactiveCircuit<LogProb> empty(1);
    adapt(empty, make_bins(1.0, 3), true);
    CHECK(empty.leaf_levels.empty());

    set_frequencies(c, {nan_, nan_, nan_, nan_, nan_, nan_});
    adapt(c, make_bins(1.0, 3), true);
    CHECK(c.leaf_levels.empty());
    CHECK(dump(c) == shape);

    // After an adaptation, an all-NaN call keeps the stored levels: they still say where the
    // leaves sit.
    set_frequencies(c, {0.5, 2.5, 10.0, 2.7, 2.2, 2.9});
    adapt(c, make_bins(1.0, 3), true);
    const std::string adapted = dump(c);
    set_frequencies(c, {nan_, nan_, nan_, nan_, nan_, nan_});
    adapt(c, make_bins(1.0, 3), true);
    CHECK(c.leaf_levels == LevelList{2, 1, 0, 1, 1, 1});
    CHECK(dump(c) == adapted);
}
