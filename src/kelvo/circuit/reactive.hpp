#pragma once
// ReactiveCircuit: a DAG of sum-product nodes whose edges carry each child's latest value up
// to its parent, the list of leaves, and the bookkeeping for incremental updates.
//
// Invariant kept by every operation: a change of `targets` clears the `levels` cache (the
// node-to-token index used by `update` is rebuilt together with the levels).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/circuit/algebraic.hpp"
#include "kelvo/circuit/dirty_set.hpp"
#include "kelvo/circuit/graph.hpp"
#include "kelvo/circuit/leaf.hpp"
#include "kelvo/circuit/leaf_value_table.hpp"
#include "kelvo/circuit/semiring.hpp"
#include "kelvo/core/locked.hpp"
#include "kelvo/core/vector.hpp"

namespace kelvo {

using SumProduct = std::vector<std::vector<std::uint32_t>>;
using UpdateResult = std::vector<std::pair<std::string, Vector>>;
// A new raw value for the leaf with the given index.
using LeafValue = std::pair<std::uint32_t, Vector>;

// A target that an update recomputed: its token and its decoded value, both held by the
// circuit (see ReactiveCircuit::update_in_place).
struct UpdatedTarget {
    const std::string* token;
    std::span<const double> value;
};

// Level grouping of the nodes (level 0 reads only leaves), with the reverse target index.
struct Levels {
    std::vector<std::vector<std::uint32_t>> by_level;  // each level in ascending node index
    std::vector<std::uint32_t> level_of;               // per node index; kNoIndex if absent
    std::vector<std::vector<std::string>> tokens_of;   // per node index: its sorted tokens
};

template <class S>
class ReactiveCircuit {
    static_assert(Semiring<S>, "ReactiveCircuit needs a semiring (see the concept Semiring)");

public:
    using Semiring = S;
    using Graph = StableGraph<AlgebraicCircuit, Vector>;

    explicit ReactiveCircuit(std::size_t value_size);

    Graph structure;
    std::vector<Leaf<S>> leaves;
    std::vector<std::uint32_t> leaf_levels;
    std::optional<Levels> levels;
    DirtySet dirty;
    std::unordered_map<std::string, std::uint32_t> targets;
    std::size_t value_size;
    double update_threshold = 0.001;

    // Appends a leaf built from a raw value; returns its index.
    std::uint32_t push_leaf(const Vector& value, std::string name, double seed);
    std::uint32_t push_stored_leaf(Leaf<S> leaf);

    void add_sum_product(const SumProduct& sum_product, const std::string& target_token);
    std::pair<std::uint32_t, std::uint32_t> add_root(std::uint32_t node);
    // Row `row` of `parent` reads `child` through a new edge (see add_child_column).
    void connect(std::uint32_t parent, std::uint32_t child, std::size_t row);
    // A new edge from parent to child, carrying the placeholder until the child is evaluated,
    // and the parent's column for it, which no row reads yet.
    RowEntry add_child_column(std::uint32_t parent, std::uint32_t child);
    void retarget_edge(std::uint32_t edge, std::uint32_t new_child);
    std::uint32_t add_node_with_copied_edges(AlgebraicCircuit node);
    std::vector<std::uint32_t> nodes_with_leaf(std::uint32_t leaf, bool top_down) const;
    // Parents before children; fails with "ReactiveCircuit should be a DAG" on a cycle.
    std::vector<std::uint32_t> topological_order() const;
    void clear_levels() { levels.reset(); }

    // Recomputes the dirty nodes. The targets among them, in level order, then node index, then
    // token, each with its own copy of the value.
    UpdateResult update();
    // update() without allocating once the circuit has run a few updates: the result lives in
    // the circuit and stays valid until the next update or change of the circuit.
    std::span<const UpdatedTarget> update_in_place();
    void mark_all_dirty();
    UpdateResult full_update() {
        mark_all_dirty();
        return update();
    }
    void update_dependencies();

    // Rejects (without changing anything) a leaf value this circuit cannot take.
    void validate_leaf_input(std::uint32_t leaf, const Vector& value) const;

    Vector placeholder() const { return S::placeholder(value_size); }
    std::uint32_t add_empty_node() { return structure.add_node(AlgebraicCircuit(value_size)); }

private:
    void rebuild_levels();

    // What update_in_place keeps between calls, so that it allocates nothing once warm: the
    // dirty nodes taken, one bucket per level, the values of one level's nodes, and the
    // reported targets with their decoded values (updated_values, `value_size` per target).
    std::vector<std::uint32_t> taken_;
    std::vector<std::vector<std::uint32_t>> buckets_;
    std::vector<double> level_values_;
    std::vector<const std::vector<std::string>*> level_tokens_;
    std::vector<std::size_t> level_offsets_;
    std::vector<std::pair<const std::string*, std::size_t>> places_;
    std::vector<UpdatedTarget> updated_;
    std::vector<double> updated_values_;
    // The leaves' values gathered for an update of many nodes (see LeafValueTable).
    LeafValueTable leaf_table_;
};

// Stores new values of leaves that change together (the leaves one message feeds: a leaf and
// its complement, the intervals or the categories of one source) as one change. When any of
// them differs from its stored value by more than the threshold in some slot, every one of
// them takes its new value, feeds its estimator and marks its dependents dirty; otherwise none
// changes. Deciding per leaf instead would let a leaf and its complement drift apart by small
// steps that only one of them counts as significant. Never recomputes nodes.
//
// Everything that can fail does so before any leaf changes: a leaf index out of range or a
// value the semiring cannot encode (InternalError), a timestamp that is not finite
// (RejectedInput, checked only for a significant change), lack of memory.
template <class S>
void leaf_update_group(ReactiveCircuit<S>& circuit, std::span<const LeafValue> updates,
                       double timestamp);

// leaf_update_group for a single leaf.
template <class S>
void leaf_update(ReactiveCircuit<S>& circuit, std::uint32_t leaf, const Vector& value,
                 double timestamp);

template <class S>
using SharedCircuit = Shared<ReactiveCircuit<S>>;

#define KELVO_EXTERN_CIRCUIT(S)                                                                \
    extern template class ReactiveCircuit<S>;                                                  \
    extern template void leaf_update<S>(ReactiveCircuit<S>&, std::uint32_t, const Vector&,     \
                                        double);                                               \
    extern template void leaf_update_group<S>(ReactiveCircuit<S>&, std::span<const LeafValue>, \
                                              double);
KELVO_FOR_EACH_SEMIRING(KELVO_EXTERN_CIRCUIT)
#undef KELVO_EXTERN_CIRCUIT

}  // namespace kelvo
