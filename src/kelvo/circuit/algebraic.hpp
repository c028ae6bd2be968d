#pragma once
// AlgebraicCircuit: one sum-product node, a sparse 0/1 matrix. Columns are inputs (a leaf of
// the circuit, or the value a child node sends over an edge); rows are products of columns;
// the node's value is the semiring sum of its rows. The node only stores column references;
// the reactive circuit supplies the vectors when it evaluates the node.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/circuit/row_store.hpp"

namespace kelvo {

enum class ColumnKind : std::uint8_t { Leaf = 0, Memory = 1 };

struct Column {
    ColumnKind kind;
    std::uint32_t index;  // leaf index, or edge index for a memory column
    friend bool operator==(const Column&, const Column&) = default;
};

class AlgebraicCircuit {
public:
    AlgebraicCircuit() = default;
    explicit AlgebraicCircuit(std::size_t value_size) : value_size(value_size) {}

    RowStore rows;
    std::vector<Column> columns;
    std::unordered_map<std::uint32_t, std::size_t> leaf_columns;
    std::unordered_map<std::uint32_t, std::size_t> memory_columns;
    std::size_t value_size = 1;

    // The position of the leaf's / the edge's column, added at the end when missing.
    RowEntry ensure_leaf(std::uint32_t leaf);
    RowEntry create_memory(std::uint32_t edge);
    void remap_memory(std::size_t position, std::uint32_t old_edge, std::uint32_t new_edge);
    // Stores the row sorted and without repeats; returns its index.
    std::size_t push_row(Row row);
    void add_sum_product(const std::vector<std::vector<std::uint32_t>>& sum_product);
    std::vector<std::size_t> rows_containing_column(std::size_t position) const;
    void remove_col_inner(std::size_t position);
    // remove_col_inner for several columns in one pass over the rows.
    void remove_columns(std::vector<std::size_t> positions);
    // Removes the leaf's column (if any) and every row that became empty by it.
    void remove_leaf(std::uint32_t leaf);
    std::pair<std::optional<AlgebraicCircuit>, std::optional<AlgebraicCircuit>> split(
        std::uint32_t leaf) const;
    // A node of the listed rows (ascending) over the columns they read, in their order.
    std::optional<AlgebraicCircuit> sub_circuit(const std::vector<std::size_t>& row_indices) const;
    AlgebraicCircuit clone() const { return *this; }

    std::optional<std::size_t> leaf_column(std::uint32_t leaf) const;
    std::optional<std::size_t> memory_column(std::uint32_t edge) const;
};

// Inserts x into a sorted row at its place; no-op when present.
void insert_sorted(Row& row, RowEntry x);

}  // namespace kelvo
