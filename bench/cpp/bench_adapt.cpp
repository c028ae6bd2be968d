// Adaptation by change frequency on a circuit of compiled size.
//
// A flat circuit as compilation makes it (one node per target, rows that are products of
// leaves) gets a stream of leaf changes in which 5% of the leaves change 100 times as often
// as the rest. The leaves' estimators learn the frequencies from the stream's timestamps;
// then `adapt` reshapes the circuit. The same stream is measured before and after: nodes in
// `dirty` per update, row-slots evaluated per update, and wall time per update.
//
// Second scenario (regime change): after adapting to one set of fast leaves, a different 5%
// becomes fast. Those leaves sit below the lifted ones; a second `adapt` brings them up.
//
// Last, the time of `adapt` against circuit size, of one move on a node of 1,000 rows (target:
// below 1 ms), and of `adapt` on a circuit shaped like the demo's (target: below 200 ms).
//
// Usage: bench_adapt [targets=300] [leaves=3000] [seconds=30] [value_size=1]
// Times are the best of three passes over the stream (the machine may be shared).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kelvo/circuit/adapt.hpp"
#include "kelvo/circuit/reactive.hpp"
#include "kelvo/circuit/restructure.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;
using Circuit = ReactiveCircuit<LogProb>;

namespace {

struct Event {
    double time;
    std::uint32_t leaf;
};

std::size_t g_value_size = 1;

Circuit compiled_circuit(std::size_t targets, std::size_t leaves, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Circuit c(g_value_size);
    for (std::size_t i = 0; i < leaves; ++i)
        c.push_leaf(Vector(g_value_size, 0.5), "l" + std::to_string(i), 0.0);
    // Each target reads a pool of 30 leaves (its sources and causes), 20 rows of 3 to 5.
    std::uniform_int_distribution<std::uint32_t> any_leaf(0,
                                                          static_cast<std::uint32_t>(leaves - 1));
    for (std::size_t t = 0; t < targets; ++t) {
        std::vector<std::uint32_t> pool;
        while (pool.size() < 30) {
            const std::uint32_t l = any_leaf(rng);
            if (std::find(pool.begin(), pool.end(), l) == pool.end()) pool.push_back(l);
        }
        SumProduct rows;
        for (int r = 0; r < 20; ++r) {
            std::shuffle(pool.begin(), pool.end(), rng);
            const std::size_t width = 3 + rng() % 3;
            rows.emplace_back(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(width));
        }
        c.add_sum_product(rows, "t" + std::to_string(t));
    }
    c.full_update();
    return c;
}

// Every leaf changes with its own period (jittered by +-20%): fast leaves every 0.1 s, the
// others every 10 s, starting at `start`.
std::vector<Event> stream(const std::vector<bool>& fast, double start, double seconds,
                          std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Event> events;
    for (std::uint32_t l = 0; l < fast.size(); ++l) {
        const double period = fast[l] ? 0.1 : 10.0;
        for (double t = start + unit(rng) * period; t < start + seconds;
             t += period * (0.8 + 0.4 * unit(rng)))
            events.push_back({t, l});
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.time < b.time; });
    return events;
}

struct Measure {
    double nodes = 0, work = 0, micros = 0;
    std::size_t updates = 0;
};

// Feeds the events; runs an update after every event (tick 0) or once per tick of stream
// time. Values alternate so that every change is significant.
Measure feed(Circuit& c, const std::vector<Event>& events, double tick,
             std::vector<std::uint32_t>& flips) {
    Measure m;
    auto run_update = [&] {
        std::size_t work = 0;
        // The dirty set as the update will see it (a removed node's stale entry is skipped).
        std::vector<std::uint32_t> dirty = c.dirty.take();
        std::size_t live = 0;
        for (std::uint32_t n : dirty) {
            c.dirty.insert(n);
            if (c.structure.contains_node(n)) {
                ++live;
                work += c.structure.node(n).rows.size();
            }
        }
        const auto t0 = Clock::now();
        auto result = c.update();
        m.micros += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        m.nodes += static_cast<double>(live);
        m.work += static_cast<double>(work);
        ++m.updates;
    };
    double next_tick = events.empty() ? 0.0 : events.front().time + tick;
    for (const Event& e : events) {
        if (tick > 0 && e.time >= next_tick) {
            run_update();
            while (next_tick <= e.time) next_tick += tick;
        }
        const double v = (flips[e.leaf]++ % 2) ? 0.8 : 0.3;
        leaf_update(c, e.leaf, Vector(g_value_size, v), e.time);
        if (tick == 0) run_update();
    }
    if (tick > 0) run_update();
    m.nodes /= static_cast<double>(m.updates);
    m.work /= static_cast<double>(m.updates);
    m.micros /= static_cast<double>(m.updates);
    return m;
}

