#pragma once
// Adding a SumProductDag to a reactive circuit as the nodes of one target.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kelvo/circuit/reactive.hpp"
#include "kelvo/circuit/sum_product_dag.hpp"
#include "kelvo/core/errors.hpp"
#include "kelvo/core/sequence_hash.hpp"

namespace kelvo {

// The nodes added from DAGs so far, by their rows: a later DAG's node with exactly the same rows
// (same inputs, same order) computes the same value, so it reads the node already there instead
// of adding a copy. Valid only while nothing restructures the circuit, i.e. while a program is
// being compiled.
class DagNodeTable {
public:
    using Key = std::vector<std::uint32_t>;
    std::unordered_map<Key, std::uint32_t, SequenceHash> nodes;
};

// Adds the DAG's nodes to the circuit, one edge per node input of a row (so every edge is read
// by exactly one row), makes the root the node of `target_token` and records for every leaf
// the nodes above it. The new nodes are marked dirty. With a `table`, a node other than the
// root whose rows equal those of a node in the table is not added: its readers read that node.
template <class S>
void add_sum_product_dag(ReactiveCircuit<S>& circuit, const SumProductDag& dag,
                         const std::string& target_token, DagNodeTable* table = nullptr) {
    if (dag.nodes.empty()) fail("add_sum_product_dag: the DAG has no nodes");
    if (circuit.targets.count(target_token))
        fail("add_sum_product_dag: target '" + target_token + "' exists");
    circuit.clear_levels();
    const std::size_t n = dag.nodes.size();
    std::vector<std::uint32_t> id(n);
    std::vector<std::vector<std::uint32_t>> parents(n);
    DagNodeTable::Key key;
    for (std::size_t k = 0; k < n; ++k) {
        for (const DagRow& inputs : dag.nodes[k])
            for (const DagInput& input : inputs)
                if (!input.leaf) {
                    if (input.index >= k) fail("add_sum_product_dag: a node reads a later node");
                    parents[input.index].push_back(static_cast<std::uint32_t>(k));
                }
        const bool shareable = table && k + 1 < n;
        if (shareable) {
            // Rows as (leaf index * 2 + 1) or (circuit node * 2), each row closed by a marker.
            key.clear();
            for (const DagRow& inputs : dag.nodes[k]) {
                for (const DagInput& input : inputs)
                    key.push_back(input.leaf ? input.index * 2 + 1 : id[input.index] * 2);
                key.push_back(~std::uint32_t{0});
            }
            if (const auto found = table->nodes.find(key); found != table->nodes.end()) {
                id[k] = found->second;
                continue;
            }
        }
        id[k] = circuit.add_empty_node();
        if (shareable) table->nodes.emplace(key, id[k]);
        std::size_t entries = 0;
        for (const DagRow& inputs : dag.nodes[k]) entries += inputs.size();
        circuit.structure.node(id[k]).rows.reserve(dag.nodes[k].size(), entries);
        for (const DagRow& inputs : dag.nodes[k]) {
            Row row;
            row.reserve(inputs.size());
            for (const DagInput& input : inputs) {
                if (input.leaf) {
                    if (input.index >= circuit.leaves.size())
                        fail("add_sum_product_dag: no leaf " + std::to_string(input.index));
                    row.push_back(circuit.structure.node(id[k]).ensure_leaf(input.index));
                } else {
                    const std::uint32_t edge =
                        circuit.structure.add_edge(id[k], id[input.index], circuit.placeholder());
                    row.push_back(circuit.structure.node(id[k]).create_memory(edge));
                }
            }
            circuit.structure.node(id[k]).push_row(std::move(row));
        }
        circuit.dirty.insert(id[k]);
    }
    circuit.targets.emplace(target_token, id[n - 1]);

    // Every leaf's dependents are the nodes reading it and all nodes above those.
    std::vector<std::size_t> seen(n, n);
    std::vector<std::uint32_t> above, stack;
    for (std::size_t k = 0; k < n; ++k) {
        const auto& leaf_columns = circuit.structure.node(id[k]).leaf_columns;
        if (leaf_columns.empty()) continue;
        above.clear();
        stack.assign(1, static_cast<std::uint32_t>(k));
        seen[k] = k;
        while (!stack.empty()) {
            const std::uint32_t m = stack.back();
            stack.pop_back();
            above.push_back(id[m]);
            for (const std::uint32_t p : parents[m])
                if (seen[p] != k) {
                    seen[p] = k;
                    stack.push_back(p);
                }
        }
        for (const auto& [leaf, column] : leaf_columns) {
            (void)column;
            circuit.leaves[leaf].dependents.insert(above.begin(), above.end());
        }
    }
}

}  // namespace kelvo
