// Lifting and dropping leaves, row grouping and merging on small hand-built circuits.
#include <doctest/doctest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "circuit/circuit_checks.hpp"
#include "kelvo/circuit/add_sum_product_dag.hpp"
#include "kelvo/circuit/restructure.hpp"

using namespace kelvo;
using namespace kelvo::testing;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// A LogProb circuit (value_size 1) with leaves named a, b, c, ... of distinct probabilities.
struct Fixture {
    ReactiveCircuit<LogProb> c{1};
    explicit Fixture(int leaves) {
        for (int i = 0; i < leaves; ++i)
            c.push_leaf({0.1 + 0.07 * i}, std::string(1, static_cast<char>('a' + i)), 0.0);
    }
    // A node (not a target) whose rows hold only leaves.
    std::uint32_t node(const SumProduct& rows) {
        AlgebraicCircuit a(c.value_size);
        a.add_sum_product(rows);
        const std::uint32_t n = c.structure.add_node(std::move(a));
        c.dirty.insert(n);
        return n;
    }
    void target(const std::string& token, std::uint32_t n) {
        c.targets[token] = n;
        c.clear_levels();
    }
    void done() { c.update_dependencies(); }
    Rows rows(std::uint32_t n) const { return rows_of(c.structure, n); }
    std::uint32_t child(std::uint32_t n) const {
        REQUIRE(c.structure.out_degree(n) == 1);
        return c.structure.edge(c.structure.out_edges(n)[0]).target;
    }
    // The nodes that hold a column for the leaf.
    std::vector<std::uint32_t> holders(std::uint32_t leaf) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t n : c.structure.node_indices())
            if (c.structure.node(n).leaf_columns.count(leaf)) out.push_back(n);
        return out;
    }
};

// Applies `op` and checks the structure and that every target keeps its value, both through
// the incremental update right after it and through a full update.
template <class Op>
void keeps_values(ReactiveCircuit<LogProb>& c, Op op) {
    const Values before = full_values(c);
    Values seen = before;
    op();
    CHECK(invariant_problems(c) == "");
    merge_into(seen, c.update());
    CHECK(value_differences(before, seen) == "");
    CHECK(value_differences(before, full_values(c)) == "");
}

constexpr std::uint32_t a = 0, b = 1, c_ = 2, x = 3, y = 4, z = 5;

}  // namespace

TEST_CASE("remove_columns leaves a node as removing the columns one at a time does") {
    // Rows over leaf columns 0-5 and two memory columns; sets of positions to take out.
    AlgebraicCircuit node(1);
    node.add_sum_product({{0, 1, 2}, {3}, {1, 4, 5}, {2, 3}, {5}});
    node.rows.insert_sorted(0, node.create_memory(10));
    node.rows.insert_sorted(3, node.create_memory(11));
    const std::vector<std::vector<std::size_t>> removals = {
        {}, {0}, {6}, {7, 0}, {1, 3, 5}, {0, 2, 4, 6}, {6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}};
    for (const auto& positions : removals) {
        CAPTURE(positions.size());
        AlgebraicCircuit batch = node.clone(), single = node.clone();
        batch.remove_columns(positions);
        std::vector<std::size_t> descending = positions;
        std::sort(descending.rbegin(), descending.rend());
        for (std::size_t p : descending) single.remove_col_inner(p);
        CHECK(batch.rows == single.rows);
        CHECK(batch.columns == single.columns);
        CHECK(batch.leaf_columns == single.leaf_columns);
        CHECK(batch.memory_columns == single.memory_columns);
    }
}

TEST_CASE("lift_leaf moves a leaf out of a target into a new root above it") {
    Fixture f(6);
    f.c.add_sum_product({{x, a}, {b}}, "q");
    keeps_values(f.c, [&] { lift_leaf(f.c, x, true); });
    const std::uint32_t root = f.c.targets.at("q");
    CHECK(f.holders(x) == std::vector<std::uint32_t>{root});
    CHECK(f.c.structure.in_degree(root) == 0);
    CHECK(f.c.structure.node_count() == 3);  // root, O = {b}, I = {a}
    for (std::uint32_t n : f.c.structure.node_indices())
        CHECK(f.rows(n) != Rows{{"l0", "l3"}, {"l1"}});  // the old target node is gone
    const Rows rows = f.rows(root);
    REQUIRE(rows.size() == 2);
    CHECK(rows[0][0] == "l3");  // x times I
}

