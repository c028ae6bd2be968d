/*
 * Keeps the row and column bookkeeping of one sum-product node consistent. columns lists the
 * inputs by position, leaf_columns and memory_columns map a leaf or edge index to that position,
 * and every row holds sorted, repeat-free positions. Adding an input goes through column_position,
 * so the list and the maps grow together. Removing columns compacts the list, renumbers the maps
 * and rewrites the rows in one pass. split and sub_circuit build new nodes over only the columns
 * their rows read, in the original order.
 */
#include "kelvo/circuit/algebraic.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "kelvo/core/errors.hpp"

namespace kelvo {

// lower_bound finds the first entry not below x, so inserting there keeps the row sorted, and the
// equality test keeps each position once.
void insert_sorted(Row& row, RowEntry x) {
    auto it = std::lower_bound(row.begin(), row.end(), x);
    if (it == row.end() || *it != x) row.insert(it, x);
}

namespace {
// The position of the column a node adds to `columns` of the given kind, if it does not hold
// it yet; rows store positions in 32 bits.
RowEntry column_position(std::unordered_map<std::uint32_t, std::size_t>& map,
                         std::vector<Column>& columns, ColumnKind kind, std::uint32_t index) {
    // Keeping the size below the largest RowEntry leaves that value free, which remove_columns and
    // sub_circuit use as their marker for a column without a place.
    check(columns.size() < std::numeric_limits<RowEntry>::max(),
          "a node holds fewer than 4294967296 columns");
    // try_emplace leaves an existing entry as it is, so asking twice for the same index returns
    // the same position; a new index gets the next position, columns.size().
    auto [it, inserted] = map.try_emplace(index, columns.size());
    if (inserted) columns.push_back({kind, index});
    return static_cast<RowEntry>(it->second);
}
}  // namespace

RowEntry AlgebraicCircuit::ensure_leaf(std::uint32_t leaf) {
    return column_position(leaf_columns, columns, ColumnKind::Leaf, leaf);
}

RowEntry AlgebraicCircuit::create_memory(std::uint32_t edge) {
    return column_position(memory_columns, columns, ColumnKind::Memory, edge);
}

// Rows store positions, not edge indices, so only the column and the map entry change; every row
// reading this position reads the new edge afterwards.
void AlgebraicCircuit::remap_memory(std::size_t position, std::uint32_t old_edge,
                                    std::uint32_t new_edge) {
    if (position >= columns.size())
        fail("remap_memory: column position " + std::to_string(position) + " out of range");
    columns[position] = {ColumnKind::Memory, new_edge};
    memory_columns.erase(old_edge);
    memory_columns[new_edge] = position;
}

namespace {
// A row as rows are stored: sorted, each column once.
void sort_row(Row& row) {
    // For example {3,1,3} becomes {1,3}; binary_search in rows_containing_column and split depends
    // on this order.
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
}
}  // namespace

std::size_t AlgebraicCircuit::push_row(Row row) {
    sort_row(row);
    rows.push_back(row);
    return rows.size() - 1;
}

// A term that repeats a leaf yields one entry for it, since sort_row removes the repeat; an empty
// term adds an empty row.
void AlgebraicCircuit::add_sum_product(const std::vector<std::vector<std::uint32_t>>& sum_product) {
    // A node filled at once takes just the room its rows need; later additions grow it as
    // vectors grow.
    if (rows.empty()) {
        std::size_t entries = 0;
        for (const auto& term : sum_product) entries += term.size();
        rows.reserve(sum_product.size(), entries);
    }
    Row row;
    for (const auto& term : sum_product) {
        row.clear();
        for (std::uint32_t leaf : term) row.push_back(ensure_leaf(leaf));
        sort_row(row);
        rows.push_back(row);
    }
}

// Returns the indices of the rows holding the position, in ascending order.
std::vector<std::size_t> AlgebraicCircuit::rows_containing_column(std::size_t position) const {
    std::vector<std::size_t> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const RowView row = rows[r];
        if (std::binary_search(row.begin(), row.end(), position)) out.push_back(r);
    }
    return out;
}

void AlgebraicCircuit::remove_col_inner(std::size_t position) { remove_columns({position}); }

