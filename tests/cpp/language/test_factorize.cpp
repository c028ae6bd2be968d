// The factorizing compiler on its own: for random formulas and random literal weights, the DAG's
// value in (+, x) and in (max, x) equals the sum and the maximum over the formula's models,
// found by trying every assignment.
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kelvo/language/factorize.hpp"

using namespace kelvo;

namespace {

// A CNF over n variables with signed 1-based literals, and per-literal lists of indices into
// leaf_values.
struct Problem {
    Cnf cnf;
    LiteralLeaves leaves;
    std::vector<double> leaf_values;
};

Problem random_problem(std::mt19937& rng) {
    Problem p;
    // n is at most 9, so brute_force tries at most 512 assignments.
    const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(1, 9)(rng);
    p.cnf.variables = n;
    p.cnf.atoms = n;
    // used and the leaf lists are indexed by variable number, so slot 0 exists but stays unused.
    p.cnf.used.assign(n + 1, true);
    p.cnf.used[0] = false;
    const int clauses = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int c = 0; c < clauses; ++c) {
        std::vector<std::int32_t> clause;
        const int size = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int k = 0; k < size; ++k) {
            const auto v =
                static_cast<std::int32_t>(std::uniform_int_distribution<std::uint32_t>(1, n)(rng));
            clause.push_back(rng() % 2 ? v : -v);
        }
        // Sorting lets unique drop repeated literals and binary_search find -l. A clause holding
        // both v and -v is always true and is skipped.
        std::sort(clause.begin(), clause.end());
        clause.erase(std::unique(clause.begin(), clause.end()), clause.end());
        bool tautology = false;
        for (const auto l : clause)
            tautology |= std::binary_search(clause.begin(), clause.end(), -l);
        if (!tautology) p.cnf.clauses.push_back(clause);
    }
    // Some literals carry no leaf, some one, a few two; one fact leaf now and then.
    p.leaves.when_true.resize(n + 1);
    p.leaves.when_false.resize(n + 1);
    std::uniform_real_distribution<double> value(0.05, 0.95);
    auto add_leaves = [&](std::vector<std::uint32_t>& out) {
        // With probability 1/5 the literal gets no leaf; otherwise it gets two with probability
        // 1/6 and one in the remaining cases.
        const unsigned count = rng() % 5 == 0 ? 0 : (rng() % 6 == 0 ? 2 : 1);
        for (unsigned k = 0; k < count; ++k) {
            out.push_back(static_cast<std::uint32_t>(p.leaf_values.size()));
            p.leaf_values.push_back(value(rng));
        }
    };
    for (std::uint32_t v = 1; v <= n; ++v) {
        add_leaves(p.leaves.when_true[v]);
        add_leaves(p.leaves.when_false[v]);
    }
    // Leaves in always multiply into every model's product.
    if (rng() % 4 == 0) add_leaves(p.leaves.always);
    return p;
}

// The sum (or maximum) over models of the product of their literals' leaves.
double brute_force(const Problem& p, bool maximum) {
    const std::uint32_t n = p.cnf.variables;
    double total = 0.0;
    // Bit v - 1 of bits is variable v's value. With no clauses every assignment is a model, and
    // with no models the result is 0. Starting the maximum at 0 works because every leaf value is
    // positive.
    for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
        auto truth = [&](std::int32_t l) {
            const bool value = (bits >> (std::abs(l) - 1)) & 1u;
            return l > 0 ? value : !value;
        };
        const bool model = std::all_of(
            p.cnf.clauses.begin(), p.cnf.clauses.end(),
            [&](const auto& clause) { return std::any_of(clause.begin(), clause.end(), truth); });
        if (!model) continue;
        double product = 1.0;
        for (const auto leaf : p.leaves.always) product *= p.leaf_values[leaf];
        for (std::uint32_t v = 1; v <= n; ++v)
            for (const auto leaf : truth(static_cast<std::int32_t>(v)) ? p.leaves.when_true[v]
                                                                       : p.leaves.when_false[v])
                product *= p.leaf_values[leaf];
        total = maximum ? std::max(total, product) : total + product;
    }
    return total;
}