TEST_CASE("lift_leaf: rows of the leaf alone, and nodes without rows lacking it") {
    // Parent P reads N in row y * N; a second row z stays untouched.
    struct Case {
        const char* name;
        SumProduct n_rows;
        Rows p_leaf_rows;  // P's rows without children afterwards
        std::size_t p_rows;
    };
    const Case cases[] = {
        // x alone: no I; P gets y * x for that row, and y * O with O = {a}.
        {"x alone", {{x}, {a}}, {{"l3", "l4"}, {"l5"}}, 3},
        // Every row holds x: no O; P's row y * N is deleted, P gets y * x * I with I = {a, b}.
        {"no O", {{x, a}, {x, b}}, {{"l5"}}, 2},
        // Both: twice x alone, and x * a: two rows y * x, y * x * I with I = {a}.
        {"k = 2", {{x}, {x}, {x, a}}, {{"l3", "l4"}, {"l3", "l4"}, {"l5"}}, 4},
    };
    for (const Case& k : cases) {
        CAPTURE(k.name);
        Fixture f(6);
        const std::uint32_t n = f.node(k.n_rows);
        const std::uint32_t p = f.node({{y}, {z}});
        f.c.connect(p, n, 0);
        f.target("q", p);
        f.done();
        keeps_values(f.c, [&] { lift_leaf(f.c, x, true); });
        CHECK(f.c.targets.at("q") == p);  // P held no x: it keeps its target, no new root
        CHECK(f.holders(x) == std::vector<std::uint32_t>{p});
        CHECK(f.c.structure.node(p).rows.size() == k.p_rows);
        Rows leaf_rows;
        for (const auto& row : f.rows(p))
            if (std::none_of(row.begin(), row.end(),
                             [](const std::string& v) { return v[0] == 'n'; }))
                leaf_rows.push_back(row);
        CHECK(leaf_rows == k.p_leaf_rows);
        CHECK(f.c.structure.node_count() == 2);  // P and either O or I
    }
}

TEST_CASE("lift_leaf gives a target with parents a new root and serves every parent") {
    Fixture f(6);
    const std::uint32_t n = f.node({{x, a}, {b}});
    const std::uint32_t p1 = f.node({{y}});
    const std::uint32_t p2 = f.node({{z}});
    f.c.connect(p1, n, 0);
    f.c.connect(p2, n, 0);
    f.target("inner", n);
    f.target("p1", p1);
    f.target("p2", p2);
    f.done();
    keeps_values(f.c, [&] { lift_leaf(f.c, x, false); });
    // x went into the new root of "inner" and into both parents.
    const auto holders = f.holders(x);
    CHECK(holders.size() == 3);
    for (const char* t : {"inner", "p1", "p2"})
        CHECK(std::count(holders.begin(), holders.end(), f.c.targets.at(t)) == 1);
}

TEST_CASE("lift_leaf fails on a node that holds the leaf in no row") {
    // Dropping x into a child without rows gives the child x's column and nothing else.
    Fixture f(6);
    const std::uint32_t empty = f.node({});
    const std::uint32_t p = f.node({{x, a}});
    f.c.connect(p, empty, 0);
    f.target("q", p);
    f.done();
    drop_leaf(f.c, x, true);
    CHECK(invariant_problems(f.c) == "");
    CHECK_THROWS_WITH(lift_leaf(f.c, x, true), "in_scope must exist");
}

TEST_CASE("drop_leaf into rows made only of leaves: one shared single-leaf node with dag") {
    for (bool dag : {true, false}) {
        CAPTURE(dag);
        Fixture f(6);
        f.c.add_sum_product({{x, a}, {x, b}, {c_}}, "q");
        const std::uint32_t t = f.c.targets.at("q");
        keeps_values(f.c, [&] { drop_leaf(f.c, x, dag); });
        CHECK(f.c.targets.at("q") == t);
        const auto holders = f.holders(x);
        CHECK(holders.size() == (dag ? 1u : 2u));
        for (std::uint32_t h : holders) CHECK(f.rows(h) == Rows{{"l3"}});
        CHECK(f.c.structure.out_degree(t) == 2);
    }
}

