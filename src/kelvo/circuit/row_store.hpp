#pragma once
// RowStore: the rows of one sum-product node kept flat. The column positions of all rows sit
// one after another in one array, and a second array holds where each row ends, so a node's
// rows take two heap blocks however many rows it has. A row is read as a span of positions.
//
// Edits of a single row shift the rows after it; edits that touch many rows (a column taken
// out of every row, rows deleted, several rows rewritten) are done in one pass over the store.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "kelvo/core/errors.hpp"

namespace kelvo {

// A column position inside a row.
using RowEntry = std::uint32_t;
using RowView = std::span<const RowEntry>;
// A row being built: sorted and without repeats once it is stored.
using Row = std::vector<RowEntry>;

class RowStore {
public:
    // Reads the rows in order, each as a RowView.
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = RowView;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = RowView;

        Iterator() = default;
        Iterator(const RowStore* store, std::size_t row, std::size_t start)
            : store_(store), row_(row), start_(start) {}
        RowView operator*() const {
            return {store_->entries_.data() + start_, store_->ends_[row_] - start_};
        }
        Iterator& operator++() {
            start_ = store_->ends_[row_++];
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.row_ == b.row_; }

    private:
        const RowStore* store_ = nullptr;
        std::size_t row_ = 0;
        std::size_t start_ = 0;
    };

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Entries over all rows.
    std::size_t entry_count() const { return entries_.size(); }

    RowView operator[](std::size_t r) const {
        const std::size_t start = r ? ends_[r - 1] : 0;
        return {entries_.data() + start, ends_[r] - start};
    }
    Iterator begin() const { return {this, 0, 0}; }
    Iterator end() const { return {this, ends_.size(), entries_.size()}; }

    // The flat arrays themselves: all entries, and the end of each row in them.
    const RowEntry* entry_data() const { return entries_.data(); }
    const std::uint32_t* end_data() const { return ends_.data(); }
    // The heap blocks the store holds (null when none).
    std::array<const void*, 2> heap_blocks() const { return {entries_.data(), ends_.data()}; }

    void reserve(std::size_t rows, std::size_t entries) {
        ends_.reserve(rows);
        entries_.reserve(entries);
    }
    // Gives back the room reserved beyond what the rows take.
    void shrink_to_fit() {
        ends_.shrink_to_fit();
        entries_.shrink_to_fit();
    }

    // Appends a row as given (no sorting).
    template <class Range>
    void push_back(const Range& row) {
        check_room(static_cast<std::size_t>(std::distance(std::begin(row), std::end(row))));
        entries_.insert(entries_.end(), std::begin(row), std::end(row));
        ends_.push_back(static_cast<std::uint32_t>(entries_.size()));
    }

    // Inserts x into sorted row r at its place; no-op when present.
    void insert_sorted(std::size_t r, RowEntry x) {
        const auto [first, last] = bounds(r);
        const auto at = std::lower_bound(first, last, x);
        if (at != last && *at == x) return;
        check_room(1);
        entries_.insert(at, x);
        for (std::size_t k = r; k < ends_.size(); ++k) ++ends_[k];
    }

    // Replaces `old` in sorted row r by x (absent from the row), keeping the row sorted; the
    // row keeps its length, so no other row moves. Returns whether `old` was found.
    bool replace_sorted(std::size_t r, RowEntry old, RowEntry x) {
        auto [first, last] = bounds(r);
        auto at = std::lower_bound(first, last, old);
        if (at == last || *at != old) return false;
        const auto place = std::lower_bound(first, last, x);
        if (place > at)
            std::rotate(at, at + 1, place);  // x goes just before `place`, one slot earlier
        else
            std::rotate(place, at, at + 1);
        *(place > at ? place - 1 : place) = x;
        return true;
    }

