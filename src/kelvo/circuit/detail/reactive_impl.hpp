#pragma once
// Member definitions of ReactiveCircuit; included once per semiring by reactive.cpp.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kelvo/circuit/evaluate.hpp"
#include "kelvo/circuit/reactive.hpp"
#include "kelvo/core/validate.hpp"

namespace kelvo {

template <class S>
ReactiveCircuit<S>::ReactiveCircuit(std::size_t value_size_) : value_size(value_size_) {
    if (value_size_ == 0) fail("value_size needs to be positive integer greater than 0!");
}

template <class S>
std::uint32_t ReactiveCircuit<S>::push_leaf(const Vector& value, std::string name, double seed) {
    const std::size_t index = leaves.size();
    check(index + 1 < kNoIndex, "a circuit holds fewer than 4294967295 leaves");
    leaves.emplace_back(value, std::move(name), index, seed);
    return static_cast<std::uint32_t>(index);
}

template <class S>
std::uint32_t ReactiveCircuit<S>::push_stored_leaf(Leaf<S> leaf) {
    const std::size_t index = leaves.size();
    check(index + 1 < kNoIndex, "a circuit holds fewer than 4294967295 leaves");
    leaf.index = index;
    leaves.push_back(std::move(leaf));
    return static_cast<std::uint32_t>(index);
}

template <class S>
void ReactiveCircuit<S>::add_sum_product(const SumProduct& sum_product,
                                         const std::string& target_token) {
    clear_levels();
    std::uint32_t node;
    auto it = targets.find(target_token);
    if (it == targets.end()) {
        node = add_empty_node();
        targets.emplace(target_token, node);
    } else {
        node = it->second;
    }
    structure.node(node).add_sum_product(sum_product);
    for (const auto& term : sum_product)
        for (std::uint32_t leaf : term) {
            if (leaf >= leaves.size())
                fail("add_sum_product: leaf index " + std::to_string(leaf) +
                     " is out of range: the circuit has " + std::to_string(leaves.size()) +
                     " leaves");
            leaves[leaf].dependents.insert(node);
        }
    dirty.insert(node);
}

template <class S>
std::pair<std::uint32_t, std::uint32_t> ReactiveCircuit<S>::add_root(std::uint32_t node) {
    clear_levels();
    if (!structure.contains_node(node)) fail("add_root: no node " + std::to_string(node));
    const std::uint32_t root = add_empty_node();
    const std::uint32_t edge = structure.add_edge(root, node, placeholder());
    dirty.insert(root);
    AlgebraicCircuit& r = structure.node(root);
    const RowEntry col = r.create_memory(edge);
    r.push_row({col});
    for (auto& [token, n] : targets)
        if (n == node) n = root;
    return {root, edge};
}

template <class S>
void ReactiveCircuit<S>::connect(std::uint32_t parent, std::uint32_t child, std::size_t row) {
    clear_levels();
    if (!structure.contains_node(parent)) fail("connect: no parent node " + std::to_string(parent));
    if (row >= structure.node(parent).rows.size())
        fail("connect: row " + std::to_string(row) + " out of range");
    const RowEntry col = add_child_column(parent, child);
    structure.node(parent).rows.insert_sorted(row, col);
}

template <class S>
RowEntry ReactiveCircuit<S>::add_child_column(std::uint32_t parent, std::uint32_t child) {
    clear_levels();
    const std::uint32_t edge = structure.add_edge(parent, child, placeholder());
    return structure.node(parent).create_memory(edge);
}

template <class S>
void ReactiveCircuit<S>::retarget_edge(std::uint32_t edge, std::uint32_t new_child) {
    clear_levels();
    const auto& old = structure.edge(edge);
    const std::uint32_t parent = old.source;
    Vector value = old.weight;  // shared with the old edge, not copied
    const std::uint32_t fresh = structure.add_edge(parent, new_child, std::move(value));
    AlgebraicCircuit& p = structure.node(parent);
    auto col = p.memory_column(edge);
    if (!col) fail("retarget_edge: parent has no column for edge " + std::to_string(edge));
    p.remap_memory(*col, edge, fresh);
    structure.remove_edge(edge);
}

template <class S>
std::uint32_t ReactiveCircuit<S>::add_node_with_copied_edges(AlgebraicCircuit node) {
    clear_levels();
    const std::uint32_t n = structure.add_node(std::move(node));
    std::vector<std::pair<std::uint32_t, std::size_t>> memory(
        structure.node(n).memory_columns.begin(), structure.node(n).memory_columns.end());
    for (const auto& [old_edge, position] : memory) {
        const auto* e = structure.find_edge(old_edge);
        if (!e) fail("add_node_with_copied_edges: no edge " + std::to_string(old_edge));
        const std::uint32_t child = e->target;
        Vector value = e->weight;
        const std::uint32_t fresh = structure.add_edge(n, child, std::move(value));
        structure.node(n).remap_memory(position, old_edge, fresh);
    }
    return n;
}

template <class S>
std::vector<std::uint32_t> ReactiveCircuit<S>::topological_order() const {
    // Depth-first search from every unvisited node, start nodes in descending index; the
    // children of a node are explored oldest edge first; the order is the reversed finish list.
    enum : std::uint8_t { White, Grey, Black };
    std::vector<std::uint8_t> colour(structure.node_bound(), White);
    std::vector<std::uint32_t> finished;
    finished.reserve(structure.node_count());
    struct Frame {
        std::uint32_t node;
        std::size_t next;
    };
    std::vector<Frame> stack;
    for (std::size_t s = structure.node_bound(); s-- > 0;) {
        const auto start = static_cast<std::uint32_t>(s);
        if (!structure.contains_node(start) || colour[start] != White) continue;
        colour[start] = Grey;
        stack.push_back({start, 0});
        while (!stack.empty()) {
            Frame& f = stack.back();
            const auto& out = structure.out_edges_oldest_first(f.node);
            if (f.next < out.size()) {
                const std::uint32_t child = structure.edge(out[f.next++]).target;
                if (colour[child] == Grey) fail("ReactiveCircuit should be a DAG");
                if (colour[child] == White) {
                    colour[child] = Grey;
                    stack.push_back({child, 0});
                }
            } else {
                colour[f.node] = Black;
                finished.push_back(f.node);
                stack.pop_back();
            }
        }
    }
    std::reverse(finished.begin(), finished.end());
    return finished;
}

template <class S>
std::vector<std::uint32_t> ReactiveCircuit<S>::nodes_with_leaf(std::uint32_t leaf,
                                                               bool top_down) const {
    // The holders first: one of them (or none) needs no ordering of the whole circuit.
    std::vector<std::uint32_t> out;
    for (std::uint32_t n : structure.node_indices())
        if (structure.node(n).leaf_columns.count(leaf)) out.push_back(n);
    if (out.size() < 2) return out;
    std::vector<bool> holds(structure.node_bound(), false);
    for (std::uint32_t n : out) holds[n] = true;
    out.clear();
    for (std::uint32_t n : topological_order())
        if (holds[n]) out.push_back(n);
    if (!top_down) std::reverse(out.begin(), out.end());
    return out;
}

template <class S>
void ReactiveCircuit<S>::rebuild_levels() {
    const auto order = topological_order();
    Levels lv;
    lv.level_of.assign(structure.node_bound(), kNoIndex);
    std::uint32_t highest = 0;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        std::uint32_t level = 0;
        for (std::uint32_t e : structure.out_edges_oldest_first(*it))
            level = std::max(level, lv.level_of[structure.edge(e).target] + 1);
        lv.level_of[*it] = level;
        highest = std::max(highest, level);
    }
    lv.by_level.resize(static_cast<std::size_t>(highest) + 1);
    for (std::uint32_t n = 0; n < lv.level_of.size(); ++n)
        if (lv.level_of[n] != kNoIndex) lv.by_level[lv.level_of[n]].push_back(n);
    lv.tokens_of.resize(structure.node_bound());
    for (const auto& [token, node] : targets) lv.tokens_of[node].push_back(token);
    for (auto& tokens : lv.tokens_of) std::sort(tokens.begin(), tokens.end());
    levels = std::move(lv);
}

