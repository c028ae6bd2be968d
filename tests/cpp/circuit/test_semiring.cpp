/*
 * Tests the per-semiring rules of the reactive circuit: how raw leaf values are encoded,
 * complemented and combined in sum-product nodes, then decoded by full_update. It also covers
 * leaf_update's change threshold and the FoCEstimator. Most cases go through eval_rows, which
 * pushes unnamed leaves, adds one node named "t" whose rows are lists of leaf indices, and reads
 * back that node's decoded vector. Raw inputs and expected outputs are plain probabilities or
 * truth values, even for the semirings that store logs.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <limits>

#include "kelvo/circuit/reactive.hpp"

using namespace kelvo;
namespace {
// Boundary values: LogProb encodes zero and negative probabilities as -inf, and several cases
// check that NaN is carried through or absorbed.
const double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Builds a one-node circuit over the given raw leaf values and rows, runs a full update and
// returns the target's decoded value.
template <class S>
Vector eval_rows(std::vector<Vector> leaves, const SumProduct& rows, std::size_t value_size) {
    // value_size is the slot count of every node; leaves may be shorter, as the one-slot broadcast
    // case below shows.
    ReactiveCircuit<S> c(value_size);
    for (auto& v : leaves) c.push_leaf(v, "", 0.0);
    c.add_sum_product(rows, "t");
    // full_update returns one (name, decoded vector) pair per node. REQUIRE aborts the case before
    // res[0] could be read from an empty result.
    auto res = c.full_update();
    REQUIRE(res.size() == 1);
    return res[0].second;
}
}  // namespace

TEST_CASE("leaf encoding per semiring") {
    // LogProb takes the log of the probability: 1.7 encodes as 0.0, the log of 1, so values above
    // 1 are capped; zero and negative values give -inf, and NaN stays NaN.
    CHECK(LogProb::encode_leaf_vec({0.0})[0] == -inf);
    CHECK(LogProb::encode_leaf_vec({1.7})[0] == 0.0);
    CHECK(LogProb::encode_leaf_vec({-0.2})[0] == -inf);
    CHECK(std::isnan(LogProb::encode_leaf_vec({nan_})[0]));
    // Boolean maps any positive value to 1 and both zero and NaN to 0, while Fuzzy keeps even 1.7
    // unchanged.
    CHECK(Boolean::encode_leaf_vec({0.0})[0] == 0.0);
    CHECK(Boolean::encode_leaf_vec({0.3})[0] == 1.0);
    CHECK(Boolean::encode_leaf_vec({nan_})[0] == 0.0);
    CHECK(Fuzzy::encode_leaf_vec({1.7})[0] == 1.7);
    // The second argument chooses the gradient slot: the probability 0.4 stays, and the 9s are
    // replaced by a unit vector with its 1 at slot 2.
    auto pg = ProbGradient::encode_leaf_vec({0.4, 9, 9, 9}, 1);
    CHECK(pg == Vector{0.4, 0, 1, 0});
    // With tag 3 the 7s are all overwritten: slots 4 and 5 carry the tag 3, and the probability
    // slots are stored as logs.
    auto ce = CriticalExplanation::encode_leaf_vec({0.5, 0.25, 7, 7, 7, 7, 7, 7}, 3);
    CHECK(ce[0] == doctest::Approx(std::log(0.5)));
    CHECK(ce[3] == doctest::Approx(std::log(0.25)));
    CHECK(ce[4] == 3.0);
    CHECK(ce[5] == 3.0);
    CHECK(ce[7] == doctest::Approx(std::log(0.25)));
}

TEST_CASE("complements") {
    // complement takes a raw probability: LogProb returns log(1 - p), so 0 gives 0, 1 gives -inf
    // and 0.3 gives log 0.7. Boolean turns 0 into 1 and any nonzero value into 0.
    CHECK(LogProb::complement({0.0})[0] == 0.0);
    CHECK(LogProb::complement({1.0})[0] == -inf);
    CHECK(LogProb::complement({0.3})[0] == doctest::Approx(std::log(0.7)));
    CHECK(Boolean::complement({0.0})[0] == 1.0);
    CHECK(Boolean::complement({3.0})[0] == 0.0);
    CHECK(Fuzzy::complement({0.3})[0] == doctest::Approx(0.7));
    // make builds a two-leaf category: the named leaf holds the encoded value and a "-"-prefixed
    // leaf holds the encoded complement. Under LogProb both are logs.
    auto cat = Category<Fuzzy>::make("rain", {0.3});
    CHECK(cat.leaves[0].name == "rain");
    CHECK(cat.leaves[1].name == "-rain");
    CHECK(cat.leaves[1].value[0] == doctest::Approx(0.7));
    auto lcat = Category<LogProb>::make("rain", {0.3});
    CHECK(lcat.leaves[0].value[0] == doctest::Approx(std::log(0.3)));
    CHECK(lcat.leaves[1].value[0] == doctest::Approx(std::log(0.7)));
}

TEST_CASE("node arithmetic") {
    // log-sum-exp of two rows 0.5 and 0.25
    CHECK(eval_rows<LogProb>({{0.5}, {0.25}}, {{0}, {1}}, 1)[0] == doctest::Approx(0.75));
    // MaxProduct keeps the larger row, 0.5, where LogProb sums to 0.75.
    CHECK(eval_rows<MaxProduct>({{0.5}, {0.25}}, {{0}, {1}}, 1)[0] == doctest::Approx(0.5));
    // Two rows of encoded -inf must decode to exactly 0, not the NaN that a naive -inf minus -inf
    // would give.
    CHECK(eval_rows<LogProb>({{0.0}, {0.0}}, {{0}, {1}}, 1)[0] == 0.0);
    // Fuzzy takes the minimum within a row (0.3) and the maximum across rows (0.6). A NaN input
    // drops out of the minimum, so {NaN, 0.6} gives 0.6.
    CHECK(eval_rows<Fuzzy>({{0.3}, {0.8}}, {{0, 1}}, 1)[0] == 0.3);
    CHECK(eval_rows<Fuzzy>({{0.3}, {0.6}}, {{0}, {1}}, 1)[0] == 0.6);
    CHECK(eval_rows<Fuzzy>({{nan_}, {0.6}}, {{0, 1}}, 1)[0] == 0.6);
    CHECK(eval_rows<Boolean>({{1.0}, {0.0}}, {{0, 1}}, 1)[0] == 0.0);
    // one-slot columns broadcast under the log semirings
    auto b = eval_rows<LogProb>({{0.5, 0.25}, {0.5}}, {{0, 1}}, 2);
    // The one-slot leaf 0.5 multiplies each slot: 0.5 * 0.5 = 0.25 and 0.25 * 0.5 = 0.125.
    CHECK(b[0] == doctest::Approx(0.25));
    CHECK(b[1] == doctest::Approx(0.125));
    // many rows: one-pass log-sum-exp stays exact when the maximum moves
    std::vector<Vector> many;
    SumProduct rows;
    double expect = 0;
    for (int i = 0; i < 20; ++i) {
        // The values are not monotone (0.001, 0.004, 0.009, 0.004, ...), so the running maximum is
        // overtaken several times.
        double p = 0.001 * (i + 1) * (i % 3 + 1);
        many.push_back({p});
        rows.push_back({static_cast<std::uint32_t>(i)});
        expect += p;
    }
    CHECK(eval_rows<LogProb>(many, rows, 1)[0] == doctest::Approx(expect).epsilon(1e-12));
}

TEST_CASE("nodes without rows") {
    // A node without rows is an empty sum. LogProb holds -inf in each slot and decodes to 0.0, and
    // Fuzzy yields 0.
    ReactiveCircuit<LogProb> lp(2);
    lp.add_sum_product({}, "t");
    CHECK(lp.full_update()[0].second == Vector{0.0, 0.0});  // decoded exp(-inf)
    ReactiveCircuit<Fuzzy> fz(1);
    fz.add_sum_product({}, "t");
    CHECK(fz.full_update()[0].second == Vector{0.0});
    ReactiveCircuit<CriticalExplanation> ce(4);
    ce.add_sum_product({}, "t");
    auto v = ce.full_update()[0].second;
    CHECK(v[0] == 0.0);
    CHECK(v[2] == -inf);  // the tag block is not decoded
}

TEST_CASE("ProbGradient product rule") {
    // The leaves are pushed with zero gradient slots, yet each ends with a unit gradient at its
    // own index. The product rule then gives 0.2 with gradient 0.4 for a and 0.5 for b, each the
    // other factor.
    ReactiveCircuit<ProbGradient> c(3);
    c.push_leaf({0.5, 0, 0}, "a", 0.0);
    c.push_leaf({0.4, 0, 0}, "b", 0.0);
    c.add_sum_product({{0, 1}}, "t");
    auto v = c.full_update()[0].second;
    CHECK(v[0] == doctest::Approx(0.2));
    CHECK(v[1] == doctest::Approx(0.4));
    CHECK(v[2] == doctest::Approx(0.5));
}

TEST_CASE("CriticalExplanation rows and ties") {
    // value_size 4: one cell. Row of leaves 0.9 (tag 0) and 0.2 (tag 1).
    ReactiveCircuit<CriticalExplanation> c(4);
    // Leaves take tags in push order. The row's product 0.9 * 0.2 = 0.18 sits in slot 1, and slots
    // 2 and 3 hold tag 1 and the value 0.2 of the smaller leaf.
    c.push_leaf({0.9, 0, 0, 0}, "a", 0.0);
    c.push_leaf({0.2, 0, 0, 0}, "b", 0.0);
    c.add_sum_product({{0, 1}}, "t");
    auto v = c.full_update()[0].second;
    CHECK(v[1] == doctest::Approx(0.18));
    CHECK(v[2] == 1.0);
    CHECK(v[3] == doctest::Approx(0.2));

    // Two rows with equal v: smaller weight wins; equal weights: smaller tag wins.
    ReactiveCircuit<CriticalExplanation> d(4);
    d.push_leaf({0.5, 0, 0, 0}, "x", 0.0);    // tag 0
    d.push_leaf({0.5, 0, 0, 0}, "y", 0.0);    // tag 1
    d.push_leaf({0.25, 0, 0, 0}, "z", 0.0);   // tag 2
    d.push_leaf({1.0, 0, 0, 0}, "one", 0.0);  // tag 3
    d.add_sum_product({{1, 1}, {0}}, "eq");   // rows y and x: same v and w, tag 0 wins
    // full_update reports every node, so the loop below picks "eq" out by name.
    d.add_sum_product({{0, 0}}, "unused");
    auto r = d.full_update();
    for (auto& [tok, val] : r)
        if (tok == "eq") CHECK(val[2] == 0.0);
}

TEST_CASE("leaf update significance") {
    // leaf_update takes the circuit, leaf index, raw values and time. Moving 0.5 by 0.0005 (0.1%)
    // is ignored: the value stays and nothing is dirty. A move of 0.002 (0.4%) marks the node
    // dirty.
    ReactiveCircuit<Fuzzy> c(1);
    c.push_leaf({0.5}, "a", 0.0);
    c.add_sum_product({{0}}, "t");
    c.full_update();
    leaf_update(c, 0, {0.5005}, 1.0);
    CHECK(c.dirty.empty());
    CHECK(c.leaves[0].value[0] == 0.5);
    leaf_update(c, 0, {0.502}, 1.0);
    CHECK(c.dirty.size() == 1);
    CHECK(c.leaves[0].frequency == 0.0);
    // update() clears the dirty set, so each later check counts only the newest change. NaN
    // replacing a number, or replacing NaN, is always treated as a change.
    c.update();
    leaf_update(c, 0, {nan_}, 2.0);
    CHECK(c.dirty.size() == 1);
    c.update();
    leaf_update(c, 0, {nan_}, 3.0);  // NaN against NaN is still a change
    CHECK(c.dirty.size() == 1);

    // The threshold is relative to the leaf's size: 0.0004 on 0.5 (0.08%) is ignored, while
    // 0.00002 on 0.01 (0.2%) is stored. Index 2 is past the two leaves and throws InternalError.
    ReactiveCircuit<LogProb> l(1);
    l.push_leaf({0.5}, "a", 0.0);
    l.push_leaf({0.01}, "b", 0.0);
    leaf_update(l, 0, {0.5004}, 1.0);
    CHECK(l.leaves[0].value[0] == doctest::Approx(std::log(0.5)));
    leaf_update(l, 1, {0.01002}, 1.0);
    CHECK(l.leaves[1].value[0] == doctest::Approx(std::log(0.01002)));
    CHECK_THROWS_AS(leaf_update(l, 2, {0.5}, 1.0), InternalError);
}

TEST_CASE("estimator") {
    // The first update returns 0. After that the reciprocal of the estimate stays between 0.0001
    // and 100. Unit time steps converge to 1, repeated equal times reach the cap 10000, and a gap
    // of 1000 gives the floor 0.01.
    FoCEstimator e(0.0);
    CHECK(e.update(5.0) == 0.0);
    double f = e.update(7.0);
    CHECK(f > 0.0);
    CHECK(1.0 / f >= 0.0001);
    CHECK(1.0 / f <= 100.0);
    FoCEstimator steady(0.0);
    for (int t = 0; t < 200; ++t) f = steady.update(t);
    CHECK(f == doctest::Approx(1.0).epsilon(0.01));
    FoCEstimator same(0.0);
    for (int i = 0; i < 200; ++i) f = same.update(1.0);
    CHECK(f == doctest::Approx(10000.0));
    FoCEstimator pause(0.0);
    pause.update(0.0);
    CHECK(pause.update(1000.0) == doctest::Approx(0.01));
}
