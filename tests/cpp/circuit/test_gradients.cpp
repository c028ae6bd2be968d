#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kelvo/circuit/gradients.hpp"

using namespace kelvo;

namespace {
const double nan_ = std::numeric_limits<double>::quiet_NaN();

// A raw ProbGradient leaf input of n slots with probability p.
Vector pg(double p, std::size_t n) {
    Vector v(n, 0.0);
    v.mut()[0] = p;
    return v;
}

// The same two-level circuit under any semiring: t = (a·b + c) · (b·c), built from a target
// node, a root above it and a second child connected into the root's row. Leaves hold p[i].
template <class S>
ReactiveCircuit<S> two_level(const std::vector<double>& p) {
    const std::size_t n = std::is_same_v<S, ProbGradient> ? p.size() + 1 : 1;
    ReactiveCircuit<S> c(n);
    const char* names[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < p.size(); ++i) {
        c.push_leaf(pg(p[i], n), names[i], 0.0);
    }
    c.add_sum_product({{0, 1}, {2}}, "t");
    auto [root, edge] = c.add_root(c.targets.at("t"));
    c.add_sum_product({{1, 2}}, "u");
    c.connect(root, c.targets.at("u"), 0);
    c.targets.erase("u");
    c.clear_levels();
    c.update_dependencies();
    return c;
}

double probability(const std::vector<double>& p) {
    auto c = two_level<LogProb>(p);
    auto r = c.full_update();
    REQUIRE(r.size() == 1);
    return r[0].second[0];
}

std::map<std::string, double> sorted(const GradientMap& g) { return {g.begin(), g.end()}; }
}  // namespace

TEST_CASE("gradients of a two-level circuit match central differences of the probability") {
    const std::vector<double> p = {0.3, 0.6, 0.45};
    auto c = two_level<ProbGradient>(p);
    auto unpacked = unpack_gradients(c.leaves, c.full_update());
    REQUIRE(unpacked.size() == 1);
    CHECK(unpacked[0].first == "t");
    CHECK(unpacked[0].second.probability == doctest::Approx(probability(p)).epsilon(1e-12));
    const double h = 1e-6;
    const char* names[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < p.size(); ++i) {
        auto up = p, down = p;
        up[i] += h;
        down[i] -= h;
        const double fd = (probability(up) - probability(down)) / (2 * h);
        CHECK_MESSAGE(std::abs(unpacked[0].second.gradients.at(names[i]) - fd) < 1e-8, names[i]);
    }
}

TEST_CASE("unpack_gradients keeps targets with 1 + leaves slots; later leaves win on a name") {
    ReactiveCircuit<ProbGradient> c(3);
    c.push_leaf({0.5, 0, 0}, "a", 0.0);
    c.push_leaf({0.4, 0, 0}, "b", 0.0);
    c.add_sum_product({{0, 1}}, "q");
    auto u = unpack_gradients(c.leaves, c.full_update());
    REQUIRE(u.size() == 1);
    CHECK(u[0].second.probability == doctest::Approx(0.2));
    CHECK(sorted(u[0].second.gradients) == std::map<std::string, double>{{"a", 0.4}, {"b", 0.5}});

    // Same-named leaves: one entry, the later leaf's derivative.
    UpdateResult same = {{"q", Vector{0.2, 0.4, 0.5}}};
    c.leaves[1].name = "a";
    CHECK(sorted(unpack_gradients(c.leaves, same)[0].second.gradients) ==
          std::map<std::string, double>{{"a", 0.5}});

    // A leaf added later makes the 3-slot target vectors one slot short: they are left out.
    c.push_leaf({0.9, 0, 0}, "c", 0.0);
    c.add_sum_product({{2}}, "r");
    CHECK(unpack_gradients(c.leaves, c.full_update()).empty());
    CHECK(unpack_gradients(c.leaves, {{"x", Vector{0.5, 1, 2, 3}}}).size() == 1);
}

