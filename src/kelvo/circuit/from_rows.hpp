#pragma once
// A circuit built from the rows of one target node, for callers that write rows by hand.
#include <cstdint>
#include <string>
#include <utility>

#include "kelvo/circuit/reactive.hpp"
#include "kelvo/core/errors.hpp"
#include "kelvo/core/validate.hpp"

namespace kelvo {

// One target node `target` holding `rows`, over one leaf per row (leaves 0 to rows.size() - 1,
// unnamed, 0 in every slot, to be set with leaf updates); the rows may name only those leaves
// (ArgumentError "sum_product" otherwise). Empty rows or an empty target name are a caller's
// mistake: ArgumentErrors naming the argument.
template <class S>
ReactiveCircuit<S> circuit_from_rows(std::size_t value_size, const SumProduct& rows,
                                     const std::string& target) {
    if (rows.empty()) argument_error("sum_product", "sum_product cannot be empty!");
    if (target.empty()) argument_error("target_token", "target_token cannot be empty!");
    ReactiveCircuit<S> c(value_size);
    for (std::size_t i = 0; i < rows.size(); ++i) c.push_leaf(Vector(value_size, 0.0), "", 0.0);
    for (const auto& row : rows)
        for (const std::uint32_t leaf : row) check_leaf_index(leaf, c.leaves.size(), "sum_product");
    AlgebraicCircuit node(value_size);
    node.add_sum_product(rows);
    const std::uint32_t idx = c.structure.add_node(std::move(node));
    c.targets.emplace(target, idx);
    c.clear_levels();
    c.update_dependencies();
    c.dirty.insert(idx);
    if (c.leaves.size() != rows.size())
        fail("circuit_from_rows: the circuit has " + std::to_string(c.leaves.size()) +
             " leaves for " + std::to_string(rows.size()) + " rows; it needs one per row");
    if (c.structure.node_count() != 1)
        fail("circuit_from_rows: the circuit has " + std::to_string(c.structure.node_count()) +
             " nodes; it needs exactly one, the target");
    if (c.structure.edge_count() != 0)
        fail("circuit_from_rows: the circuit has " + std::to_string(c.structure.edge_count()) +
             " edges; its single node needs none");
    return c;
}

}  // namespace kelvo
