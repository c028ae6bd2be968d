#pragma once
// DirtySet: the set of node indices awaiting recomputation. Membership is a flag per node
// index, so insert, erase and contains are O(1) and taking the set costs only its size.
#include <cstdint>
#include <vector>

namespace kelvo {

class DirtySet {
public:
    void insert(std::uint32_t n) {
        if (n >= flags_.size()) flags_.resize(static_cast<std::size_t>(n) + 1, 0);
        if (!flags_[n]) {
            flags_[n] = 1;
            items_.push_back(n);
            ++size_;
        }
    }
    void erase(std::uint32_t n) {
        if (n < flags_.size() && flags_[n]) {
            flags_[n] = 0;  // the stale entry in items_ is skipped by take()
            --size_;
        }
    }
    // Room for `more` inserts of nodes up to `highest`, so that they cannot fail for lack of
    // memory; the members stay as they are.
    void reserve(std::uint32_t highest, std::size_t more) {
        if (highest >= flags_.size()) flags_.resize(static_cast<std::size_t>(highest) + 1, 0);
        items_.reserve(items_.size() + more);
    }
    bool contains(std::uint32_t n) const { return n < flags_.size() && flags_[n]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Returns the members (in insertion order) and leaves the set empty.
    std::vector<std::uint32_t> take() {
        std::vector<std::uint32_t> out;
        take_into(out);
        return out;
    }
    // take() into `out` (its old contents replaced), reusing its storage.
    void take_into(std::vector<std::uint32_t>& out) {
        out.clear();
        out.reserve(size_);
        for (std::uint32_t n : items_)
            if (flags_[n]) {
                flags_[n] = 0;
                out.push_back(n);
            }
        items_.clear();
        size_ = 0;
    }

private:
    std::vector<std::uint8_t> flags_;
    std::vector<std::uint32_t> items_;
    std::size_t size_ = 0;
};

}  // namespace kelvo
