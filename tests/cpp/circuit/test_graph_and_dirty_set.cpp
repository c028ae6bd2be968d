// The stable-index graph, the dirty set and the node set against plain reference models, over
// random sequences of operations.
#include <doctest/doctest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "kelvo/circuit/dirty_set.hpp"
#include "kelvo/circuit/graph.hpp"
#include "kelvo/circuit/node_set.hpp"

using namespace kelvo;

// Removing b must take both edges that touch it (bc, then ab), keep ac and leave every surviving
// node and edge at its old index.
TEST_CASE("stable-index graph: indices survive removals, freed ones are reused last-in first-out") {
    StableGraph<int, int> g;
    const std::uint32_t a = g.add_node(10), b = g.add_node(20), c = g.add_node(30);
    const std::uint32_t ab = g.add_edge(a, b, 1), ac = g.add_edge(a, c, 2),
                        bc = g.add_edge(b, c, 3);
    g.remove_node(b);  // takes its outgoing bc, then its incoming ab
    CHECK(g.node(a) == 10);
    CHECK(g.node(c) == 30);
    CHECK_FALSE(g.contains_edge(ab));
    CHECK_FALSE(g.contains_edge(bc));
    CHECK(g.edge(ac).target == c);
    CHECK(g.out_edges(a) == std::vector<std::uint32_t>{ac});
    // ab was freed after bc, so it sits on top of the free list and is handed out first; bc comes
    // next.
    CHECK(g.add_edge(c, a, 4) == ab);  // the last freed edge index comes back first
    CHECK(g.add_edge(c, a, 5) == bc);
    CHECK(g.add_node(40) == b);
    // Adjacency lists give the most recently added edge first.
    CHECK(g.out_edges(c) == std::vector<std::uint32_t>{bc, ab});
    CHECK(g.in_edges(a) == std::vector<std::uint32_t>{bc, ab});
}

// Runs 5000 random operations on the graph and on plain maps in step, then compares counts,
// weights, endpoints and the exact order of every adjacency list.
TEST_CASE("stable-index graph agrees with a reference model over random operations, in order") {
    std::mt19937 rng(7);
    StableGraph<int, int> g;
    std::map<std::uint32_t, int> nodes;  // index -> weight
    std::map<std::uint32_t, std::tuple<std::uint32_t, std::uint32_t>>
        edges;                         // index -> (source, target)
    std::vector<std::uint32_t> added;  // every add_edge result, in order (indices recur)
    for (int step = 0; step < 5000; ++step) {
        // op 0 adds a node, 1 removes a node, 2 adds an edge, and 3 removes an edge.
        const int op = static_cast<int>(rng() % 4);
        // With fewer than two nodes the step always adds a node, so removals and edge picks below
        // never face an empty map.
        if (op == 0 || nodes.size() < 2) {
            const int w = static_cast<int>(rng() % 1000);
            const std::uint32_t n = g.add_node(w);
            // A freed index may come back, but never one that is still live.
            REQUIRE_FALSE(nodes.count(n));
            nodes[n] = w;
        } else if (op == 1) {
            // Picks a live node uniformly by its position in the ordered map.
            auto it = std::next(nodes.begin(), static_cast<long>(rng() % nodes.size()));
            const std::uint32_t n = it->first;
            g.remove_node(n);
            nodes.erase(it);
            // Mirrors the graph's cascade: every edge with n at either end goes, self-loops
            // included.
            for (auto e = edges.begin(); e != edges.end();)
                e = (std::get<0>(e->second) == n || std::get<1>(e->second) == n) ? edges.erase(e)
                                                                                 : std::next(e);
        } else if (op == 2) {
            // s and t are drawn independently, so self-loops occur and must show up in both
            // adjacency lists.
            const std::uint32_t s =
                std::next(nodes.begin(), static_cast<long>(rng() % nodes.size()))->first;
            const std::uint32_t t =
                std::next(nodes.begin(), static_cast<long>(rng() % nodes.size()))->first;
            const std::uint32_t e = g.add_edge(s, t, 0);
            REQUIRE_FALSE(edges.count(e));
            edges[e] = {s, t};
            // Every handed-out index is recorded, even one later freed and reused.
            added.push_back(e);
        } else if (!edges.empty()) {
            auto it = std::next(edges.begin(), static_cast<long>(rng() % edges.size()));
            g.remove_edge(it->first);
            edges.erase(it);
        }
    }
    REQUIRE(g.node_count() == nodes.size());
    REQUIRE(g.edge_count() == edges.size());
    // The live edges oldest first: the last time each live index was handed out, in order.
    std::vector<std::uint32_t> live_oldest_first;
    {
        // Earlier handouts of a reused index belonged to edges since removed. Scanning backwards,
        // the first sight of each live index is therefore its current edge; reversing gives
        // creation order.
        std::set<std::uint32_t> taken;
        for (auto e = added.rbegin(); e != added.rend(); ++e)
            if (edges.count(*e) && taken.insert(*e).second) live_oldest_first.push_back(*e);
        std::reverse(live_oldest_first.begin(), live_oldest_first.end());
    }
    for (const auto& [n, w] : nodes) {
        CHECK(g.node(n) == w);
        std::vector<std::uint32_t> out, in;  // most recently added first
        // Newest first, matching the order the adjacency lists are expected to keep.
        for (auto e = live_oldest_first.rbegin(); e != live_oldest_first.rend(); ++e) {
            if (std::get<0>(edges.at(*e)) == n) out.push_back(*e);
            if (std::get<1>(edges.at(*e)) == n) in.push_back(*e);
        }
        CHECK(g.out_edges(n) == out);
        CHECK(g.in_edges(n) == in);
    }
    for (const auto& [e, st] : edges) {
        CHECK(g.edge(e).source == std::get<0>(st));
        CHECK(g.edge(e).target == std::get<1>(st));
    }
}

