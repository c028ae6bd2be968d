#pragma once
// The facts every circuit keeps, whatever restructuring did to it, as code: the reactive
// update, the dirty set and the rendering all rely on them. Debug and sanitizer builds check
// them after every restructuring step (KELVO_CHECK_INVARIANTS).
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/circuit/reactive.hpp"
#include "kelvo/core/errors.hpp"

namespace kelvo {

// Every fact restructuring must keep, as a list of violations (empty when all hold):
// the graph is a DAG; rows are sorted, duplicate-free and name existing columns; the column
// maps match the columns; every memory column names a live edge leaving its own node and is
// read by exactly one row; every edge is named by exactly one memory column of its source;
// every target names a live node; every node serves some target; and every leaf's dependents
// are exactly the nodes holding it and their ancestors.
template <class S>
std::string invariant_problems(const ReactiveCircuit<S>& c) {
    std::ostringstream out;
    const auto& g = c.structure;
    try {
        c.topological_order();
    } catch (const std::exception& e) {
        out << "not a DAG: " << e.what() << "\n";
        return out.str();
    }
    for (std::uint32_t n : g.node_indices()) {
        const AlgebraicCircuit& node = g.node(n);
        std::size_t leaf_cols = 0, memory_cols = 0;
        for (std::size_t p = 0; p < node.columns.size(); ++p) {
            const Column col = node.columns[p];
            const auto& map =
                col.kind == ColumnKind::Leaf ? node.leaf_columns : node.memory_columns;
            (col.kind == ColumnKind::Leaf ? leaf_cols : memory_cols)++;
            auto it = map.find(col.index);
            if (it == map.end() || it->second != p)
                out << "node " << n << ": column " << p << " missing from its map\n";
            if (col.kind == ColumnKind::Memory) {
                const auto* e = g.find_edge(col.index);
                if (!e)
                    out << "node " << n << ": column " << p << " names dead edge " << col.index
                        << "\n";
                else if (e->source != n)
                    out << "node " << n << ": column " << p << " names edge " << col.index
                        << " of node " << e->source << "\n";
                std::size_t readers = 0;
                for (const RowView row : node.rows)
                    readers += std::count(row.begin(), row.end(), p);
                if (readers != 1)
                    out << "node " << n << ": memory column " << p << " read by " << readers
                        << " rows\n";
            }
        }
        if (leaf_cols != node.leaf_columns.size() || memory_cols != node.memory_columns.size())
            out << "node " << n << ": column maps have stale entries\n";
        for (const RowView row : node.rows) {
            if (!std::is_sorted(row.begin(), row.end()) ||
                std::adjacent_find(row.begin(), row.end()) != row.end())
                out << "node " << n << ": row not sorted or with duplicates\n";
            for (std::size_t p : row)
                if (p >= node.columns.size())
                    out << "node " << n << ": row names column " << p << "\n";
        }
        if (node.value_size != c.value_size) out << "node " << n << ": wrong value_size\n";
    }
    for (std::uint32_t e : g.edge_indices()) {
        const auto& edge = g.edge(e);
        const AlgebraicCircuit& src = g.node(edge.source);
        std::size_t naming = 0;
        for (const Column& col : src.columns)
            naming += col.kind == ColumnKind::Memory && col.index == e;
        if (naming != 1)
            out << "edge " << e << " named by " << naming << " columns of its source\n";
    }
    std::set<std::uint32_t> reachable;
    std::vector<std::uint32_t> stack;
    for (const auto& [token, n] : c.targets) {
        if (!g.contains_node(n)) {
            out << "target " << token << " names dead node " << n << "\n";
            continue;
        }
        stack.push_back(n);
    }
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        if (!reachable.insert(n).second) continue;
        for (std::uint32_t e : g.out_edges(n)) stack.push_back(g.edge(e).target);
    }
    for (std::uint32_t n : g.node_indices())
        if (!reachable.count(n)) out << "node " << n << " serves no target\n";
    for (std::size_t leaf = 0; leaf < c.leaves.size(); ++leaf) {
        std::set<std::uint32_t> expected;
        for (std::uint32_t n : g.node_indices()) {
            if (!g.node(n).leaf_columns.count(static_cast<std::uint32_t>(leaf))) continue;
            stack.assign(1, n);
            while (!stack.empty()) {
                const std::uint32_t m = stack.back();
                stack.pop_back();
                if (!expected.insert(m).second) continue;
                for (std::uint32_t e : g.in_edges(m)) stack.push_back(g.edge(e).source);
            }
        }
        if (!std::ranges::equal(expected, c.leaves[leaf].dependents))
            out << "leaf " << leaf << ": wrong dependents\n";
    }
    return out.str();
}

// Fails (InternalError) with every violated fact when the circuit breaks one.
template <class S>
void check_invariants(const ReactiveCircuit<S>& c) {
    const std::string problems = invariant_problems(c);
    if (!problems.empty()) fail("circuit invariants broken:\n" + problems);
}

}  // namespace kelvo
