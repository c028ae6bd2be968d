#include "kelvo/circuit/algebraic.hpp"

#include <algorithm>
#include <string>

#include "kelvo/core/errors.hpp"

namespace kelvo {

void insert_sorted(Row& row, std::size_t x) {
    auto it = std::lower_bound(row.begin(), row.end(), x);
    if (it == row.end() || *it != x) row.insert(it, x);
}

std::size_t AlgebraicCircuit::ensure_leaf(std::uint32_t leaf) {
    auto [it, inserted] = leaf_columns.try_emplace(leaf, columns.size());
    if (inserted) columns.push_back({ColumnKind::Leaf, leaf});
    return it->second;
}

std::size_t AlgebraicCircuit::create_memory(std::uint32_t edge) {
    auto [it, inserted] = memory_columns.try_emplace(edge, columns.size());
    if (inserted) columns.push_back({ColumnKind::Memory, edge});
    return it->second;
}

void AlgebraicCircuit::remap_memory(std::size_t position, std::uint32_t old_edge,
                                    std::uint32_t new_edge) {
    if (position >= columns.size())
        fail("remap_memory: column position " + std::to_string(position) + " out of range");
    columns[position] = {ColumnKind::Memory, new_edge};
    memory_columns.erase(old_edge);
    memory_columns[new_edge] = position;
}

std::size_t AlgebraicCircuit::push_row(Row row) {
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    rows.push_back(std::move(row));
    return rows.size() - 1;
}

void AlgebraicCircuit::add_sum_product(const std::vector<std::vector<std::uint32_t>>& sum_product) {
    for (const auto& term : sum_product) {
        Row row;
        row.reserve(term.size());
        for (std::uint32_t leaf : term) row.push_back(ensure_leaf(leaf));
        push_row(std::move(row));
    }
}

std::vector<std::size_t> AlgebraicCircuit::rows_containing_column(std::size_t position) const {
    std::vector<std::size_t> out;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (std::binary_search(rows[r].begin(), rows[r].end(), position)) out.push_back(r);
    return out;
}

void AlgebraicCircuit::remove_col_inner(std::size_t position) { remove_columns({position}); }

void AlgebraicCircuit::remove_columns(std::vector<std::size_t> positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (positions.empty()) return;
    if (positions.back() >= columns.size())
        fail("remove_columns: column position " + std::to_string(positions.back()) +
             " out of range");
    // The new place of every column; kGone for the removed ones.
    constexpr std::size_t kGone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> place(columns.size());
    std::size_t kept = 0;
    for (std::size_t p = 0, next = 0; p < columns.size(); ++p) {
        if (next < positions.size() && positions[next] == p) {
            place[p] = kGone;
            ++next;
            const Column col = columns[p];
            auto& map = col.kind == ColumnKind::Leaf ? leaf_columns : memory_columns;
            auto it = map.find(col.index);
            if (it != map.end() && it->second == p) map.erase(it);
            continue;
        }
        place[p] = kept;
        columns[kept++] = columns[p];
    }
    columns.resize(kept);
    for (Row& row : rows) {
        std::size_t w = 0;
        for (std::size_t x : row)
            if (place[x] != kGone) row[w++] = place[x];
        row.resize(w);
    }
    for (auto* m : {&leaf_columns, &memory_columns})
        for (auto& [key, pos] : *m) pos = place[pos];
}

void AlgebraicCircuit::remove_leaf(std::uint32_t leaf) {
    auto pos = leaf_column(leaf);
    if (!pos) return;
    // Rows that become empty by the removal are deleted; rows that were empty stay.
    std::vector<bool> only_this(rows.size(), false);
    for (std::size_t r = 0; r < rows.size(); ++r)
        only_this[r] = rows[r].size() == 1 && rows[r][0] == *pos;
    remove_col_inner(*pos);
    std::size_t w = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (only_this[r]) continue;
        if (w != r) rows[w] = std::move(rows[r]);  // a self-move would empty the row
        ++w;
    }
    rows.resize(w);
}

std::pair<std::optional<AlgebraicCircuit>, std::optional<AlgebraicCircuit>> AlgebraicCircuit::split(
    std::uint32_t leaf) const {
    auto pos = leaf_column(leaf);
    if (!pos) return {std::nullopt, std::nullopt};
    std::vector<Row> with, without;
    for (const Row& row : rows)
        (std::binary_search(row.begin(), row.end(), *pos) ? with : without).push_back(row);
    return {sub_circuit(with), sub_circuit(without)};
}

std::optional<AlgebraicCircuit> AlgebraicCircuit::sub_circuit(const std::vector<Row>& rows) const {
    if (rows.empty()) return std::nullopt;
    // The columns the rows use keep their order; each gets its place in the new node.
    constexpr std::size_t kUnused = static_cast<std::size_t>(-1);
    std::vector<std::size_t> renumber(columns.size(), kUnused);
    for (const Row& row : rows)
        for (std::size_t old : row) {
            if (old >= columns.size()) fail("sub_circuit: row entry outside the column list");
            renumber[old] = 0;
        }
    AlgebraicCircuit out(value_size);
    for (std::size_t old = 0; old < columns.size(); ++old) {
        if (renumber[old] == kUnused) continue;
        const std::size_t k = out.columns.size();
        renumber[old] = k;
        const Column c = columns[old];
        out.columns.push_back(c);
        (c.kind == ColumnKind::Leaf ? out.leaf_columns : out.memory_columns)[c.index] = k;
    }
    out.rows.reserve(rows.size());
    for (const Row& row : rows) {
        Row r;
        r.reserve(row.size());
        for (std::size_t x : row) r.push_back(renumber[x]);
        out.rows.push_back(std::move(r));
    }
    return out;
}

std::optional<std::size_t> AlgebraicCircuit::leaf_column(std::uint32_t leaf) const {
    auto it = leaf_columns.find(leaf);
    if (it == leaf_columns.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> AlgebraicCircuit::memory_column(std::uint32_t edge) const {
    auto it = memory_columns.find(edge);
    if (it == memory_columns.end()) return std::nullopt;
    return it->second;
}

}  // namespace kelvo