namespace detail {
// Below this many row-slots a level is evaluated on the calling thread: handing it to the
// worker pool would cost more than it saves.
inline constexpr std::size_t kParallelWorkThreshold = 16384;
// An update gathers the leaves' values when it has at least one node to evaluate per this many
// leaves: gathering costs a look at every leaf, in order, where each column read directly
// costs a few cache misses.
inline constexpr std::size_t kNodesPerGatheredLeaf = 8;
}  // namespace detail

template <class S>
UpdateResult ReactiveCircuit<S>::update() {
    const std::span<const UpdatedTarget> updated = update_in_place();
    UpdateResult result(updated.size());
    // Copied out on the pool when there is much to copy, like the evaluation it follows.
    auto copy_range = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            result[i] = {*updated[i].token,
                         std::vector<double>(updated[i].value.begin(), updated[i].value.end())};
    };
    if (updated.size() > 1 && updated.size() * value_size >= detail::kParallelWorkThreshold)
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, updated.size()),
            [&](const tbb::blocked_range<std::size_t>& r) { copy_range(r.begin(), r.end()); });
    else
        copy_range(0, updated.size());
    return result;
}

template <class S>
std::span<const UpdatedTarget> ReactiveCircuit<S>::update_in_place() {
    dirty.take_into(taken_);
    if (!levels) rebuild_levels();
    const Levels& lv = *levels;
    updated_.clear();
    updated_values_.clear();
    if (taken_.empty()) return {};

    if (buckets_.size() < lv.by_level.size()) buckets_.resize(lv.by_level.size());
    for (auto& bucket : buckets_) bucket.clear();
    for (std::uint32_t n : taken_)
        if (n < lv.level_of.size() && lv.level_of[n] != kNoIndex)
            buckets_[lv.level_of[n]].push_back(n);
    // With many nodes to evaluate, the leaves' values are gathered first, walking the leaves
    // in order (see LeafValueTable); a few nodes read their leaves directly.
    const bool gathered = taken_.size() * detail::kNodesPerGatheredLeaf >= leaves.size();
    if (gathered) leaf_table_.gather(leaves);
    const LeafValueTable* table = gathered ? &leaf_table_ : nullptr;

    const std::size_t vs = value_size;
    // Where each reported target's value goes: its first token's place in updated_values_;
    // the targets are listed once all levels are done, as updated_values_ may still move.
    std::vector<std::pair<const std::string*, std::size_t>>& places = places_;
    places.clear();
    for (std::size_t level = 0; level < lv.by_level.size(); ++level) {
        auto& nodes = buckets_[level];
        if (nodes.empty()) continue;
        if (!std::is_sorted(nodes.begin(), nodes.end())) std::sort(nodes.begin(), nodes.end());
        level_values_.resize(nodes.size() * vs);
        level_tokens_.assign(nodes.size(), nullptr);
        level_offsets_.resize(nodes.size());
        std::size_t work = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // Enough work for the pool is all that needs to be known.
            if (work < detail::kParallelWorkThreshold)
                work += structure.node(nodes[i]).rows.size() * vs;
            if (!lv.tokens_of[nodes[i]].empty()) {
                level_tokens_[i] = &lv.tokens_of[nodes[i]];
                level_offsets_[i] = updated_values_.size();
                for (const std::string& token : lv.tokens_of[nodes[i]]) {
                    places.emplace_back(&token, updated_values_.size());
                    updated_values_.resize(updated_values_.size() + vs);
                }
            }
        }
        // A target's decoded value is computed by the worker that evaluated its node: otherwise
        // decoding runs on the calling thread alone and caps the speedup of wide levels. Every
        // token gets a copy of its own.
        auto eval_range = [&](std::size_t lo, std::size_t hi) {
            for (std::size_t i = lo; i < hi; ++i) {
                // The nodes ahead are asked for in two steps: the node itself two ahead, then
                // the blocks its fields point to one ahead, once those fields are at hand.
                if (i + 2 < hi) structure.prefetch_node(nodes[i + 2]);
                if (i + 1 < hi) prefetch_node(structure.node(nodes[i + 1]));
                double* value = &level_values_[i * vs];
                evaluate_node_into<S>(structure.node(nodes[i]), leaves, structure, value, table);
                if (const auto* tokens = level_tokens_[i]) {
                    double* first = &updated_values_[level_offsets_[i]];
                    S::decode(value, first, vs);
                    for (std::size_t k = 1; k < tokens->size(); ++k)
                        std::copy(first, first + vs, first + k * vs);
                }
            }
        };
        if (nodes.size() > 1 && work >= detail::kParallelWorkThreshold) {
            tbb::parallel_for(
                tbb::blocked_range<std::size_t>(0, nodes.size()),
                [&](const tbb::blocked_range<std::size_t>& r) { eval_range(r.begin(), r.end()); });
        } else {
            eval_range(0, nodes.size());
        }
        // Each edge keeps a buffer of its own, written in place (copied first only when
        // someone else holds it; edges made by restructuring may share one).
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const double* value = &level_values_[i * vs];
            for (std::uint32_t e : structure.in_edges_oldest_first(nodes[i])) {
                Vector& carried = structure.edge(e).weight;
                if (carried.size() == vs) {
                    std::copy(value, value + vs, carried.mut());
                } else if (vs == 1) {
                    double* d = carried.mut();
                    std::fill(d, d + carried.size(), value[0]);
                } else {
                    fail("edge value of length " + std::to_string(carried.size()) +
                         " cannot take a node value of length " + std::to_string(vs));
                }
            }
        }
    }
    updated_.reserve(places.size());
    for (const auto& [token, offset] : places)
        updated_.push_back({token, std::span<const double>(&updated_values_[offset], vs)});
    return updated_;
}