// Three passes over the stream (each shifted by its length); the fastest pass counts.
Measure best_of_three(Circuit& c, std::vector<Event>& events, double seconds, double tick,
                      std::vector<std::uint32_t>& flips) {
    Measure best;
    for (int pass = 0; pass < 3; ++pass) {
        const Measure m = feed(c, events, tick, flips);
        if (pass == 0 || m.micros < best.micros) best = m;
        for (Event& e : events) e.time += seconds;
    }
    return best;
}

void report(const char* what, const Measure& before, const Measure& after) {
    std::printf(
        "  %-22s nodes/update %8.2f -> %8.2f (x%.2f)   rows/update %9.1f -> %9.1f (x%.2f)"
        "   us/update %8.2f -> %8.2f (x%.2f)\n",
        what, before.nodes, after.nodes, before.nodes / after.nodes, before.work, after.work,
        before.work / after.work, before.micros, after.micros, before.micros / after.micros);
}

std::vector<bool> pick_fast(std::size_t leaves, std::uint64_t seed) {
    std::vector<bool> fast(leaves, false);
    std::vector<std::uint32_t> order(leaves);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937_64 rng(seed);
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i = 0; i < leaves / 20; ++i) fast[order[i]] = true;
    return fast;
}

void level_histogram(const Circuit& c) {
    std::map<std::uint32_t, std::size_t> h;
    for (std::uint32_t l : c.leaf_levels) ++h[l];
    std::printf("  levels:");
    for (const auto& [level, count] : h) std::printf(" %u:%zu", level, count);
    std::printf("   nodes %zu, edges %zu\n", c.structure.node_count(), c.structure.edge_count());
}

