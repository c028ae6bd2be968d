#pragma once
// LeafValueTable: where each leaf's value lies, gathered in one array before many nodes are
// evaluated. A leaf value sits behind a pointer (its Vector's buffer) inside a large leaf:
// reading them leaf by leaf in index order and keeping the result together spares the
// evaluation a chain of cache misses for every column. A one-slot value is copied
// into the table itself, so most leaves need no further load at all.
//
// The table describes the leaves as they were when gathered: it is filled again before every
// use and read only while the leaves do not change.
#include <cstddef>
#include <vector>

#include "kelvo/circuit/leaf.hpp"

namespace kelvo {

// A column's value as evaluation reads it.
struct ColumnValue {
    const double* data;
    std::size_t len;
};

class LeafValueTable {
public:
    LeafValueTable() = default;
    // A copied or moved table describes no leaves (its entries could point into the other
    // table); it is filled again before it is read.
    LeafValueTable(const LeafValueTable&) {}
    LeafValueTable(LeafValueTable&&) noexcept {}
    LeafValueTable& operator=(const LeafValueTable&) {
        entries_.clear();
        return *this;
    }
    LeafValueTable& operator=(LeafValueTable&&) noexcept {
        entries_.clear();
        return *this;
    }

    template <class S>
    void gather(const std::vector<Leaf<S>>& leaves) {
        entries_.resize(leaves.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            const Vector& v = leaves[i].value;
            Entry& e = entries_[i];
            e.len = v.size();
            if (e.len == 1)
                e.one = v[0];
            else
                e.data = v.data();
        }
    }
    ColumnValue operator[](std::size_t leaf) const {
        const Entry& e = entries_[leaf];
        return {e.len == 1 ? &e.one : e.data, e.len};
    }

private:
    struct Entry {
        union {
            double one;          // the value, when it has one slot
            const double* data;  // where it lies, otherwise
        };
        std::size_t len;
    };
    std::vector<Entry> entries_;
};

}  // namespace kelvo
