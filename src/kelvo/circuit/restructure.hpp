#pragma once
// Restructuring of a reactive circuit: moving one leaf up (`lift_leaf`) or down (`drop_leaf`)
// by one level, and the clean-up both run afterwards (`group_all_rows`, `group_rows`,
// `merge_equivalent_nodes`).
//
// None of these evaluates a node. Every node whose value must be recomputed is put into
// `dirty`; the next update brings the values up to date. The expansion of every target into
// rows of leaves (with multiplicity) is the same before and after each operation: the
// operations only redistribute products over sums.
#include <cstdint>

#include "kelvo/circuit/reactive.hpp"

namespace kelvo {

// Whether lift_leaf and drop_leaf bring every leaf's dependents up to date when they finish.
// A sequence of moves may leave them stale and call update_dependencies() once at its end, as
// adapt does; nothing in the moves themselves reads them.
enum class Dependents : bool { Stale, Refresh };

// Moves leaf `leaf` out of every node that holds it into that node's parents. A node without
// parents gets a new root first; so does a node that is a target and has parents. A row that
// holds the leaf already keeps reading the node it would be lifted out of (a row takes a leaf
// once), so that node stays.
template <class S>
void lift_leaf(ReactiveCircuit<S>& circuit, std::uint32_t leaf, bool dag,
               Dependents dependents = Dependents::Refresh);

// Moves leaf `leaf` out of every node that holds it into the children read by the rows that
// hold it. A child shared with other parents or named by a target gets a private copy first;
// a row without children gets a single-leaf child (one shared per call when `dag`).
template <class S>
void drop_leaf(ReactiveCircuit<S>& circuit, std::uint32_t leaf, bool dag,
               Dependents dependents = Dependents::Refresh);

// group_rows on every node, parents before children.
template <class S>
void group_all_rows(ReactiveCircuit<S>& circuit);

// Factors the rows of `node` that have the same leaves and exactly one child each into one
// row over a new node holding the rows of those children; then recurses into the new nodes.
template <class S>
void group_rows(ReactiveCircuit<S>& circuit, std::uint32_t node);

// Merges nodes of identical structure (same rows over the same leaves and children),
// children first, so whole equivalent sub-circuits merge in one pass.
template <class S>
void merge_equivalent_nodes(ReactiveCircuit<S>& circuit);

#define KELVO_EXTERN_RESTRUCTURE(S)                                                          \
    extern template void lift_leaf<S>(ReactiveCircuit<S>&, std::uint32_t, bool, Dependents); \
    extern template void drop_leaf<S>(ReactiveCircuit<S>&, std::uint32_t, bool, Dependents); \
    extern template void group_all_rows<S>(ReactiveCircuit<S>&);                             \
    extern template void group_rows<S>(ReactiveCircuit<S>&, std::uint32_t);                  \
    extern template void merge_equivalent_nodes<S>(ReactiveCircuit<S>&);
KELVO_FOR_EACH_SEMIRING(KELVO_EXTERN_RESTRUCTURE)
#undef KELVO_EXTERN_RESTRUCTURE

}  // namespace kelvo
