/*
 * Tests leaf_update_group writing a leaf and its complement together. Helpers build a two-leaf
 * circuit with a target on leaf 0 and write complementary pairs at increasing timestamps. Change
 * detection must store both values or neither, even when one side's change is large and the
 * other's is small. A refused group must leave values, the dirty set and estimator timestamps
 * untouched. A one-entry value must fill every slot of a leaf.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kelvo/circuit/reactive.hpp"

using namespace kelvo;

namespace {

// A NaN timestamp is what makes a group be refused below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Slot-by-slot comparison within 1e-12; vectors of different sizes are never close.
bool close(const Vector& a, const Vector& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 1e-12) return false;
    return true;
}

// A circuit with a leaf "s" (index 0) at p, its complement "-s" (index 1) and a target on s.
template <class S>
ReactiveCircuit<S> pair_circuit(std::size_t value_size, double p) {
    ReactiveCircuit<S> c(value_size);
    c.push_leaf(Vector(value_size, p), "s", 0.0);
    c.push_leaf(Vector(value_size, 1.0 - p), "-s", 0.0);
    c.add_sum_product({{0}}, "t");
    // Evaluated once, so later writes are measured against a settled circuit.
    c.full_update();
    return c;
}

template <class S>
void write_pair(ReactiveCircuit<S>& c, double p, double timestamp) {
    // One-entry values, even when the circuit has more slots; they fill every slot.
    const std::vector<LeafValue> pair{{0, Vector{p}}, {1, Vector{1.0 - p}}};
    leaf_update_group(c, std::span<const LeafValue>(pair), timestamp);
}

// Small random steps, many below the threshold: after each one the stored leaf and its
// complement still add up to 1 in every slot.
template <class S>
void check_pair_stays_complementary() {
    ReactiveCircuit<S> c = pair_circuit<S>(2, 0.3);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> step(-0.003, 0.003);
    double p = 0.0;
    for (int i = 0; i < 2000; ++i) {
        // The first write jumps from 0 to 0.0005; later steps move by at most 0.003, clamped to
        // [0, 1]. Timestamps rise strictly as 1 + i.
        p = std::clamp(i == 0 ? 0.0005 : p + step(rng), 0.0, 1.0);
        write_pair(c, p, 1.0 + i);
        const Vector s = c.leaves[0].get_value(), not_s = c.leaves[1].get_value();
        REQUIRE(s.size() == 2);
        for (std::size_t k = 0; k < 2; ++k) {
            CAPTURE(i);
            REQUIRE(s[k] + not_s[k] == doctest::Approx(1.0).epsilon(1e-12));
        }
        // The stored value may lag p, but by no more than 0.001.
        REQUIRE(std::abs(s[0] - p) <= 0.001 + 1e-9);  // never more than a threshold behind
    }
}

}  // namespace

TEST_CASE("a leaf and its complement change together or not at all") {
    check_pair_stays_complementary<LogProb>();
    check_pair_stays_complementary<MaxProduct>();
    check_pair_stays_complementary<Fuzzy>();

    // 0 -> 0.0005: a big step for s in logarithms, a small one for -s; both are stored, and
    // both estimators see the change.
    ReactiveCircuit<LogProb> c = pair_circuit<LogProb>(1, 0.0);
    // 0 -> 0.0005 is large relative to s but only 0.0005 on 1 - s; both are stored anyway.
    write_pair(c, 0.0005, 5.0);
    CHECK(c.leaves[1].get_value()[0] == doctest::Approx(0.9995));
    CHECK(c.leaves[0].estimator.last_timestamp == 5.0);
    CHECK(c.leaves[1].estimator.last_timestamp == 5.0);
    // Small on both sides: neither is stored, nothing is marked.
    c.update();
    // Both sides move by 1e-8, so neither is stored and no estimator is fed (its timestamp stays
    // 5).
    write_pair(c, 0.00050001, 6.0);
    CHECK(c.dirty.empty());
    CHECK(c.leaves[1].estimator.last_timestamp == 5.0);
}

// Two refusals: leaf index 5 in a two-leaf circuit, and a NaN timestamp. In the first, the valid
// entry for leaf 0 is not applied either.
TEST_CASE("a refused group changes no leaf") {
    ReactiveCircuit<Fuzzy> c = pair_circuit<Fuzzy>(1, 0.3);
    const std::vector<LeafValue> bad_index{{0, Vector{0.9}}, {5, Vector{0.1}}};
    CHECK_THROWS_WITH_AS(leaf_update_group(c, std::span<const LeafValue>(bad_index), 1.0),
                         "leaf_update_group: leaf index 5 is out of range: "
                         "the circuit has 2 leaves",
                         InternalError);
    const std::vector<LeafValue> pair{{0, Vector{0.9}}, {1, Vector{0.1}}};
    CHECK_THROWS_AS(leaf_update_group(c, std::span<const LeafValue>(pair), kNaN), RejectedInput);
    // Still the 0.3 and 0.7 that pair_circuit stored.
    CHECK(c.leaves[0].get_value() == Vector{0.3});
    CHECK(c.leaves[1].get_value() == Vector{0.7});
    CHECK(c.dirty.empty());
    CHECK_FALSE(c.leaves[0].estimator.last_timestamp.has_value());
}

TEST_CASE("a one-entry value fills every slot of a leaf under every semiring") {
    // Takes the circuit by value, writes a one-entry value to leaf 0, then checks both the stored
    // leaf and the target from a full update.
    auto check = [](auto circuit, double raw, const Vector& expected) {
        using S = typename decltype(circuit)::Semiring;
        CAPTURE(S::name);
        REQUIRE(S::leaf_value_ok(1, circuit.value_size));
        leaf_update(circuit, 0, Vector{raw}, 1.0);
        CHECK(close(circuit.leaves[0].get_value(), expected));
        const auto result = circuit.full_update();
        REQUIRE(result.size() == 1);
        CHECK(close(result[0].second, expected));
    };
    auto one_leaf = [](auto circuit) {
        circuit.push_leaf(Vector(circuit.value_size, 0.0), "door", 0.0);
        circuit.add_sum_product({{0}}, "t");
        return circuit;
    };
    // Boolean: 1.0 is spread to all three slots.
    check(one_leaf(ReactiveCircuit<Boolean>(3)), 1.0, Vector{1.0, 1.0, 1.0});
    check(one_leaf(ReactiveCircuit<Fuzzy>(2)), 0.25, Vector{0.25, 0.25});
    check(one_leaf(ReactiveCircuit<LogProb>(2)), 0.5, Vector{0.5, 0.5});
    check(one_leaf(ReactiveCircuit<MaxProduct>(2)), 0.5, Vector{0.5, 0.5});
    // Fuzzy refuses a three-entry value for a two-slot circuit.
    CHECK_FALSE(Fuzzy::leaf_value_ok(3, 2));
    CHECK(CriticalExplanation::input_slots(8) == 2);
    CHECK(ProbGradient::input_slots(5) == 1);
}