template <class S>
void ReactiveCircuit<S>::mark_all_dirty() {
    for (std::uint32_t n = 0; n < structure.node_bound(); ++n)
        if (structure.contains_node(n)) dirty.insert(n);
}

template <class S>
void ReactiveCircuit<S>::update_dependencies() {
    // Per leaf: the nodes holding it (one flat list, `first_holder[leaf]` to
    // `first_holder[leaf + 1]`), then everything above them, each node visited once per leaf
    // (the stamp is the leaf's index). The dependents keep their storage from the last call.
    const std::vector<std::uint32_t> nodes = structure.node_indices();
    std::vector<std::size_t> first_holder(leaves.size() + 1, 0);
    for (std::uint32_t n : nodes)
        for (const Column& col : structure.node(n).columns) {
            if (col.kind != ColumnKind::Leaf) continue;
            if (col.index >= leaves.size())
                fail("update_dependencies: node " + std::to_string(n) + " holds leaf index " +
                     std::to_string(col.index) + ", but the circuit has " +
                     std::to_string(leaves.size()) + " leaves");
            ++first_holder[col.index + 1];
        }
    for (std::size_t leaf = 0; leaf < leaves.size(); ++leaf)
        first_holder[leaf + 1] += first_holder[leaf];
    std::vector<std::uint32_t> holders(first_holder.back());
    {
        std::vector<std::size_t> next(first_holder.begin(), first_holder.end() - 1);
        for (std::uint32_t n : nodes)
            for (const Column& col : structure.node(n).columns)
                if (col.kind == ColumnKind::Leaf) holders[next[col.index]++] = n;
    }
    std::vector<std::uint32_t> seen(structure.node_bound(), kNoIndex);
    std::vector<std::uint32_t> collected, stack;
    for (std::uint32_t leaf = 0; leaf < leaves.size(); ++leaf) {
        collected.clear();
        stack.clear();
        for (std::size_t h = first_holder[leaf]; h < first_holder[leaf + 1]; ++h) {
            const std::uint32_t n = holders[h];
            if (seen[n] == leaf) continue;
            seen[n] = leaf;
            stack.push_back(n);
        }
        while (!stack.empty()) {
            const std::uint32_t m = stack.back();
            stack.pop_back();
            collected.push_back(m);
            for (std::uint32_t e : structure.in_edges_oldest_first(m)) {
                const std::uint32_t p = structure.edge(e).source;
                if (seen[p] != leaf) {
                    seen[p] = leaf;
                    stack.push_back(p);
                }
            }
        }
        std::sort(collected.begin(), collected.end());
        leaves[leaf].dependents.assign_sorted(collected.begin(), collected.end());
    }
}