// Checks size and membership against a std::set after every insert or erase, then checks that take
// drains the set.
TEST_CASE("dirty set: take gives each live member exactly once and empties the set") {
    std::mt19937 rng(11);
    DirtySet dirty;
    std::set<std::uint32_t> members;
    for (int round = 0; round < 200; ++round) {
        for (int step = 0; step < 50; ++step) {
            // Only 64 distinct values, so repeated inserts and erasures of absent members happen
            // often.
            const auto n = static_cast<std::uint32_t>(rng() % 64);
            // One step in three erases, often a value that is not there.
            if (rng() % 3 == 0) {
                dirty.erase(n);
                members.erase(n);
            } else {
                dirty.insert(n);  // a repeated insert changes nothing
                members.insert(n);
            }
            REQUIRE(dirty.size() == members.size());
            REQUIRE(dirty.contains(n) == members.count(n) > 0);
        }
        const std::vector<std::uint32_t> taken = dirty.take();
        CHECK(taken.size() == members.size());
        CHECK(std::set<std::uint32_t>(taken.begin(), taken.end()) == members);
        CHECK(dirty.empty());
        // The reference is cleared to match the drained set before the next round.
        members.clear();
    }
}

// Mixes single inserts with batch inserts and compares the full iteration order against a std::set
// after every step.
TEST_CASE("node set: single and bulk inserts keep the nodes sorted and once each") {
    std::mt19937 rng(13);
    NodeSet nodes;
    std::set<std::uint32_t> reference;
    for (int step = 0; step < 500; ++step) {
        if (rng() % 2 == 0) {
            const auto n = static_cast<std::uint32_t>(rng() % 200);
            nodes.insert(n);
            reference.insert(n);
        } else {
            // The batch size is 0 to 5, so empty batches are also tried.
            std::vector<std::uint32_t> batch(rng() % 6);  // unsorted, with repeats
            for (auto& n : batch) n = static_cast<std::uint32_t>(rng() % 200);
            nodes.insert(batch.begin(), batch.end());
            reference.insert(batch.begin(), batch.end());
        }
        // Equal vectors mean the same values in the same ascending order, with no duplicates.
        REQUIRE(std::vector<std::uint32_t>(nodes.begin(), nodes.end()) ==
                std::vector<std::uint32_t>(reference.begin(), reference.end()));
    }
    for (std::uint32_t n = 0; n < 200; ++n) CHECK(nodes.contains(n) == (reference.count(n) > 0));
    CHECK(*nodes.rbegin() == *reference.rbegin());
    // A set built in one go from sorted input equals the one built step by step.
    CHECK(NodeSet(reference.begin(), reference.end()) == nodes);
    nodes.clear();
    CHECK(nodes.empty());
}
