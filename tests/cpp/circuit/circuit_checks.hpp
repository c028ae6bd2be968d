#pragma once
// Test helpers for restructured circuits: a readable dump of the structure, and the values of
// all targets after a full update. The structural check itself is the circuit's own
// (kelvo/circuit/invariants.hpp).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/circuit/invariants.hpp"
#include "kelvo/circuit/reactive.hpp"

namespace kelvo::testing {

using kelvo::invariant_problems;

// The rows of a node as sorted lists of "l<leaf>" and "n<child>", sorted.
inline std::vector<std::vector<std::string>> rows_of(const StableGraph<AlgebraicCircuit, Vector>& g,
                                                     std::uint32_t n) {
    const AlgebraicCircuit& node = g.node(n);
    std::vector<std::vector<std::string>> rows;
    for (const RowView row : node.rows) {
        std::vector<std::string> r;
        for (std::size_t p : row) {
            const Column col = node.columns[p];
            r.push_back(col.kind == ColumnKind::Leaf
                            ? "l" + std::to_string(col.index)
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
    if (a.size() != b.size())
        out << "different targets: " << a.size() << " vs " << b.size() << "\n";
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