template <class S>
void ReactiveCircuit<S>::validate_leaf_input(std::uint32_t leaf, const Vector& value) const {
    if (leaf >= leaves.size())
        reject("leaf index " + std::to_string(leaf) + " is out of range: the circuit has " +
               std::to_string(leaves.size()) + " leaves");
    if (!S::leaf_value_ok(value.size(), value_size))
        reject("a value of " + std::to_string(value.size()) + " slots cannot be stored in a " +
               std::string(S::name) + " leaf of a circuit with value_size " +
               std::to_string(value_size));
}

namespace detail {
// Whether a leaf changes enough to be stored: a different length, or a slot that moved by
// more than `threshold` (a NaN difference counts as a move).
inline bool significant_change(const Vector& stored, const Vector& candidate, double threshold) {
    if (candidate.size() != stored.size()) return true;
    for (std::size_t k = 0; k < candidate.size(); ++k)
        if (!(std::abs(stored[k] - candidate[k]) <= threshold)) return true;
    return false;
}
}  // namespace detail

template <class S>
void leaf_update_group(ReactiveCircuit<S>& circuit, std::span<const LeafValue> updates,
                       double timestamp) {
    // Everything that can fail comes first, while nothing has changed yet.
    // The list of new values keeps its storage between calls on this thread (a change then
    // allocates only its values).
    thread_local std::vector<Vector> candidates;
    candidates.clear();
    candidates.reserve(updates.size());
    bool significant = false;
    std::uint32_t highest_dependent = 0;
    std::size_t dependents = 0;
    for (const auto& [i, value] : updates) {
        if (i >= circuit.leaves.size())
            fail("leaf_update_group: leaf index " + std::to_string(i) +
                 " is out of range: the circuit has " + std::to_string(circuit.leaves.size()) +
                 " leaves");
        const Leaf<S>& leaf = circuit.leaves[i];
        candidates.push_back(S::leaf_candidate(value, leaf.index, circuit.value_size));
        significant = significant || detail::significant_change(leaf.value, candidates.back(),
                                                                circuit.update_threshold);
        if (!leaf.dependents.empty())
            highest_dependent = std::max(highest_dependent, *leaf.dependents.rbegin());
        dependents += leaf.dependents.size();
    }
    if (!significant) return;
    // A timestamp that is not finite is refused (the estimator could not use it, and would keep
    // failing on every later change measured against it).
    if (!is_finite_timestamp(timestamp)) reject("timestamp must be a finite number of seconds");
    circuit.dirty.reserve(highest_dependent, dependents);

    // From here on nothing fails: moves, fixed-size filter steps and reserved inserts.
    for (std::size_t k = 0; k < updates.size(); ++k) {
        Leaf<S>& leaf = circuit.leaves[updates[k].first];
        leaf.frequency = leaf.estimator.update(timestamp);
        leaf.value = std::move(candidates[k]);
        for (std::uint32_t d : leaf.dependents) circuit.dirty.insert(d);
    }
}

template <class S>
void leaf_update(ReactiveCircuit<S>& circuit, std::uint32_t i, const Vector& value,
                 double timestamp) {
    const LeafValue update{i, value};
    leaf_update_group(circuit, std::span<const LeafValue>(&update, 1), timestamp);
}

}  // namespace kelvo
