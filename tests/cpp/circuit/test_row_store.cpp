// RowStore edits against the same edits on plain vectors of rows.
#include <doctest/doctest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/circuit/row_store.hpp"

using namespace kelvo;

namespace {

using Rows = std::vector<Row>;

// Appends the rows in order, so row k of the store starts out as row k of the plain vectors.
RowStore store_of(const Rows& rows) {
    RowStore s;
    for (const Row& r : rows) s.push_back(r);
    return s;
}

// Copies each row view back into a plain row, so a store can be compared with plain vectors by
// value.
Rows rows_of(const RowStore& s) {
    Rows out;
    for (const RowView r : s) out.emplace_back(r.begin(), r.end());
    return out;
}

// Reference for insert_sorted: lower_bound finds the first entry not below x, so the row stays
// ascending and an entry already present is not added twice.
void insert_into(Row& row, RowEntry x) {
    const auto at = std::lower_bound(row.begin(), row.end(), x);
    if (at == row.end() || *at != x) row.insert(at, x);
}

}  // namespace

TEST_CASE("row store edits leave the rows as the same edits on separate rows do") {
    // Rows with an empty one at the start, in the middle and at the end.
    const Rows start = {{}, {0, 2, 5}, {1}, {}, {0, 3, 4, 6}, {2, 6}, {}};
    // Pairs an edit on the store with the edit expected to give the same rows on plain vectors.
    struct Edit {
        std::string name;
        std::function<void(RowStore&)> on_store;
        std::function<void(Rows&)> on_rows;
    };
    const std::vector<Edit> edits = {
        {"insert into the first row", [](RowStore& s) { s.insert_sorted(0, 7); },
         [](Rows& r) { insert_into(r[0], 7); }},
        {"insert in the middle of a row", [](RowStore& s) { s.insert_sorted(4, 5); },
         [](Rows& r) { insert_into(r[4], 5); }},
        {"insert a present entry", [](RowStore& s) { s.insert_sorted(1, 2); }, [](Rows&) {}},
        {"replace by a larger entry", [](RowStore& s) { CHECK(s.replace_sorted(4, 0, 5)); },
         [](Rows& r) {
             // Row 4 {0, 3, 4, 6} loses 0 and takes 5, which re-sorts to sit between 4 and 6.
             r[4] = {3, 4, 5, 6};
         }},
        {"replace by a smaller entry", [](RowStore& s) { CHECK(s.replace_sorted(4, 6, 1)); },
         [](Rows& r) {
             // Row 4 loses 6 and takes 1, which moves to second place.
             r[4] = {0, 1, 3, 4};
         }},
        {"replace by a neighbour", [](RowStore& s) { CHECK(s.replace_sorted(1, 2, 3)); },
         [](Rows& r) {
             // Row 1 {0, 2, 5} swaps 2 for 3, and 3 keeps the same position.
             r[1] = {0, 3, 5};
         }},
        {"replace a missing entry", [](RowStore& s) { CHECK(!s.replace_sorted(2, 0, 3)); },
         [](Rows&) {}},
        {"remap and drop",
         [](RowStore& s) { s.remap([](RowEntry x) { return x % 2 ? 99 : x / 2; }, 99); },
         [](Rows& r) {
             // Odd entries map to 99, the value that is dropped; even entries are halved, which
             // keeps the order: {0, 3, 4, 6} becomes {0, 2, 3}.
             for (Row& row : r) {
                 Row kept;
                 for (RowEntry x : row)
                     if (x % 2 == 0) kept.push_back(x / 2);
                 row = kept;
             }
         }},
        {"keep every other row",
         [](RowStore& s) { s.keep_rows([](std::size_t k) { return k % 2; }); },
         [](Rows& r) {
             // The predicate k % 2 keeps rows 1, 3 and 5: {0, 2, 5}, {} and {2, 6}.
             Rows kept;
             for (std::size_t k = 1; k < r.size(); k += 2) kept.push_back(r[k]);
             r = kept;
         }},
        {"insert in every row", [](RowStore& s) { s.insert_in_every_row(2); },
         [](Rows& r) {
             // Rows already holding 2 are unchanged, and each empty row becomes {2}.
             for (Row& row : r) insert_into(row, 2);
         }},
        {"replace some rows",
         [](RowStore& s) {
             s.replace_rows({{0, {4}}, {4, {}}, {6, {1, 2, 3}}});
         },
         [](Rows& r) {
             r[0] = {4};
             r[4] = {};
             r[6] = {1, 2, 3};
         }},
    };
    // Each edit starts from a fresh copy of the rows, so no edit sees another's result.
    for (const Edit& edit : edits) {
        CAPTURE(edit.name);
        RowStore s = store_of(start);
        Rows expected = start;
        edit.on_store(s);
        edit.on_rows(expected);
        CHECK(rows_of(s) == expected);
        CHECK(s.size() == expected.size());
        // Sums the expected row sizes; for the start rows this gives 0+3+1+0+4+2+0 = 10.
        std::size_t entries = 0;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            CHECK(Row(s[k].begin(), s[k].end()) == expected[k]);
            entries += expected[k].size();
        }
        CHECK(s.entry_count() == entries);
    }
}