// Duplicate positions are merged first, so {3,1,3} removes two columns; out-of-range positions
// fail before anything is changed.
void AlgebraicCircuit::remove_columns(std::vector<std::size_t> positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    if (positions.empty()) return;
    if (positions.back() >= columns.size())
        fail("remove_columns: column position " + std::to_string(positions.back()) +
             " out of range");
    // The new place of every column; kGone for the removed ones.
    constexpr RowEntry kGone = std::numeric_limits<RowEntry>::max();
    std::vector<RowEntry> place(columns.size());
    RowEntry kept = 0;
    // Example: five columns with positions {1,3} removed give place {0, kGone, 1, kGone, 2}, and
    // the kept columns slide to the front in their order.
    for (std::size_t p = 0, next = 0; p < columns.size(); ++p) {
        if (next < positions.size() && positions[next] == p) {
            place[p] = kGone;
            ++next;
            const Column col = columns[p];
            auto& map = col.kind == ColumnKind::Leaf ? leaf_columns : memory_columns;
            auto it = map.find(col.index);
            // The map entry is erased only when it points at the removed position, so an index
            // remapped elsewhere keeps its entry.
            if (it != map.end() && it->second == p) map.erase(it);
            continue;
        }
        place[p] = kept;
        columns[kept++] = columns[p];
    }
    columns.resize(kept);
    // Every row entry is renumbered through place, with kGone passed as the marker of removed
    // columns.
    rows.remap([&](RowEntry x) { return place[x]; }, kGone);
    for (auto* m : {&leaf_columns, &memory_columns})
        for (auto& [key, pos] : *m) pos = place[pos];
}

void AlgebraicCircuit::remove_leaf(std::uint32_t leaf) {
    auto pos = leaf_column(leaf);
    if (!pos) return;
    // Rows that become empty by the removal are deleted; rows that were empty stay.
    std::vector<bool> only_this(rows.size(), false);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const RowView row = rows[r];
        only_this[r] = row.size() == 1 && row[0] == *pos;
    }
    remove_col_inner(*pos);
    rows.keep_rows([&](std::size_t r) { return !only_this[r]; });
}

// Rows with the leaf go to the first node and rows without it to the second; a side with no rows,
// or a leaf the node does not hold, gives std::nullopt.
std::pair<std::optional<AlgebraicCircuit>, std::optional<AlgebraicCircuit>> AlgebraicCircuit::split(
    std::uint32_t leaf) const {
    auto pos = leaf_column(leaf);
    if (!pos) return {std::nullopt, std::nullopt};
    std::vector<std::size_t> with, without;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const RowView row = rows[r];
        (std::binary_search(row.begin(), row.end(), *pos) ? with : without).push_back(r);
    }
    return {sub_circuit(with), sub_circuit(without)};
}

std::optional<AlgebraicCircuit> AlgebraicCircuit::sub_circuit(
    const std::vector<std::size_t>& row_indices) const {
    if (row_indices.empty()) return std::nullopt;
    // The columns the rows use keep their order; each gets its place in the new node.
    constexpr RowEntry kUnused = std::numeric_limits<RowEntry>::max();
    std::vector<RowEntry> renumber(columns.size(), kUnused);
    std::size_t entries = 0;
    // The first pass only marks used columns with 0; the second pass gives them new positions in
    // ascending old order, so the renumbering keeps order and renumbered rows stay sorted.
    // Example: rows reading old columns 4 and 1 get new positions 1 and 0.
    for (std::size_t r : row_indices) {
        if (r >= rows.size()) fail("sub_circuit: row " + std::to_string(r) + " out of range");
        for (RowEntry old : rows[r]) {
            if (old >= columns.size()) fail("sub_circuit: row entry outside the column list");
            renumber[old] = 0;
        }
        entries += rows[r].size();
    }
    AlgebraicCircuit out(value_size);
    for (std::size_t old = 0; old < columns.size(); ++old) {
        if (renumber[old] == kUnused) continue;
        const auto k = static_cast<RowEntry>(out.columns.size());
        renumber[old] = k;
        const Column c = columns[old];
        out.columns.push_back(c);
        (c.kind == ColumnKind::Leaf ? out.leaf_columns : out.memory_columns)[c.index] = k;
    }
    out.rows.reserve(row_indices.size(), entries);
    Row renumbered;
    for (std::size_t r : row_indices) {
        renumbered.clear();
        for (RowEntry x : rows[r]) renumbered.push_back(renumber[x]);
        out.rows.push_back(renumbered);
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
