// Updates of many nodes read the leaves through a gathered table, updates of a few read them
// directly: both give the values of the leaves as they are now, to the bit.
#include <doctest/doctest.h>

#include <string>

#include "kelvo/circuit/evaluate.hpp"
#include "kelvo/circuit/reactive.hpp"

using namespace kelvo;

TEST_CASE_TEMPLATE("updates read the current leaves whether they gather them or not", S, LogProb,
                   MaxProduct) {
    constexpr std::size_t kValueSize = 3, kLeaves = 40, kTargets = 6;
    // One slot shared by every slot of the node, or a value per slot.
    auto raw = [](std::size_t leaf, std::size_t round) {
        const double p = 0.05 + 0.9 * static_cast<double>((leaf * 7 + round * 3) % 17) / 17.0;
        return (leaf + round) % 2 ? Vector{p, p / 2, p / 3} : Vector{p};
    };
    ReactiveCircuit<S> c(kValueSize);
    for (std::size_t l = 0; l < kLeaves; ++l) c.push_leaf(raw(l, 0), "", 0.0);
    for (std::uint32_t t = 0; t < kTargets; ++t)
        c.add_sum_product({{t, t + 7}, {t + 13, t + 20, t + 33}, {t + 1}}, "t" + std::to_string(t));
    // Each target's value evaluated leaf by leaf from the circuit as it is.
    auto check = [&](const UpdateResult& result) {
        for (const auto& target : result) {
            const std::string& token = target.first;  // clang 14 cannot capture a binding
            CAPTURE(token);
            const AlgebraicCircuit& node = c.structure.node(c.targets.at(token));
            CHECK(target.second == S::decode_vec(evaluate_node<S>(node, c.leaves, c.structure)));
        }
    };
    check(c.full_update());
    for (std::size_t round = 1; round <= 4; ++round) {
        CAPTURE(round);
        // One leaf changes, its length too: one or two nodes to update (read directly).
        const std::uint32_t leaf = static_cast<std::uint32_t>(round * 5);
        leaf_update(c, leaf, raw(leaf, round), static_cast<double>(round));
        const UpdateResult few = c.update();
        CHECK(!few.empty());
        check(few);
        // Every node (the leaves gathered first).
        const UpdateResult all = c.full_update();
        CHECK(all.size() == kTargets);
        check(all);
    }
}
