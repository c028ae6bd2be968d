#pragma once
// Test helpers for restructured circuits: a structural consistency check, a readable dump of
// the structure, and the values of all targets after a full update.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/circuit/reactive.hpp"

namespace kelvo::testing {

// Every fact restructuring must keep, as a list of violations (empty when all hold):
// the graph is a DAG; rows are sorted, duplicate-free and name existing columns; the column
// maps match the columns; every memory column names a live edge leaving its own node and is
// read by exactly one row; every edge is named by exactly one memory column of its source;
// every target names a live node; every node serves some target; and every leaf's dependents
// are exactly the nodes holding it and their ancestors.
template <class S>
std::string structure_problems(const ReactiveCircuit<S>& c) {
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
            const auto& map = col.kind == ColumnKind::Leaf ? node.leaf_columns : node.memory_columns;
            (col.kind == ColumnKind::Leaf ? leaf_cols : memory_cols)++;
            auto it = map.find(col.index);
            if (it == map.end() || it->second != p)
                out << "node " << n << ": column " << p << " missing from its map\n";
            if (col.kind == ColumnKind::Memory) {
                const auto* e = g.find_edge(col.index);
                if (!e) out << "node " << n << ": column " << p << " names dead edge " << col.index << "\n";
                else if (e->source != n)
                    out << "node " << n << ": column " << p << " names edge " << col.index
                        << " of node " << e->source << "\n";
                std::size_t readers = 0;
                for (const Row& row : node.minterms)
                    readers += std::count(row.begin(), row.end(), p);
                if (readers != 1)
                    out << "node " << n << ": memory column " << p << " read by " << readers << " rows\n";
            }
        }
        if (leaf_cols != node.leaf_columns.size() || memory_cols != node.memory_columns.size())
            out << "node " << n << ": column maps have stale entries\n";
        for (const Row& row : node.minterms) {
            if (!std::is_sorted(row.begin(), row.end()) ||
                std::adjacent_find(row.begin(), row.end()) != row.end())
                out << "node " << n << ": row not sorted or with duplicates\n";
            for (std::size_t p : row)
                if (p >= node.columns.size()) out << "node " << n << ": row names column " << p << "\n";
        }
        if (node.value_size != c.value_size) out << "node " << n << ": wrong value_size\n";
    }
    for (std::uint32_t e : g.edge_indices()) {
        const auto& edge = g.edge(e);
        const AlgebraicCircuit& src = g.node(edge.source);
        std::size_t naming = 0;
        for (const Column& col : src.columns)
            naming += col.kind == ColumnKind::Memory && col.index == e;
        if (naming != 1) out << "edge " << e << " named by " << naming << " columns of its source\n";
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
    for (std::size_t leaf = 0; leaf < c.leafs.size(); ++leaf) {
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
        if (expected != c.leafs[leaf].dependents) out << "leaf " << leaf << ": wrong dependents\n";
    }
    return out.str();
}

// The rows of a node as sorted lists of "l<leaf>" and "n<child>", sorted.
inline std::vector<std::vector<std::string>> rows_of(const StableGraph<AlgebraicCircuit, Vector>& g,
                                                     std::uint32_t n) {
    const AlgebraicCircuit& node = g.node(n);
    std::vector<std::vector<std::string>> rows;
    for (const Row& row : node.minterms) {
        std::vector<std::string> r;
        for (std::size_t p : row) {
            const Column col = node.columns[p];
            r.push_back(col.kind == ColumnKind::Leaf ? "l" + std::to_string(col.index)
                                                     : "n" + std::to_string(g.edge(col.index).target));
        }
        std::sort(r.begin(), r.end());
        rows.push_back(std::move(r));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Nodes, rows and targets as text, for comparing structures.
template <class S>
std::string dump(const ReactiveCircuit<S>& c) {
    std::ostringstream out;
    for (std::uint32_t n : c.structure.node_indices()) {
        out << n << ":";
        for (const auto& row : rows_of(c.structure, n)) {
            out << " [";
            for (const auto& v : row) out << " " << v;
            out << " ]";
        }
        out << "\n";
    }
    std::map<std::string, std::uint32_t> sorted(c.targets.begin(), c.targets.end());
    for (const auto& [token, n] : sorted) out << token << " -> " << n << "\n";
    return out.str();
}

using Values = std::map<std::string, std::vector<double>>;

// Decoded values of every target after a full update of a copy (the circuit is untouched).
template <class S>
Values full_values(const ReactiveCircuit<S>& c) {
    ReactiveCircuit<S> copy = c;
    Values out;
    for (auto& [token, v] : copy.full_update()) out[token] = v.to_std();
    return out;
}

inline void merge_into(Values& seen, const UpdateResult& result) {
    for (const auto& [token, v] : result) seen[token] = v.to_std();
}

// Differences beyond 1e-9 (relative above 1), as text; empty when the values agree.
inline std::string value_differences(const Values& a, const Values& b) {
    std::ostringstream out;
    if (a.size() != b.size()) out << "different targets: " << a.size() << " vs " << b.size() << "\n";
    for (const auto& [token, va] : a) {
        auto it = b.find(token);
        if (it == b.end()) {
            out << token << " missing\n";
            continue;
        }
        const auto& vb = it->second;
        if (va.size() != vb.size()) {
            out << token << ": lengths " << va.size() << " vs " << vb.size() << "\n";
            continue;
        }
        for (std::size_t k = 0; k < va.size(); ++k) {
            const double x = va[k], y = vb[k];
            if (x == y || (std::isnan(x) && std::isnan(y))) continue;
            if (std::abs(x - y) <= 1e-9 * std::max({1.0, std::abs(x), std::abs(y)})) continue;
            out << token << "[" << k << "]: " << x << " vs " << y << "\n";
        }
    }
    return out.str();
}

}  // namespace kelvo::testing
