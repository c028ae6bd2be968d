#pragma once
// StableGraph: a directed graph with stable 32-bit node and edge indices. Removing a node or
// an edge frees its index for reuse (the most recently freed index is reused first) and
// never renumbers the others. Adjacency lists are reported most recently added edge first.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/core/errors.hpp"

namespace kelvo {

inline constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

template <class N, class E>
class StableGraph {
public:
    struct Edge {
        std::uint32_t source;
        std::uint32_t target;
        E weight;
    };

    std::uint32_t add_node(N weight) {
        std::uint32_t i;
        if (!free_nodes_.empty()) {
            i = free_nodes_.back();
            free_nodes_.pop_back();
            nodes_[i].emplace(NodeSlot{std::move(weight), {}, {}});
        } else {
            if (nodes_.size() >= kNoIndex - 1) fail("graph node index space exhausted");
            i = static_cast<std::uint32_t>(nodes_.size());
            nodes_.emplace_back(NodeSlot{std::move(weight), {}, {}});
        }
        ++node_count_;
        return i;
    }

    // Removes the node and every edge that starts or ends at it.
    void remove_node(std::uint32_t n) {
        NodeSlot& slot = slot_of(n);
        std::vector<std::uint32_t> edges = slot.out;
        edges.insert(edges.end(), slot.in.begin(), slot.in.end());
        for (std::uint32_t e : edges)
            if (contains_edge(e)) remove_edge(e);
        nodes_[n].reset();
        free_nodes_.push_back(n);
        --node_count_;
    }

    bool contains_node(std::uint32_t n) const { return n < nodes_.size() && nodes_[n].has_value(); }
    // Asks for the memory of node n (its weight and adjacency lists) ahead of a visit.
    void prefetch_node(std::uint32_t n) const {
        if (n >= nodes_.size()) return;
        const char* slot = reinterpret_cast<const char*>(&nodes_[n]);
        for (std::size_t off = 0; off < sizeof(nodes_[n]); off += 64)
            __builtin_prefetch(slot + off);
    }
    N& node(std::uint32_t n) { return slot_of(n).weight; }
    const N& node(std::uint32_t n) const { return slot_of(n).weight; }

    std::uint32_t add_edge(std::uint32_t source, std::uint32_t target, E weight) {
        NodeSlot& s = slot_of(source);
        slot_of(target);
        std::uint32_t e;
        if (!free_edges_.empty()) {
            e = free_edges_.back();
            free_edges_.pop_back();
            edges_[e].emplace(Edge{source, target, std::move(weight)});
        } else {
            if (edges_.size() >= kNoIndex - 1) fail("graph edge index space exhausted");
            e = static_cast<std::uint32_t>(edges_.size());
            edges_.emplace_back(Edge{source, target, std::move(weight)});
            added_at_.push_back(0);
        }
        added_at_[e] = next_added_at_++;
        s.out.push_back(e);
        nodes_[target]->in.push_back(e);
        ++edge_count_;
        return e;
    }

    void remove_edge(std::uint32_t e) {
        Edge& edge = edge_of(e);
        erase_value(nodes_[edge.source]->out, e);
        erase_value(nodes_[edge.target]->in, e);
        edges_[e].reset();
        free_edges_.push_back(e);
        --edge_count_;
    }

    bool contains_edge(std::uint32_t e) const { return e < edges_.size() && edges_[e].has_value(); }
    Edge& edge(std::uint32_t e) { return edge_of(e); }
    const Edge& edge(std::uint32_t e) const { return edge_of(e); }
    const Edge* find_edge(std::uint32_t e) const {
        return contains_edge(e) ? &*edges_[e] : nullptr;
    }

    // Outgoing / incoming edge indices, most recently added first.
    std::vector<std::uint32_t> out_edges(std::uint32_t n) const {
        const auto& v = slot_of(n).out;
        return {v.rbegin(), v.rend()};
    }
    std::vector<std::uint32_t> in_edges(std::uint32_t n) const {
        const auto& v = slot_of(n).in;
        return {v.rbegin(), v.rend()};
    }
    // The same lists, oldest first, without copying.
    const std::vector<std::uint32_t>& out_edges_oldest_first(std::uint32_t n) const {
        return slot_of(n).out;
    }
    const std::vector<std::uint32_t>& in_edges_oldest_first(std::uint32_t n) const {
        return slot_of(n).in;
    }
    std::size_t out_degree(std::uint32_t n) const { return slot_of(n).out.size(); }
    std::size_t in_degree(std::uint32_t n) const { return slot_of(n).in.size(); }

    // One past the largest node / edge index in use or free.
    std::size_t node_bound() const { return nodes_.size(); }
    std::size_t edge_bound() const { return edges_.size(); }
    std::size_t node_count() const { return node_count_; }
    std::size_t edge_count() const { return edge_count_; }

    std::vector<std::uint32_t> node_indices() const {
        std::vector<std::uint32_t> out;
        out.reserve(node_count_);
        for (std::uint32_t i = 0; i < nodes_.size(); ++i)
            if (nodes_[i]) out.push_back(i);
        return out;
    }
    std::vector<std::uint32_t> edge_indices() const {
        std::vector<std::uint32_t> out;
        out.reserve(edge_count_);
        for (std::uint32_t i = 0; i < edges_.size(); ++i)
            if (edges_[i]) out.push_back(i);
        return out;
    }

private:
    struct NodeSlot {
        N weight;
        std::vector<std::uint32_t> out;  // oldest first
        std::vector<std::uint32_t> in;   // oldest first
    };

    // The checks stay small enough to be inlined; building the message is out of line.
    [[noreturn, gnu::noinline, gnu::cold]] static void fail_missing(const char* what,
                                                                    std::uint32_t i) {
        fail(std::string("graph has no ") + what + " " + std::to_string(i));
    }
    NodeSlot& slot_of(std::uint32_t n) {
        if (!contains_node(n)) [[unlikely]]
            fail_missing("node", n);
        return *nodes_[n];
    }
    const NodeSlot& slot_of(std::uint32_t n) const {
        if (!contains_node(n)) [[unlikely]]
            fail_missing("node", n);
        return *nodes_[n];
    }
    Edge& edge_of(std::uint32_t e) {
        if (!contains_edge(e)) [[unlikely]]
            fail_missing("edge", e);
        return *edges_[e];
    }
    const Edge& edge_of(std::uint32_t e) const {
        if (!contains_edge(e)) [[unlikely]]
            fail_missing("edge", e);
        return *edges_[e];
    }
    // Removes live edge x from an adjacency list. The lists hold edges in the order they were
    // added, so x is found by binary search on added_at_, not by a scan of a long list.
    void erase_value(std::vector<std::uint32_t>& v, std::uint32_t x) {
        const std::uint64_t when = added_at_[x];
        const auto it = std::lower_bound(
            v.begin(), v.end(), when,
            [this](std::uint32_t edge, std::uint64_t t) { return added_at_[edge] < t; });
        if (it == v.end() || *it != x)
            fail("graph adjacency list misses edge " + std::to_string(x));
        v.erase(it);
    }

    std::vector<std::optional<NodeSlot>> nodes_;
    std::vector<std::optional<Edge>> edges_;
    std::vector<std::uint64_t> added_at_;  // per edge index: a stamp rising with every add_edge
    std::uint64_t next_added_at_ = 0;
    std::vector<std::uint32_t> free_nodes_, free_edges_;
    std::size_t node_count_ = 0, edge_count_ = 0;
};

}  // namespace kelvo