TEST_CASE("fit: one step p - lr*loss*g per named leaf, clamped to [0, 1]") {
    ReactiveCircuit<ProbGradient> c(6);
    for (const char* n : {"up", "down", "clamp_hi", "clamp_lo", "untouched"})
        c.push_leaf(pg(0.5, 6), n, 0.0);
    c.add_sum_product({{0, 1, 2, 3, 4}}, "t");
    c.full_update();
    const GradientMap g = {
        {"up", -1.0}, {"down", 2.0}, {"clamp_hi", -10.0}, {"clamp_lo", 10.0}, {"nobody", 1.0}};

    struct Case {
        std::optional<std::vector<std::string>> atoms;
        std::vector<std::pair<std::uint32_t, double>> steps;
    };
    const Case cases[] = {
        {std::nullopt, {{0, 0.6}, {1, 0.3}, {2, 1.0}, {3, 0.0}}},
        {std::vector<std::string>{"down", "untouched", "nobody"}, {{1, 0.3}}},
        {std::vector<std::string>{}, {}},
    };
    for (const Case& k : cases) {
        auto steps = fit_steps(c, g, 0.1, 1.0, k.atoms);
        REQUIRE(steps.size() == k.steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            CHECK(steps[i].first == k.steps[i].first);
            CHECK(steps[i].second == doctest::Approx(k.steps[i].second).epsilon(1e-12));
        }
    }
    CHECK(std::isnan(fit_steps(c, {{"up", nan_}}, 0.1, 1.0, std::nullopt)[0].second));

    fit(c, g, 0.1, 1.0, std::nullopt, 5.0);
    CHECK(c.leaves[1].value == Vector{0.3, 0, 1, 0, 0, 0});  // re-seeded for leaf 1
    CHECK(c.leaves[4].value[0] == 0.5);
    auto r = c.update();  // the written leaves made the target dirty
    REQUIRE(r.size() == 1);
    CHECK(r[0].second[0] == doctest::Approx(0.6 * 0.3 * 1.0 * 0.0 * 0.5));

    // A change below update_threshold is dropped, like any leaf write.
    fit(c, {{"untouched", 0.001}}, 0.1, 1.0, std::nullopt, 6.0);
    CHECK(c.leaves[4].value[0] == 0.5);
    CHECK(c.update().empty());
}

TEST_CASE("fit_parameter_steps: one shared step per group, complements follow") {
    ReactiveCircuit<ProbGradient> c(8);
    for (const char* n : {"a", "-a", "b", "-b", "x", "-x", "y"}) c.push_leaf(pg(0.6, 8), n, 0.0);
    std::map<std::string, std::vector<std::string>> groups = {
        {"p#0", {"a", "b"}}, {"p#1", {"x", "y"}}, {"p#2", {"ghost", "x"}}, {"p#3", {}}};
    const GradientMap g = {{"a", 0.25}, {"b", 0.5}, {"-a", 100.0}};

    auto steps = fit_parameter_steps(c, groups, g, 1.0, 0.4, std::nullopt);
    // p#0: 0.6 - 0.75 * 0.4 = 0.3 for a and b, 0.7 for -a and -b. p#1 has no gradient: it keeps
    // 0.6 exactly (the complement becomes 1 - 0.6). p#2 starts with a name that is no leaf.
    const std::vector<std::pair<std::uint32_t, double>> expected = {
        {0, 0.3}, {1, 0.7}, {2, 0.3}, {3, 0.7}, {4, 0.6}, {5, 0.4}, {6, 0.6}};
    REQUIRE(steps.size() == expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        CHECK(steps[i].first == expected[i].first);
        CHECK(steps[i].second == doctest::Approx(expected[i].second).epsilon(1e-12));
    }
    CHECK(steps[4].second == 0.6);

    auto only =
        fit_parameter_steps(c, groups, g, 1.0, 0.4, std::vector<std::string>{"p#0", "nope"});
    CHECK(only.size() == 4);
    CHECK(
        fit_parameter_steps(c, groups, {{"a", 10.0}}, 1.0, 1.0, std::vector<std::string>{"p#0"})[0]
            .second == 0.0);

    apply_steps(c, steps, 1.0);
    CHECK(c.leaves[2].value[0] == doctest::Approx(0.3));
    CHECK(c.leaves[3].value[0] == doctest::Approx(0.7));
    CHECK(c.leaves[3].value[4] == 1.0);  // the gradient seed of leaf 3
}
