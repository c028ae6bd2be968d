#pragma once
// Evaluation of one sum-product node: the semiring sum over rows of the semiring product of
// the row's column vectors. Reads the circuit only, so nodes of one level can be evaluated
// concurrently.
#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "kelvo/circuit/algebraic.hpp"
#include "kelvo/circuit/graph.hpp"
#include "kelvo/circuit/leaf.hpp"
#include "kelvo/circuit/leaf_value_table.hpp"
#include "kelvo/core/errors.hpp"

namespace kelvo {

// Writes the node's value (node.value_size slots) to `out`. The leaves' values are read from
// `table` when one is given (gathered from `leaves` as they are now).
template <class S>
void evaluate_node_into(const AlgebraicCircuit& node, const std::vector<Leaf<S>>& leaves,
                        const StableGraph<AlgebraicCircuit, Vector>& graph, double* out,
                        const LeafValueTable* table = nullptr) {
    const std::size_t n = node.value_size;
    if (node.rows.empty()) {
        const Vector empty = S::node_without_rows(n);
        std::copy(empty.begin(), empty.end(), out);
        return;
    }

    struct View {
        const double* data;
        std::size_t len;
        bool ok;
    };
    // Most nodes have a handful of columns: their views live on the stack.
    constexpr std::size_t kStackViews = 16;
    View stack_views[kStackViews];
    thread_local std::vector<View> heap_views;
    View* views = stack_views;
    if (node.columns.size() > kStackViews) {
        heap_views.resize(node.columns.size());
        views = heap_views.data();
    }
    const std::size_t column_count = node.columns.size();
    for (std::size_t k = 0; k < column_count; ++k) {
        const Column& c = node.columns[k];
        ColumnValue v;
        if (c.kind == ColumnKind::Leaf) {
            if (c.index >= leaves.size())
                fail("evaluate: a node's column names leaf index " + std::to_string(c.index) +
                     ", but the circuit has " + std::to_string(leaves.size()) + " leaves");
            if (table) {
                v = (*table)[c.index];
            } else {
                const Vector& value = leaves[c.index].value;
                v = {value.data(), value.size()};
            }
        } else {
            const auto* e = graph.find_edge(c.index);
            if (!e) fail("node evaluation: no edge " + std::to_string(c.index));
            v = {e->weight.data(), e->weight.size()};
        }
        views[k] = {v.data, v.len, S::column_ok(v.len, n)};
        // Column vectors sit apart on the heap; asking for all of them before the rows are
        // walked lets their cache misses overlap instead of stalling one row product each.
        const char* bytes = reinterpret_cast<const char*>(v.data);
        for (std::size_t off = 0; off < v.len * sizeof(double); off += 64)
            __builtin_prefetch(bytes + off);
    }
    // `slots` is n, or a compile-time 1.
    const auto sum_rows = [&](auto slots, double* row, double* acc) {
        S::node_start(acc, slots);
        for (const RowView r : node.rows) {
            S::row_start(row, slots);
            for (std::size_t pos : r) {
                if (pos >= column_count) fail("node evaluation: row entry outside the column list");
                const View& v = views[pos];
                if (!v.ok)
                    fail("column of length " + std::to_string(v.len) +
                         " cannot be used in a node of " + std::to_string(n) + " slots under " +
                         std::string(S::name));
                S::row_mul(row, v.data, v.len, slots);
            }
            S::node_add(acc, row, slots);
        }
        S::node_finish(acc, out, slots);
    };
    // One slot, the common case: the same operations in the same order, with the slot count
    // known to the compiler, so the row and the accumulator stay in registers.
    constexpr std::size_t kOneSlotAcc = 4;
    if (n == 1 && S::node_acc_len(1) <= kOneSlotAcc) {
        double row[1], acc[kOneSlotAcc];
        sum_rows(std::integral_constant<std::size_t, 1>{}, row, acc);
        return;
    }
    thread_local std::vector<double> row, acc;
    row.resize(n);
    acc.resize(S::node_acc_len(n));
    sum_rows(n, row.data(), acc.data());
}

// Asks for the node's column list and rows ahead of its evaluation: they are blocks of their
// own on the heap, which a loop over many nodes would otherwise wait for node by node.
inline void prefetch_node(const AlgebraicCircuit& node) {
    __builtin_prefetch(node.columns.data());
    __builtin_prefetch(node.rows.entry_data());
    __builtin_prefetch(node.rows.end_data());
}

template <class S>
Vector evaluate_node(const AlgebraicCircuit& node, const std::vector<Leaf<S>>& leaves,
                     const StableGraph<AlgebraicCircuit, Vector>& graph,
                     const LeafValueTable* table = nullptr) {
    Vector out(node.value_size);
    evaluate_node_into<S>(node, leaves, graph, out.mut(), table);
    return out;
}

}  // namespace kelvo
