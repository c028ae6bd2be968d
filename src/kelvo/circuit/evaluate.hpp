#pragma once
// Evaluation of one sum-product node: the semiring sum over rows of the semiring product of
// the row's column vectors. Reads the circuit only, so nodes of one level can be evaluated
// concurrently.
#include <algorithm>
#include <string>
#include <vector>

#include "kelvo/circuit/algebraic.hpp"
#include "kelvo/circuit/graph.hpp"
#include "kelvo/circuit/leaf.hpp"
#include "kelvo/core/errors.hpp"

namespace kelvo {

// Writes the node's value (node.value_size slots) to `out`.
template <class S>
void evaluate_node_into(const AlgebraicCircuit& node, const std::vector<Leaf<S>>& leaves,
                        const StableGraph<AlgebraicCircuit, Vector>& graph, double* out) {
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
    thread_local std::vector<View> views;
    thread_local std::vector<double> row, acc;
    views.clear();
    for (const Column& c : node.columns) {
        const Vector* v;
        if (c.kind == ColumnKind::Leaf) {
            if (c.index >= leaves.size())
                fail("index out of bounds: leaf " + std::to_string(c.index) + " of " +
                     std::to_string(leaves.size()));
            v = &leaves[c.index].value;
        } else {
            const auto* e = graph.find_edge(c.index);
            if (!e) fail("node evaluation: no edge " + std::to_string(c.index));
            v = &e->weight;
        }
        views.push_back({v->data(), v->size(), S::column_ok(v->size(), n)});
        // Column vectors sit apart on the heap; asking for all of them before the rows are
        // walked lets their cache misses overlap instead of stalling one row product each.
        const char* bytes = reinterpret_cast<const char*>(v->data());
        for (std::size_t off = 0; off < v->size() * sizeof(double); off += 64)
            __builtin_prefetch(bytes + off);
    }
    row.resize(n);
    acc.resize(S::node_acc_len(n));
    S::node_start(acc.data(), n);
    for (const Row& r : node.rows) {
        S::row_start(row.data(), n);
        for (std::size_t pos : r) {
            if (pos >= views.size()) fail("node evaluation: row entry outside the column list");
            const View& v = views[pos];
            if (!v.ok)
                fail("column of length " + std::to_string(v.len) + " cannot be used in a node of " +
                     std::to_string(n) + " slots under " + std::string(S::name));
            S::row_mul(row.data(), v.data, v.len, n);
        }
        S::node_add(acc.data(), row.data(), n);
    }
    S::node_finish(acc.data(), out, n);
}

template <class S>
Vector evaluate_node(const AlgebraicCircuit& node, const std::vector<Leaf<S>>& leaves,
                     const StableGraph<AlgebraicCircuit, Vector>& graph) {
    Vector out(node.value_size);
    evaluate_node_into<S>(node, leaves, graph, out.mut());
    return out;
}

}  // namespace kelvo