// Nodes must be in topological order: each non-leaf input refers to an earlier node, and the root
// is the last one. A node without rows gives 0.
double evaluate(const SumProductDag& dag, const std::vector<double>& leaf_values, bool maximum) {
    std::vector<double> value(dag.nodes.size());
    for (std::size_t k = 0; k < dag.nodes.size(); ++k) {
        double total = 0.0;
        for (const DagRow& row : dag.nodes[k]) {
            double product = 1.0;
            for (const DagInput& in : row) {
                REQUIRE((in.leaf || in.index < k));
                product *= in.leaf ? leaf_values[in.index] : value[in.index];
            }
            total = maximum ? std::max(total, product) : total + product;
        }
        value[k] = total;
    }
    return value.back();
}

}  // namespace

TEST_CASE("factorized formulas sum and maximise over exactly their models") {
    // The fixed seed makes all 3000 trials reproducible.
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 3000; ++trial) {
        const Problem p = random_problem(rng);
        const SumProductDag dag = factorize(p.cnf, p.leaves);
        INFO("trial " << trial);
        for (const bool maximum : {false, true})
            CHECK(evaluate(dag, p.leaf_values, maximum) ==
                  doctest::Approx(brute_force(p, maximum)).epsilon(1e-12));
    }
}

TEST_CASE("a long clause over independent parts becomes a balanced tree") {
    // t <-> (a1 & b1) | ... | (an & bn) with t required: the depth grows with log n.
    for (const std::uint32_t n : {16u, 256u}) {
        Cnf cnf;
        // Variable 1 is t, and pair i uses a = 2 + 3i, b = a + 1 and body = a + 2. The clauses
        // make body equivalent to a and b, make body imply t, require some body when t holds, and
        // force t. Each pair has four assignments, three of them without a and b both true, so the
        // models number 4^n - 3^n.
        cnf.variables = 1 + 3 * n;
        cnf.atoms = cnf.variables;
        cnf.used.assign(cnf.variables + 1, true);
        std::vector<std::int32_t> any{-1};
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto a = static_cast<std::int32_t>(2 + 3 * i), b = a + 1, body = a + 2;
            cnf.clauses.push_back({-body, a});
            cnf.clauses.push_back({-body, b});
            cnf.clauses.push_back({-b, -a, body});
            cnf.clauses.push_back({-body, 1});
            any.push_back(body);
        }
        std::sort(any.begin(), any.end());
        cnf.clauses.push_back(any);
        cnf.clauses.push_back({1});
        LiteralLeaves leaves;
        leaves.when_true.resize(cnf.variables + 1);
        leaves.when_false.resize(cnf.variables + 1);
        const SumProductDag dag = factorize(cnf, leaves);
        std::vector<std::size_t> depth(dag.nodes.size(), 0);
        // Depth is computed in node order, so each input's depth is already known. For n = 16 the
        // bound is 4 * 4 + 4 = 20.
        for (std::size_t k = 0; k < dag.nodes.size(); ++k)
            for (const DagRow& row : dag.nodes[k])
                for (const DagInput& in : row)
                    if (!in.leaf) depth[k] = std::max(depth[k], depth[in.index] + 1);
        INFO("n = " << n << ", nodes " << dag.nodes.size());
        CHECK(depth.back() <= 4 * static_cast<std::size_t>(std::log2(n)) + 4);
        CHECK(dag.nodes.size() <= 12 * n);
        // Without leaves every literal weighs 1: the value counts the models, 4^n - 3^n.
        CHECK(evaluate(dag, {}, false) == doctest::Approx(std::pow(4.0, n) - std::pow(3.0, n)));
    }
}