    // Rewrites every entry as f(entry), dropping those for which f gives `drop`; the rows keep
    // their order and the entries their order within a row.
    template <class F>
    void remap(F f, RowEntry drop) {
        std::size_t write = 0, start = 0;
        for (std::uint32_t& end : ends_) {
            for (std::size_t k = start; k < end; ++k) {
                const RowEntry v = f(entries_[k]);
                if (v != drop) entries_[write++] = v;
            }
            start = end;
            end = static_cast<std::uint32_t>(write);
        }
        entries_.resize(write);
    }

    // Keeps the rows r for which keep(r) holds, in their order.
    template <class Keep>
    void keep_rows(Keep keep) {
        std::size_t write = 0, start = 0, kept = 0;
        for (std::size_t r = 0; r < ends_.size(); ++r) {
            const std::size_t end = ends_[r];
            if (keep(r)) {
                std::copy(entries_.begin() + static_cast<std::ptrdiff_t>(start),
                          entries_.begin() + static_cast<std::ptrdiff_t>(end),
                          entries_.begin() + static_cast<std::ptrdiff_t>(write));
                write += end - start;
                ends_[kept++] = static_cast<std::uint32_t>(write);
            }
            start = end;
        }
        ends_.resize(kept);
        entries_.resize(write);
    }

    // Puts x into every row at its sorted place (rows holding it already stay as they are).
    void insert_in_every_row(RowEntry x) {
        check_room(ends_.size());
        std::vector<RowEntry> out;
        out.reserve(entries_.size() + ends_.size());
        std::size_t start = 0;
        for (std::uint32_t& end : ends_) {
            const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(start);
            const auto last = entries_.begin() + static_cast<std::ptrdiff_t>(end);
            const auto at = std::lower_bound(first, last, x);
            out.insert(out.end(), first, at);
            if (at == last || *at != x) out.push_back(x);
            out.insert(out.end(), at, last);
            start = end;
            end = static_cast<std::uint32_t>(out.size());
        }
        entries_ = std::move(out);
    }

    // Gives each listed row new entries, in one pass; `rows` in ascending row order, each row
    // at most once.
    void replace_rows(const std::vector<std::pair<std::size_t, Row>>& rows) {
        if (rows.empty()) return;
        std::size_t total = entries_.size();
        for (const auto& [r, row] : rows) total = total - (*this)[r].size() + row.size();
        if (total > entries_.size()) check_room(total - entries_.size());
        std::vector<RowEntry> out;
        out.reserve(total);
        std::size_t start = 0, next = 0;
        for (std::size_t r = 0; r < ends_.size(); ++r) {
            const std::size_t end = ends_[r];
            if (next < rows.size() && rows[next].first == r) {
                out.insert(out.end(), rows[next].second.begin(), rows[next].second.end());
                ++next;
            } else {
                out.insert(out.end(), entries_.begin() + static_cast<std::ptrdiff_t>(start),
                           entries_.begin() + static_cast<std::ptrdiff_t>(end));
            }
            start = end;
            ends_[r] = static_cast<std::uint32_t>(out.size());
        }
        entries_ = std::move(out);
    }

    friend bool operator==(const RowStore&, const RowStore&) = default;

private:
    // Row ends are 32-bit: a node holds fewer than 2^32 entries.
    void check_room(std::size_t more) const {
        check(more <= std::numeric_limits<std::uint32_t>::max() - entries_.size(),
              "a node holds fewer than 4294967296 row entries");
    }
    std::pair<std::vector<RowEntry>::iterator, std::vector<RowEntry>::iterator> bounds(
        std::size_t r) {
        const std::size_t start = r ? ends_[r - 1] : 0;
        return {entries_.begin() + static_cast<std::ptrdiff_t>(start),
                entries_.begin() + static_cast<std::ptrdiff_t>(ends_[r])};
    }

    std::vector<RowEntry> entries_;
    std::vector<std::uint32_t> ends_;  // row r is [ends_[r - 1], ends_[r]), row 0 from 0
};

}  // namespace kelvo
