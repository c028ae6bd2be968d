#pragma once
// Definitions of the restructuring operations; included once per semiring by restructure.cpp.
//
// A note on references: adding a node or an edge may move the graph's storage, so a
// reference to a node's AlgebraicCircuit is never kept across an addition.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/circuit/invariants.hpp"
#include "kelvo/circuit/restructure.hpp"
#include "kelvo/core/errors.hpp"
#include "kelvo/core/sequence_hash.hpp"

namespace kelvo {

namespace restructure_detail {

template <class S>
bool is_target(const ReactiveCircuit<S>& c, std::uint32_t node) {
    for (const auto& [token, n] : c.targets)
        if (n == node) return true;
    return false;
}

// The row `row` with column `col` added at its sorted place.
inline Row with_column(Row row, RowEntry col) {
    insert_sorted(row, col);
    return row;
}

// `row` of node `p` with each memory column replaced by a new one, on a new edge to the same
// child that carries the same value: a memory column is read by one row only.
template <class S>
Row with_fresh_edges(ReactiveCircuit<S>& c, std::uint32_t p, Row row) {
    auto& g = c.structure;
    for (RowEntry& pos : row) {
        const Column col = g.node(p).columns[pos];
        if (col.kind != ColumnKind::Memory) continue;
        const auto& edge = g.edge(col.index);
        Vector value = edge.weight;
        const std::uint32_t fresh = g.add_edge(p, edge.target, std::move(value));
        pos = g.node(p).create_memory(fresh);
    }
    std::sort(row.begin(), row.end());
    return row;
}

// Whether the row of `p` that reads edge `e` holds leaf `x` already. A row is a set of
// columns: it cannot take x a second time, so x is not lifted into it (x * x would become x).
template <class S>
bool reader_holds_leaf(const ReactiveCircuit<S>& c, std::uint32_t p, std::uint32_t e,
                       std::uint32_t x) {
    const AlgebraicCircuit& pn = c.structure.node(p);
    const auto xc = pn.leaf_column(x);
    const auto col = pn.memory_column(e);
    if (!xc || !col) return false;
    for (const RowView row : pn.rows)
        if (std::binary_search(row.begin(), row.end(), *col) &&
            std::binary_search(row.begin(), row.end(), *xc))
            return true;
    return false;
}

// Lifts `x` out of one node N into its parents. N is removed, unless a row that reads it holds
// x already: that row keeps reading N.
template <class S>
void lift_out_of(ReactiveCircuit<S>& c, std::uint32_t n, std::uint32_t x) {
    auto& g = c.structure;
    if (is_target(c, n) && g.in_degree(n) > 0) c.add_root(n);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> parents;  // (source, edge)
    for (std::uint32_t e : g.in_edges(n)) parents.emplace_back(g.edge(e).source, e);
    if (parents.empty()) parents.push_back(c.add_root(n));
    if (std::all_of(parents.begin(), parents.end(),
                    [&](const auto& pe) { return reader_holds_leaf(c, pe.first, pe.second, x); }))
        return;

    auto [in_scope, out_of_scope] = g.node(n).split(x);
    if (!in_scope) fail("in_scope must exist");

    std::optional<std::uint32_t> o;
    if (out_of_scope) o = c.add_node_with_copied_edges(std::move(*out_of_scope));

    // Rows that are x alone become k rows of the parents; the others, without x, form I.
    const std::size_t xcol = *in_scope->leaf_column(x);
    std::size_t k = 0;
    for (const RowView row : in_scope->rows)
        if (row.size() == 1 && row[0] == xcol) ++k;
    in_scope->remove_leaf(x);
    std::optional<std::uint32_t> i;
    // An I without rows would only be added and removed again; it is never created.
    if (!in_scope->rows.empty()) i = c.add_node_with_copied_edges(std::move(*in_scope));

    for (const auto& parent_edge : parents) {
        // Plain copies: the row lambdas below capture them (clang 14 cannot capture a binding).
        const auto p = parent_edge.first;
        const auto edge = parent_edge.second;
        c.clear_levels();
        if (!g.contains_edge(edge) || g.edge(edge).target != n)
            fail("lift_leaf: parent " + std::to_string(p) + " has no edge to its child");
        // Lifted into a row of this parent before (the row reads N twice), or holding x anyway.
        if (reader_holds_leaf(c, p, edge, x)) continue;
        AlgebraicCircuit& pn = g.node(p);
        const auto col = pn.memory_column(edge);
        if (!col) fail("lift_leaf: parent has no column for edge " + std::to_string(edge));
        const auto rows = pn.rows_containing_column(*col);
        if (rows.empty()) fail("lift_leaf: no row of the parent reads its child");
        pn.remove_col_inner(*col);
        g.remove_edge(edge);
        // Every row that read N (one edge may serve several rows) reads x·I and O instead; the
        // rows that read O are rewritten together once all are known.
        std::vector<std::pair<std::size_t, Row>> reading_o;
        for (const std::size_t r : rows) {
            const RowView old = g.node(p).rows[r];
            const Row rest(old.begin(), old.end());
            const RowEntry xc = g.node(p).ensure_leaf(x);
            // The row's other children are read by each new row through an edge of its own; the
            // first new row takes over the row's own edges when the row itself goes (no O).
            bool edges_taken = o.has_value();
            auto new_row = [&] {
                Row row = with_column(rest, xc);
                if (edges_taken) row = with_fresh_edges(c, p, std::move(row));
                edges_taken = true;
                return g.node(p).push_row(std::move(row));
            };
            for (std::size_t j = 0; j < k; ++j) new_row();
            if (i) {
                const std::size_t v = new_row();
                c.connect(p, *i, v);
                c.dirty.insert(*i);
            }
            if (o) {
                reading_o.emplace_back(r, with_column(rest, c.add_child_column(p, *o)));
                c.dirty.insert(*o);
            }
        }
        if (o)
            g.node(p).rows.replace_rows(reading_o);
        else
            g.node(p).rows.keep_rows(
                [&](std::size_t r) { return !std::binary_search(rows.begin(), rows.end(), r); });
    }
    // N stays in `dirty` if it was there: the update only visits existing nodes, and a node
    // that reuses the index is merely recomputed once more.
    if (g.in_degree(n) == 0) g.remove_node(n);
}

// A new node with one row holding only `x`.
template <class S>
std::uint32_t single_leaf_node(ReactiveCircuit<S>& c, std::uint32_t x) {
    AlgebraicCircuit node(c.value_size);
    node.add_sum_product({{x}});
    return c.structure.add_node(std::move(node));
}

// Drops `x` out of one node N into the children read by its rows that hold x.
template <class S>
void drop_out_of(ReactiveCircuit<S>& c, std::uint32_t n, std::uint32_t x, bool dag,
                 std::optional<std::uint32_t>& shared_single) {
    auto& g = c.structure;
    const auto col = g.node(n).leaf_column(x);
    if (!col)
        fail("drop_leaf: node " + std::to_string(n) + " has no column for leaf " +
             std::to_string(x));
    // How many rows read each column of N, kept up to date below.
    std::vector<std::size_t> readers(g.node(n).columns.size(), 0);
    for (const RowView row : g.node(n).rows)
        for (std::size_t pos : row) ++readers[pos];
    // Rows that read a single-leaf node instead of x, rewritten together at the end.
    std::vector<std::pair<std::size_t, Row>> reading_single;
    for (std::size_t m : g.node(n).rows_containing_column(*col)) {
        std::optional<std::uint32_t> edge;
        {
            const AlgebraicCircuit& nn = g.node(n);
            for (std::size_t pos : nn.rows[m])
                if (nn.columns[pos].kind == ColumnKind::Memory) {
                    edge = nn.columns[pos].index;
                    break;
                }
        }
        if (edge) {
            if (!g.contains_edge(*edge))
                fail("drop_leaf: memory column names no edge " + std::to_string(*edge));
            std::uint32_t child = g.edge(*edge).target;
            // A child that other rows read too (through this edge or another) gets a copy.
            const std::size_t position = *g.node(n).memory_column(*edge);
            const bool shared_edge = readers[position] > 1;
            if (shared_edge || g.in_degree(child) != 1 || is_target(c, child)) {
                const std::uint32_t copy = c.add_node_with_copied_edges(g.node(child).clone());
                if (shared_edge) {
                    Vector value = g.edge(*edge).weight;
                    const std::uint32_t fresh = g.add_edge(n, copy, std::move(value));
                    AlgebraicCircuit& nn = g.node(n);
                    const RowEntry column = nn.create_memory(fresh);
                    nn.rows.replace_sorted(m, static_cast<RowEntry>(position), column);
                    --readers[position];
                    readers.resize(nn.columns.size(), 0);
                    readers[column] = 1;
                } else {
                    c.retarget_edge(*edge, copy);
                }
                child = copy;
            }
            AlgebraicCircuit& cn = g.node(child);
            cn.rows.insert_in_every_row(cn.ensure_leaf(x));
        } else {
            std::uint32_t single;
            if (dag) {
                if (!shared_single) shared_single = single_leaf_node(c, x);
                single = *shared_single;
            } else {
                single = single_leaf_node(c, x);
            }
            const RowEntry column = c.add_child_column(n, single);
            const RowView old = g.node(n).rows[m];
            reading_single.emplace_back(m, with_column(Row(old.begin(), old.end()), column));
            readers.resize(g.node(n).columns.size(), 1);
        }
    }
    g.node(n).rows.replace_rows(reading_single);
    g.node(n).remove_leaf(x);
    for (std::uint32_t e : g.out_edges(n)) c.dirty.insert(g.edge(e).target);
}

template <class S>
void finish(ReactiveCircuit<S>& c, bool dag, Dependents dependents) {
    group_all_rows(c);
    if (dag) merge_equivalent_nodes(c);
    if (dependents == Dependents::Stale) return;
    c.update_dependencies();
#ifdef KELVO_CHECK_INVARIANTS
    check_invariants(c);
#endif
}

inline std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Whether group_rows finds rows to group in `node`: two rows with exactly one child and the
// same leaves. Most nodes have fewer than two children (a memory column is read by one row);
// most others have no two such rows with equal leaves, which equal sums of hashed leaves
// would have to show first.
inline bool has_rows_to_group(const AlgebraicCircuit& node) {
    if (node.memory_columns.size() < 2) return false;
    std::vector<std::uint64_t> keys;
    keys.reserve(node.memory_columns.size());
    for (const RowView row : node.rows) {
        std::size_t memory = 0;
        std::uint64_t key = 0;  // a sum: the same for the same leaves in any order
        for (std::size_t pos : row) {
            const Column col = node.columns[pos];
            if (col.kind == ColumnKind::Memory)
                ++memory;
            else
                key += mix64(col.index);
        }
        if (memory == 1) keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// A node signature for merge_equivalent_nodes. A Var is packed as kind << 32 | index, so
// that comparing packed values compares by kind (Leaf before Node), then by index.
using Signature = std::vector<std::vector<std::uint64_t>>;
inline constexpr std::uint64_t kLeafVar = 0;
inline constexpr std::uint64_t kNodeVar = std::uint64_t{1} << 32;

// The variable a column of node `n` stands for.
template <class G>
std::uint64_t column_var(const G& g, const AlgebraicCircuit& node, std::size_t p) {
    const Column col = node.columns[p];
    return col.kind == ColumnKind::Leaf ? kLeafVar | col.index
                                        : kNodeVar | g.edge(col.index).target;
}

// The node's rows as sorted lists of variables, sorted: equal for nodes of equal structure.
template <class G>
Signature signature(const G& g, std::uint32_t n) {
    const AlgebraicCircuit& nn = g.node(n);
    Signature sig;
    sig.reserve(nn.rows.size());
    for (const RowView row : nn.rows) {
        std::vector<std::uint64_t> vars;
        vars.reserve(row.size());
        for (std::size_t p : row) vars.push_back(column_var(g, nn, p));
        std::sort(vars.begin(), vars.end());
        sig.push_back(std::move(vars));
    }
    std::sort(sig.begin(), sig.end());
    return sig;
}

// A hash of signature(g, n) computed without building it: within a row and across rows the
// parts are summed, so that neither the order of a row's columns nor that of the rows matters.
// Each column's part is computed once (in `column_part`, 0 for not yet), not once per row.
template <class G>
std::uint64_t signature_hash(const G& g, std::uint32_t n, std::vector<std::uint64_t>& column_part) {
    const AlgebraicCircuit& nn = g.node(n);
    column_part.assign(nn.columns.size(), 0);
    std::uint64_t sum = nn.rows.size();
    for (const RowView row : nn.rows) {
        std::uint64_t row_sum = row.size();
        for (std::size_t p : row) {
            if (column_part[p] == 0) column_part[p] = mix64(column_var(g, nn, p));
            row_sum += column_part[p];
        }
        sum += mix64(row_sum ^ 0x5851f42d4c957f2dull);
    }
    return sum;
}

// The nodes merge_equivalent_nodes has seen, by signature hash: open addressing with linear
// probing in a table of at least twice as many slots as nodes, allocated once per pass.
class SeenTable {
public:
    explicit SeenTable(std::size_t nodes) {
        std::size_t size = 16;
        while (size < 2 * nodes) size *= 2;
        slots_.assign(size, {0, kNoIndex});
    }

    // The seen node with this hash for which same(node) holds; without one, `node` is added
    // and nothing is returned.
    template <class Same>
    std::optional<std::uint32_t> find_or_add(std::uint64_t hash, std::uint32_t node, Same same) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            auto& [h, k] = slots_[i];
            if (k == kNoIndex) {
                slots_[i] = {hash, node};
                return std::nullopt;
            }
            if (h == hash && same(k)) return k;
        }
    }

private:
    std::vector<std::pair<std::uint64_t, std::uint32_t>> slots_;
};

}  // namespace restructure_detail

template <class S>
void lift_leaf(ReactiveCircuit<S>& c, std::uint32_t x, bool dag, Dependents dependents) {
    c.clear_levels();
    const std::vector<std::uint32_t> nodes = c.nodes_with_leaf(x, true);
    for (std::uint32_t n : nodes) restructure_detail::lift_out_of(c, n, x);
    restructure_detail::finish(c, dag, dependents);
}

template <class S>
void drop_leaf(ReactiveCircuit<S>& c, std::uint32_t x, bool dag, Dependents dependents) {
    c.clear_levels();
    const std::vector<std::uint32_t> nodes = c.nodes_with_leaf(x, false);
    std::optional<std::uint32_t> shared_single;
    for (std::uint32_t n : nodes) restructure_detail::drop_out_of(c, n, x, dag, shared_single);
    restructure_detail::finish(c, dag, dependents);
}

template <class S>
void group_all_rows(ReactiveCircuit<S>& c) {
    // Only nodes with rows to group are visited, so that a circuit without any (the usual case
    // after a move) costs one look at each node and no ordering. Grouping one node changes no
    // other node's rows: the nodes it creates are grouped as they are made, so a node found
    // at the index of one that went has nothing to group either.
    std::vector<bool> visit(c.structure.node_bound(), false);
    bool any = false;
    for (std::uint32_t n : c.structure.node_indices())
        if (restructure_detail::has_rows_to_group(c.structure.node(n))) visit[n] = any = true;
    if (!any) return;
    for (std::uint32_t n : c.topological_order())
        if (visit[n] && c.structure.contains_node(n)) group_rows(c, n);
}

template <class S>
void group_rows(ReactiveCircuit<S>& c, std::uint32_t node) {
    auto& g = c.structure;

    if (!restructure_detail::has_rows_to_group(std::as_const(g).node(node))) return;

    // 1. Rows with exactly one child, grouped by their leaves (groups in order of first row).
    std::unordered_map<std::vector<std::uint32_t>, std::size_t, SequenceHash> group_of;
    std::vector<std::vector<std::size_t>> groups;
    {
        const AlgebraicCircuit& nn = g.node(node);
        std::vector<std::uint32_t> key;
        for (std::size_t r = 0; r < nn.rows.size(); ++r) {
            std::size_t memory = 0;
            key.clear();
            for (std::size_t pos : nn.rows[r]) {
                const Column& col = nn.columns[pos];
                if (col.kind == ColumnKind::Memory)
                    ++memory;
                else
                    key.push_back(col.index);
            }
            if (memory != 1) continue;
            std::sort(key.begin(), key.end());
            auto [it, inserted] = group_of.try_emplace(key, groups.size());
            if (inserted) groups.emplace_back();
            groups[it->second].push_back(r);
        }
    }
    std::erase_if(groups, [](const auto& rows) { return rows.size() < 2; });
    if (groups.empty()) return;
    c.clear_levels();

    std::vector<std::uint32_t> removed_edges;
    std::vector<bool> delete_row(g.node(node).rows.size(), false);
    std::vector<std::uint32_t> created;
    for (const auto& rows : groups) {
        // 3.1 The edge of every row of the group, in the group's row order.
        std::vector<std::uint32_t> edges;
        edges.reserve(rows.size());
        {
            const AlgebraicCircuit& nn = g.node(node);
            for (std::size_t r : rows)
                for (std::size_t pos : nn.rows[r])
                    if (nn.columns[pos].kind == ColumnKind::Memory) {
                        edges.push_back(nn.columns[pos].index);
                        break;
                    }
        }
        // 3.2-3.3 G holds the rows of all children of the group; its value is their sum.
        const std::uint32_t gn = c.add_empty_node();
        for (std::uint32_t e : edges) {
            const std::uint32_t child = g.edge(e).target;
            const AlgebraicCircuit& cn = g.node(child);
            AlgebraicCircuit& gnode = g.node(gn);  // no node is added below: both stay valid
            for (const RowView child_row : cn.rows) {
                Row row;
                row.reserve(child_row.size());
                for (std::size_t pos : child_row) {
                    const Column col = cn.columns[pos];
                    if (col.kind == ColumnKind::Leaf) {
                        row.push_back(gnode.ensure_leaf(col.index));
                    } else {
                        const auto* ce = g.find_edge(col.index);
                        if (!ce)
                            fail("group_rows: memory column names no edge " +
                                 std::to_string(col.index));
                        const std::uint32_t grandchild = ce->target;
                        Vector shared = ce->weight;  // the same value object, not a copy
                        const std::uint32_t fresh = g.add_edge(gn, grandchild, std::move(shared));
                        row.push_back(gnode.create_memory(fresh));
                    }
                }
                gnode.push_row(std::move(row));
            }
        }
        // 3.4 The node reads G through a new edge.
        const std::uint32_t ge = g.add_edge(node, gn, c.placeholder());
        AlgebraicCircuit& nn = g.node(node);
        const RowEntry cg = nn.create_memory(ge);
        // 3.5 Row r0 now reads G instead of its own child; the other rows go.
        const auto own = static_cast<RowEntry>(*nn.memory_column(edges.front()));
        if (!nn.rows.replace_sorted(rows.front(), own, cg))
            fail("group_rows: row does not read its child");
        for (std::size_t j = 1; j < rows.size(); ++j) delete_row[rows[j]] = true;
        removed_edges.insert(removed_edges.end(), edges.begin(), edges.end());
        created.push_back(gn);
    }

    // 4. Drop the old edges (their columns in one pass); a child nothing refers to any more
    // goes with them.
    {
        std::vector<std::size_t> columns;
        columns.reserve(removed_edges.size());
        for (std::uint32_t e : removed_edges) {
            const auto col = g.node(node).memory_column(e);
            if (!col) fail("group_rows: no column for edge " + std::to_string(e));
            columns.push_back(*col);
        }
        g.node(node).remove_columns(std::move(columns));
    }
    for (std::uint32_t e : removed_edges) {
        const std::uint32_t child = g.edge(e).target;
        g.remove_edge(e);
        if (g.in_degree(child) == 0 && !restructure_detail::is_target(c, child)) {
            c.dirty.erase(child);
            g.remove_node(child);
        }
    }
    // 5. Delete the rows folded into G (the others keep their order).
    g.node(node).rows.keep_rows([&](std::size_t r) { return !delete_row[r]; });
    // 6.
    c.dirty.insert(node);
    for (std::uint32_t gn : created) {
        c.dirty.insert(gn);
        group_rows(c, gn);
    }
}

template <class S>
void merge_equivalent_nodes(ReactiveCircuit<S>& c) {
    using namespace restructure_detail;
    auto& g = c.structure;
    const std::vector<std::uint32_t> order = c.topological_order();
    // Nodes seen so far by the hash of their signature, in a table with linear probing; a full
    // signature is built only to confirm a match. A node's signature does not change once it
    // is seen: it names children, which come earlier in this order, and only later nodes are
    // merged away. So no two seen nodes have the same signature, and a node has one twin or
    // none.
    SeenTable seen(order.size());
    std::vector<std::uint64_t> column_part;
    std::size_t merges = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const std::uint32_t n = *it;
        if (!g.contains_node(n)) continue;
        const std::uint64_t hash = signature_hash(g, n, column_part);
        std::optional<Signature> own;
        const std::optional<std::uint32_t> twin = seen.find_or_add(hash, n, [&](std::uint32_t k) {
            if (!own) own = signature(g, n);
            return signature(g, k) == *own;
        });
        if (!twin) continue;
        const std::uint32_t k = *twin;
        for (std::uint32_t e : g.in_edges(n)) c.retarget_edge(e, k);
        for (auto& [token, t] : c.targets)
            if (t == n) t = k;
        c.clear_levels();
        if (c.dirty.contains(n)) {
            c.dirty.erase(n);
            c.dirty.insert(k);
        }
        g.remove_node(n);
        ++merges;
    }
    if (merges > 0) c.clear_levels();
}

}  // namespace kelvo