TEST_CASE("drop_leaf copies a child that is shared or a target; the other view is unchanged") {
    for (bool child_is_target : {false, true}) {
        CAPTURE(child_is_target);
        Fixture f(6);
        const std::uint32_t ch = f.node({{a}, {b}});
        const std::uint32_t p1 = f.node({{x}});
        f.c.connect(p1, ch, 0);
        f.target("p1", p1);
        std::uint32_t p2 = 0;
        if (child_is_target) {
            f.target("child", ch);
        } else {
            p2 = f.node({{y}});
            f.c.connect(p2, ch, 0);
            f.target("p2", p2);
        }
        f.done();
        keeps_values(f.c, [&] { drop_leaf(f.c, x, false); });
        CHECK(f.rows(ch) == Rows{{"l0"}, {"l1"}});  // the original keeps its view
        const std::uint32_t copy = f.child(p1);
        CHECK(copy != ch);
        CHECK(f.rows(copy) == Rows{{"l0", "l3"}, {"l1", "l3"}});
        if (!child_is_target) CHECK(f.child(p2) == ch);
    }
}

TEST_CASE("drop_leaf into an unshared child extends it in place") {
    Fixture f(6);
    const std::uint32_t ch = f.node({{a}, {b}});
    const std::uint32_t p = f.node({{x}, {y}});
    f.c.connect(p, ch, 0);
    f.target("q", p);
    f.done();
    keeps_values(f.c, [&] { drop_leaf(f.c, x, true); });
    CHECK(f.child(p) == ch);
    CHECK(f.rows(ch) == Rows{{"l0", "l3"}, {"l1", "l3"}});
    CHECK(f.rows(p) == Rows{{"l4"}, {"n" + std::to_string(ch)}});
}

TEST_CASE("lift_leaf then drop_leaf of the same leaf keeps every value") {
    for (bool dag : {true, false}) {
        Fixture f(6);
        f.c.add_sum_product({{x, a}, {b, c_}, {x}, {y, z}}, "q");
        f.c.add_sum_product({{x, a, y}, {z}}, "r");
        keeps_values(f.c, [&] {
            lift_leaf(f.c, x, dag);
            drop_leaf(f.c, x, dag);
            drop_leaf(f.c, x, dag);
            lift_leaf(f.c, x, dag);
        });
    }
}

TEST_CASE("group_rows factors rows with the same leaves over one child each") {
    for (bool c2_is_target : {false, true}) {
        CAPTURE(c2_is_target);
        Fixture f(6);
        const std::uint32_t c1 = f.node({{b}, {c_}});
        const std::uint32_t c2 = f.node({{y, z}});
        const std::uint32_t p = f.node({{a}, {a}, {x}});
        f.c.connect(p, c1, 0);
        f.c.connect(p, c2, 1);
        f.target("q", p);
        if (c2_is_target) f.target("c2", c2);
        f.done();
        keeps_values(f.c, [&] {
            f.c.update();
            group_rows(f.c, p);
            f.c.update_dependencies();
            CHECK(f.c.dirty.contains(p));
            CHECK(f.c.dirty.contains(f.child(p)));
        });
        const std::uint32_t g = f.child(p);
        CHECK(f.rows(p) == Rows{{"l0", "n" + std::to_string(g)}, {"l3"}});
        CHECK(f.rows(g) == Rows{{"l1"}, {"l2"}, {"l4", "l5"}});
        CHECK_FALSE(f.c.structure.contains_node(c1));
        CHECK(f.c.structure.contains_node(c2) == c2_is_target);
    }
}

TEST_CASE("group_rows recurses into the node it creates") {
    // P = a*C1 + a*C2 with C1 = b*D1, C2 = b*D2: G = b*D1 + b*D2 groups again.
    Fixture f(6);
    const std::uint32_t d1 = f.node({{x}});
    const std::uint32_t d2 = f.node({{y}});
    const std::uint32_t c1 = f.node({{b}});
    const std::uint32_t c2 = f.node({{b}});
    f.c.connect(c1, d1, 0);
    f.c.connect(c2, d2, 0);
    const std::uint32_t p = f.node({{a}, {a}});
    f.c.connect(p, c1, 0);
    f.c.connect(p, c2, 1);
    f.target("q", p);
    f.done();
    keeps_values(f.c, [&] {
        group_rows(f.c, p);
        f.c.update_dependencies();
    });
    const std::uint32_t g = f.child(p);
    const std::uint32_t g2 = f.child(g);
    CHECK(f.rows(g) == Rows{{"l1", "n" + std::to_string(g2)}});
    CHECK(f.rows(g2) == Rows{{"l3"}, {"l4"}});
    CHECK(f.c.structure.node_count() == 3);
}