double adapt_seconds(Circuit& c, const std::vector<double>& bins, bool dag) {
    const auto t0 = Clock::now();
    adapt(c, bins, dag);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::int64_t moves_of(const Circuit& c, const std::vector<double>& bins) {
    std::vector<double> f;
    for (const auto& l : c.leaves) f.push_back(l.frequency);
    const auto plan = plan_adaptation(f, bins, c.leaf_levels);
    std::int64_t moves = 0;
    for (std::int64_t s : plan.steps) moves += std::abs(s);
    return moves;
}

// One move of a leaf in and out of a node of 1,000 rows of 3 to 5 leaves out of 60, beside
// 200 targets of compiled size: lift_leaf takes the leaf out of the big node (into a new root),
// drop_leaf puts it back. Best of five, each on a fresh copy.
void move_on_big_node() {
    Circuit c = compiled_circuit(200, 2000, 21);
    std::mt19937_64 rng(22);
    SumProduct rows;
    for (int r = 0; r < 1000; ++r) {
        std::vector<std::uint32_t> row;
        const std::size_t width = 3 + rng() % 3;
        while (row.size() < width) {
            const auto l = static_cast<std::uint32_t>(rng() % 60);
            if (std::find(row.begin(), row.end(), l) == row.end()) row.push_back(l);
        }
        rows.push_back(std::move(row));
    }
    c.add_sum_product(rows, "big");
    c.update_dependencies();
    c.update();
    double lift = 1e300, drop = 1e300;
    for (int k = 0; k < 5; ++k) {
        Circuit copy = c;
        auto t0 = Clock::now();
        lift_leaf(copy, 7, true);
        lift = std::min(lift, std::chrono::duration<double>(Clock::now() - t0).count());
        t0 = Clock::now();
        drop_leaf(copy, 7, true);
        drop = std::min(drop, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf(
        "one move on a node of 1000 rows (%zu nodes): lift_leaf %.3f ms, drop_leaf %.3f ms"
        "  target < 1 ms  %s\n",
        c.structure.node_count(), lift * 1e3, drop * 1e3,
        std::max(lift, drop) < 1e-3 ? "PASS" : "MISS");
}

// A circuit shaped like the one the demo program compiles to: three targets, each one node
// whose rows are the worlds (one value of each of 13 variables) in which the target holds,
// 10,704 rows of 13 leaves over 27 leaves, 200 slots per value. The sources (15 leaves: six
// variables and their complements, and three weather categories) change ten times per time
// unit, the rules' probabilities (12 leaves: six variables and their complements) never; the
// demo's bins then put the sources on level 0 and drop every probability by one level.
Circuit demo_like_circuit() {
    enum Var { Rain, Door, Hot, Close, Low1, Low2, Slip0, Slip1, Stop1, Stop2, Danger0, Danger1 };
    constexpr int kBinary = 12;
    Circuit c(200);
    // Leaves 0-11: the six sources and their complements; 12-14: the weather; 15-26: the
    // rules' probabilities and their complements. Leaf of variable v true: 2v, false: 2v + 1
    // (v < 6), 15 + 2(v - 6) and one more (v >= 6).
    auto leaf_of = [](int v, bool holds) -> std::uint32_t {
        const int base = v < 6 ? 2 * v : 15 + 2 * (v - 6);
        return static_cast<std::uint32_t>(base + (holds ? 0 : 1));
    };
    for (int i = 0; i < 27; ++i) {
        c.push_leaf(Vector(200, 0.25 + 0.02 * i), "l" + std::to_string(i), 0.0);
        c.leaves.back().frequency = i < 15 ? 10.0 : 0.0;
    }
    SumProduct danger, slippery, stop;
    for (unsigned world = 0; world < (1u << kBinary); ++world)
        for (std::uint32_t weather = 0; weather < 3; ++weather) {
            auto is = [&](int v) { return ((world >> v) & 1u) != 0; };
            const bool storm = weather == 2;
            const bool slip = (is(Slip0) && is(Rain)) || (is(Slip1) && is(Door) && storm);
            const bool dang = (is(Danger0) && slip && is(Close)) || (is(Danger1) && is(Hot));
            std::vector<std::uint32_t> row;
            for (int v = 0; v < kBinary; ++v) row.push_back(leaf_of(v, is(v)));
            row.push_back(12 + weather);
            if (dang) danger.push_back(row);
            if (slip) slippery.push_back(row);
            if (is(Stop1) && is(Low1)) stop.push_back(row);
        }
    c.add_sum_product(danger, "/danger");
    c.add_sum_product(slippery, "/slippery");
    c.add_sum_product(stop, "/stop/r1");
    c.full_update();
    return c;
}

// adapt on the demo-like circuit with the demo's bins (a quarter of the top frequency, four
// bins). Best of three, each on a fresh copy.
void adapt_demo_like() {
    const Circuit original = demo_like_circuit();
    std::size_t rows = 0;
    for (std::uint32_t n : original.structure.node_indices())
        rows += original.structure.node(n).rows.size();
    const std::vector<double> bins = make_bins(10.0 / 4, 4);
    double best = 1e300;
    std::size_t nodes_after = 0;
    for (int k = 0; k < 3; ++k) {
        Circuit c = original;
        best = std::min(best, adapt_seconds(c, bins, true));
        nodes_after = c.structure.node_count();
    }
    std::printf(
        "adapt on a demo-like circuit (3 targets, 27 leaves, %zu rows; %lld moves): %.1f ms, "
        "%zu nodes after  target < 200 ms  %s\n",
        rows, static_cast<long long>(moves_of(original, bins)), best * 1e3, nodes_after,
        best < 0.2 ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t targets = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
    const std::size_t leaves = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3000;
    const double seconds = argc > 3 ? std::strtod(argv[3], nullptr) : 30.0;
    g_value_size = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1;
    // Fast leaves change about 10 times per time unit, the others 0.1 times: bins of width 4
    // put all fast leaves into one bin (8, 12] and the others into bin 0.
    const std::vector<double> bins = make_bins(4.0, 5);

    std::printf(
        "circuit: %zu targets, %zu leaves, 20 rows of 3-5 leaves per target; "
        "stream of %.0f s; value_size %zu; bins 4.0 x 5\n",
        targets, leaves, seconds, g_value_size);
    for (bool dag : {true, false}) {
        std::printf("dag=%s\n", dag ? "true" : "false");
        Circuit c = compiled_circuit(targets, leaves, 1);
        std::vector<std::uint32_t> flips(leaves, 0);
        const auto fast = pick_fast(leaves, 2);
        const auto events = stream(fast, 0.0, seconds, 3);
        std::printf("  %zu events, nodes %zu\n", events.size(), c.structure.node_count());

        std::vector<Event> run = events;
        const Measure before_each = best_of_three(c, run, seconds, 0.0, flips);
        const Measure before_tick = best_of_three(c, run, seconds, 0.05, flips);

        const std::int64_t moves = moves_of(c, bins);
        const double t = adapt_seconds(c, bins, dag);
        std::printf("  adapt: %.3f s for %lld moves\n", t, static_cast<long long>(moves));
        level_histogram(c);
        const Measure after_each = best_of_three(c, run, seconds, 0.0, flips);
        const Measure after_tick = best_of_three(c, run, seconds, 0.05, flips);
        report("update per event", before_each, after_each);
        report("update per 50 ms", before_tick, after_tick);

        // Regime change: another 5% of the leaves become fast.
        const auto fast2 = pick_fast(leaves, 7);
        auto events2 = stream(fast2, 0.0, seconds, 5);
        for (Event& e : events2) e.time += run.front().time;
        const Measure r_before_each = best_of_three(c, events2, seconds, 0.0, flips);
        const Measure r_before_tick = best_of_three(c, events2, seconds, 0.05, flips);
        const std::int64_t moves2 = moves_of(c, bins);
        const double t2 = adapt_seconds(c, bins, dag);
        std::printf("  regime change, adapt: %.3f s for %lld moves\n", t2,
                    static_cast<long long>(moves2));
        level_histogram(c);
        const Measure r_after_each = best_of_three(c, events2, seconds, 0.0, flips);
        const Measure r_after_tick = best_of_three(c, events2, seconds, 0.05, flips);
        report("update per event", r_before_each, r_after_each);
        report("update per 50 ms", r_before_tick, r_after_tick);
    }

    // Time of adapt against circuit size: the first adaptation after a learning stream.
    std::printf("adapt time against size (dag=true, first adaptation, 5%% fast leaves):\n");
    for (std::size_t scale : {1, 2, 4, 8}) {
        const std::size_t t = 50 * scale, l = 500 * scale;
        Circuit c = compiled_circuit(t, l, 11);
        std::vector<std::uint32_t> flips(l, 0);
        const auto events = stream(pick_fast(l, 12), 0.0, 5.0, 13);
        for (const Event& e : events)
            leaf_update(c, e.leaf, Vector(g_value_size, (flips[e.leaf]++ % 2) ? 0.8 : 0.3), e.time);
        c.update();
        const std::size_t nodes = c.structure.node_count();
        std::size_t size = 0;
        for (std::uint32_t n : c.structure.node_indices())
            size += c.structure.node(n).rows.entry_count();
        const std::int64_t moves = moves_of(c, bins);
        const double secs = adapt_seconds(c, bins, true);
        std::printf(
            "  %5zu targets %6zu leaves: %6zu nodes, %7zu row entries before; %5lld moves "
            "in %7.3f s = %8.3f ms per move; %zu nodes after\n",
            t, l, nodes, size, static_cast<long long>(moves), secs,
            1e3 * secs / static_cast<double>(std::max<std::int64_t>(moves, 1)),
            c.structure.node_count());
    }
    move_on_big_node();
    adapt_demo_like();
    return 0;
}
