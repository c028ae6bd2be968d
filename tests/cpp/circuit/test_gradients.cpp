#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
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

TEST_CASE("the derivative by a probability: its leaf's minus its complement's") {
    const GradientMap g = {{"p", 1.0}, {"-p", 0.5}, {"lone", 0.25}, {"-only", 2.0}};
    struct Case {
        const char* leaf;
        bool complemented;
        std::optional<double> derivative;
    };
    const Case cases[] = {
        {"p", true, 0.5},          // two rules on one head at 0.5: 1.0 - 0.5
        {"p", false, 1.0},         // a leaf without complement: its own gradient
        {"lone", true, 0.25},      // no entry for "-lone": it counts 0
        {"only", true, -2.0},      // only the complement has an entry
        {"nobody", true, std::nullopt},
    };
    for (const Case& k : cases) CHECK_MESSAGE(probability_derivative(g, k.leaf, k.complemented) ==
                                                  k.derivative, k.leaf);
}

TEST_CASE("simplex_derivatives: each leaf's derivative minus the group's mean") {
    const GradientMap g = {{"a", 0.9}, {"b", 0.3}, {"c", 0.0}, {"lone", 7.0}};
    const auto d = simplex_derivatives(g, {"a", "b", "c", "missing"});
    REQUIRE(d.has_value());
    const std::vector<double> expected = {0.6, 0.0, -0.3, -0.3};  // mean 0.3, "missing" counts 0
    for (std::size_t i = 0; i < expected.size(); ++i)
        CHECK((*d)[i] == doctest::Approx(expected[i]).epsilon(1e-12));
    CHECK(simplex_derivatives(g, {"lone"}) == std::vector<double>{0.0});  // nothing else to move
    CHECK_FALSE(simplex_derivatives(g, {"x", "y"}).has_value());
    CHECK_FALSE(simplex_derivatives(g, {}).has_value());
}

// One written probability: its leaf, its complement leaf if any, its new value.
using Step = std::tuple<std::uint32_t, std::optional<std::uint32_t>, double>;

void check_steps(const ProbabilitySteps& steps, const std::vector<Step>& expected) {
    REQUIRE(steps.size() == expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        CHECK(steps[i].leaf == std::get<0>(expected[i]));
        CHECK(steps[i].complement == std::get<1>(expected[i]));
        CHECK(steps[i].value == doctest::Approx(std::get<2>(expected[i])).epsilon(1e-12));
    }
}

TEST_CASE("fit: one step p - lr*loss*g per named probability, clamped to [0, 1]") {
    ReactiveCircuit<ProbGradient> c(8);
    for (const char* n : {"up", "down", "clamp_hi", "clamp_lo", "untouched", "pair", "-pair"})
        c.push_leaf(pg(0.5, 8), n, 0.0);
    c.add_sum_product({{0, 1, 2, 3, 4, 5}, {6}}, "t");
    c.full_update();
    const GradientMap g = {{"up", -1.0},    {"down", 2.0}, {"clamp_hi", -10.0}, {"clamp_lo", 10.0},
                           {"nobody", 1.0}, {"pair", 1.0}, {"-pair", 3.0}};

    struct Case {
        std::optional<std::vector<std::string>> atoms;
        std::vector<Step> steps;
    };
    // "pair" moves by 1.0 - 3.0 and "-pair" follows it, listed by either name; never on its own.
    const Case cases[] = {
        {std::nullopt, {{0, {}, 0.6}, {1, {}, 0.3}, {2, {}, 1.0}, {3, {}, 0.0}, {5, 6, 0.7}}},
        {std::vector<std::string>{"down", "untouched", "nobody"}, {{1, {}, 0.3}}},
        {std::vector<std::string>{"-pair"}, {{5, 6, 0.7}}},
        {std::vector<std::string>{}, {}},
    };
    for (const Case& k : cases) check_steps(fit_steps(c, g, 0.1, 1.0, k.atoms), k.steps);
    CHECK(std::isnan(fit_steps(c, {{"up", nan_}}, 0.1, 1.0, std::nullopt)[0].value));

    fit(c, g, 0.1, 1.0, std::nullopt, 5.0);
    CHECK(c.leaves[1].value == Vector{0.3, 0, 1, 0, 0, 0, 0, 0});  // re-seeded for leaf 1
    CHECK(c.leaves[4].value[0] == 0.5);
    CHECK(c.leaves[5].value[0] == doctest::Approx(0.7));
    CHECK(c.leaves[6].value[0] == doctest::Approx(0.3));
    auto r = c.update();  // the written leaves made the target dirty
    REQUIRE(r.size() == 1);
    CHECK(r[0].second[0] == doctest::Approx(0.6 * 0.3 * 1.0 * 0.0 * 0.5 * 0.7 + 0.3));

    // A change below update_threshold is dropped, like any leaf write.
    fit(c, {{"untouched", 0.001}}, 0.1, 1.0, std::nullopt, 6.0);
    CHECK(c.leaves[4].value[0] == 0.5);
    CHECK(c.update().empty());
}

TEST_CASE("fit_parameter_steps: one shared step per group by the sum of its derivatives") {
    ReactiveCircuit<ProbGradient> c(8);
    for (const char* n : {"a", "-a", "b", "-b", "x", "-x", "y"}) c.push_leaf(pg(0.6, 8), n, 0.0);
    std::map<std::string, std::vector<std::string>> groups = {
        {"p#0", {"a", "b"}}, {"p#1", {"x", "y"}}, {"p#2", {"ghost", "x"}}, {"p#3", {}}};
    const GradientMap g = {{"a", 0.5}, {"b", 0.5}, {"-a", 0.25}, {"-y", 9.0}};

    // p#0: (0.5 - 0.25) + 0.5. p#1 has no gradient ("y" has no complement leaf, so "-y" is no
    // complement's): -0.0, which keeps it exactly. p#2 starts with a name that is no leaf.
    const auto derivatives = parameter_derivatives(c, groups, g);
    REQUIRE(derivatives.size() == 2);
    CHECK(derivatives[0] == std::pair<std::string, double>{"p#0", 0.75});
    CHECK(derivatives[1].first == "p#1");
    CHECK((derivatives[1].second == 0.0 && std::signbit(derivatives[1].second)));

    // p#0 moves to 0.6 - 0.75 * 0.4 = 0.3, its complements to 0.7.
    auto steps = fit_parameter_steps(c, groups, g, 1.0, 0.4, std::nullopt);
    check_steps(steps, {{0, 1, 0.3}, {2, 3, 0.3}, {4, 5, 0.6}, {6, {}, 0.6}});
    CHECK(steps[2].value == 0.6);

    check_steps(
        fit_parameter_steps(c, groups, g, 1.0, 0.4, std::vector<std::string>{"p#0", "nope"}),
        {{0, 1, 0.3}, {2, 3, 0.3}});
    CHECK(
        fit_parameter_steps(c, groups, {{"a", 10.0}}, 1.0, 1.0, std::vector<std::string>{"p#0"})[0]
            .value == 0.0);

    apply_steps(c, steps, 1.0);
    CHECK(c.leaves[2].value[0] == doctest::Approx(0.3));
    CHECK(c.leaves[3].value[0] == doctest::Approx(0.7));
    CHECK(c.leaves[3].value[4] == 1.0);  // the gradient seed of leaf 3
    CHECK(c.leaves[5].value[0] == doctest::Approx(0.4));  // x stays, its complement is 1 - x
}
