#pragma once
// NodeSet: a set of node indices kept as one sorted vector. It iterates in increasing order
// like std::set, but a leaf's dependents are rebuilt after every restructuring and walked on
// every leaf change: one contiguous block is cheaper to build, copy and walk than a tree with a
// heap block per node.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace kelvo {

class NodeSet {
public:
    using value_type = std::uint32_t;
    using const_iterator = std::vector<std::uint32_t>::const_iterator;
    using const_reverse_iterator = std::vector<std::uint32_t>::const_reverse_iterator;

    NodeSet() = default;
    template <class It>
    NodeSet(It first, It last) {
        insert(first, last);
    }

    // A set holding `nodes`, which must be sorted and free of duplicates.
    static NodeSet from_sorted(std::vector<std::uint32_t> nodes) {
        NodeSet set;
        set.nodes_ = std::move(nodes);
        return set;
    }

    // Replaces the contents with [first, last), which must be sorted and free of duplicates;
    // keeps the storage.
    template <class It>
    void assign_sorted(It first, It last) {
        nodes_.assign(first, last);
    }

    const_iterator begin() const { return nodes_.begin(); }
    const_iterator end() const { return nodes_.end(); }
    const_reverse_iterator rbegin() const { return nodes_.rbegin(); }
    const_reverse_iterator rend() const { return nodes_.rend(); }
    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    void clear() { nodes_.clear(); }

    bool contains(std::uint32_t node) const {
        return std::binary_search(nodes_.begin(), nodes_.end(), node);
    }
    std::size_t count(std::uint32_t node) const { return contains(node) ? 1 : 0; }

    void insert(std::uint32_t node) {
        const auto at = std::lower_bound(nodes_.begin(), nodes_.end(), node);
        if (at == nodes_.end() || *at != node) nodes_.insert(at, node);
    }
    // Many at once: appended, sorted and merged in, instead of one shift per node.
    template <class It>
    void insert(It first, It last) {
        const auto old_size = static_cast<std::ptrdiff_t>(nodes_.size());
        nodes_.insert(nodes_.end(), first, last);
        const auto middle = nodes_.begin() + old_size;
        std::sort(middle, nodes_.end());
        std::inplace_merge(nodes_.begin(), middle, nodes_.end());
        nodes_.erase(std::unique(nodes_.begin(), nodes_.end()), nodes_.end());
    }

    friend bool operator==(const NodeSet&, const NodeSet&) = default;

private:
    std::vector<std::uint32_t> nodes_;
};

}  // namespace kelvo