TEST_CASE("equivalent sub-circuits merge with dag, stay apart without") {
    for (bool dag : {true, false}) {
        CAPTURE(dag);
        Fixture f(6);
        // Lifting x leaves I = {a} under both targets.
        f.c.add_sum_product({{x, a}, {b}}, "q");
        f.c.add_sum_product({{x, a}, {c_}}, "r");
        keeps_values(f.c, [&] { lift_leaf(f.c, x, dag); });
        std::size_t just_a = 0;
        for (std::uint32_t n : f.c.structure.node_indices()) just_a += f.rows(n) == Rows{{"l0"}};
        CHECK(just_a == (dag ? 1u : 2u));
    }
}

TEST_CASE("merge_equivalent_nodes merges whole sub-circuits and carries targets and dirt") {
    Fixture f(6);
    std::uint32_t tops[2];
    for (int i = 0; i < 2; ++i) {
        const std::uint32_t leaf_node = f.node({{a}, {b}});
        tops[i] = f.node({{x}});
        f.c.connect(tops[i], leaf_node, 0);
    }
    const std::uint32_t p = f.node({{y}, {z}});
    f.c.connect(p, tops[0], 0);
    f.c.connect(p, tops[1], 1);
    f.target("q", p);
    f.target("t0", tops[0]);
    f.target("t1", tops[1]);
    f.done();
    f.c.update();
    f.c.dirty.insert(tops[0]);
    f.c.dirty.insert(tops[1]);
    keeps_values(f.c, [&] {
        merge_equivalent_nodes(f.c);
        f.c.update_dependencies();
        // The merged node's place in `dirty` passes to the node it merged into.
        const std::uint32_t kept = f.c.targets.at("t0");
        for (std::uint32_t n : f.c.structure.node_indices())
            CHECK(f.c.dirty.contains(n) == (n == kept));
    });
    CHECK(f.c.structure.node_count() == 3);
    CHECK(f.c.targets.at("t0") == f.c.targets.at("t1"));
}

TEST_CASE("moving a leaf no node holds changes nothing") {
    Fixture f(6);
    f.c.add_sum_product({{x, a}, {b}}, "q");
    lift_leaf(f.c, x, true);
    f.c.update();
    const std::string before = dump(f.c);
    for (std::uint32_t leaf : {c_, std::uint32_t{6}, std::uint32_t{1000}}) {
        lift_leaf(f.c, leaf, true);
        drop_leaf(f.c, leaf, false);
    }
    CHECK(dump(f.c) == before);
    CHECK(invariant_problems(f.c) == "");
}

TEST_CASE("check_invariants names what a broken circuit violates") {
    Fixture f(3);
    f.target("/t", f.node({{0, 1}, {2}}));
    f.done();
    CHECK_NOTHROW(check_invariants(f.c));
    f.c.leaves[2].dependents.clear();  // the leaf no longer reaches the node that holds it
    f.c.targets["/gone"] = 77;         // a target naming no node
    CHECK_THROWS_WITH_AS(check_invariants(f.c),
                         "circuit invariants broken:\ntarget /gone names dead node 77\n"
                         "leaf 2: wrong dependents\n",
                         InternalError);
}

TEST_CASE("lift_leaf into a row that reads two nodes holding the leaf keeps its square") {
    // t = B * C with B = x + y and C = x + z: the row of t reads the leaf x through both
    // children. Lifted out of B, x enters the row; out of C it cannot enter it again.
    for (bool dag : {true, false}) {
        Fixture f(6);
        SumProductDag g;
        g.nodes = {
            {{{true, x}}, {{true, y}}}, {{{true, x}}, {{true, z}}}, {{{false, 0}, {false, 1}}}};
        add_sum_product_dag(f.c, g, "t");
        f.c.update();
        keeps_values(f.c, [&] { lift_leaf(f.c, x, dag); });
        // Lifting again, and dropping back, keeps them too; so does a second child read by
        // a row that holds the leaf (the row x * C is left reading C).
        keeps_values(f.c, [&] { lift_leaf(f.c, x, dag); });
        keeps_values(f.c, [&] { drop_leaf(f.c, x, dag); });
    }
}
