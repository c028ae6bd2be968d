// Cost of the reactive update on a flat circuit of compiled size, LogProb.
//
// Circuit: 20,000 leaves and 10,000 targets; each target node has 4 rows (a target of a
// compiled program is a handful of stable models), each row a product of 2 to 6 distinct
// random leaves. A leaf is then read by about 8 nodes.
//
// 1. Incremental against full: one leaf changes (leaf_update), then update(); the time of
//    update() alone is compared with full_update() on the same circuit, in the same run.
//    Target: update() after one leaf change costs below 1/100 of full_update().
// 2. Parallel speedup of a full update of the wide level (10,000 nodes, value_size 64) with
//    the pool limited to 1 and to 2 workers (tbb::global_control).
//    Target: 2 workers at least 1.6 times as fast as 1.
// 3. Pool choice: the evaluation phase of that level (every node evaluated, nothing written)
//    on one thread, with tbb::parallel_for as update() does it, and with an OpenMP-style
//    static split over a persistent pair of threads (the calling thread and one worker that
//    waits on a barrier, like an OpenMP team with schedule(static)).
//
// 4. Against the arithmetic: the same circuit as flat arrays (rows as runs of precomputed
//    column pointers, leaf values contiguous, no allocation) evaluated with the same semiring
//    steps. update() after one leaf change is compared with evaluating exactly the dirty nodes
//    this way (target: within 3x), full_update() on one worker with the loop over every row
//    (target: within 1.5x). Heap allocations per steady-state update() are counted, and the
//    bytes the nodes' row storage takes per row entry are reported (target: at most 8).
//
// Times are medians (incremental) or bests (full) of repeated runs; the machine may be
// shared.  Usage: bench_update [value sizes, default 1 64]
#include <malloc.h>
#include <time.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "counting_allocator.hpp"
#include "kelvo/circuit/evaluate.hpp"
#include "kelvo/circuit/reactive.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;
using Circuit = ReactiveCircuit<LogProb>;

namespace {

constexpr std::size_t kLeaves = 20000;
constexpr std::size_t kTargets = 10000;
constexpr std::size_t kRowsPerTarget = 4;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Vector random_value(std::mt19937_64& rng, std::size_t value_size) {
    std::uniform_real_distribution<double> p(0.05, 0.95);
    std::vector<double> v(value_size);
    for (double& x : v) x = p(rng);
    return Vector(std::move(v));
}

struct Built {
    Circuit circuit;
    std::size_t entries = 0;  // (row, column) pairs over all rows
};

Built build(std::size_t value_size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Built b{Circuit(value_size)};
    Circuit& c = b.circuit;
    for (std::size_t i = 0; i < kLeaves; ++i)
        c.push_leaf(random_value(rng, value_size), "l" + std::to_string(i), 0.0);
    std::uniform_int_distribution<std::uint32_t> any_leaf(0, kLeaves - 1);
    std::uniform_int_distribution<int> width(2, 6);
    for (std::size_t t = 0; t < kTargets; ++t) {
        SumProduct rows;
        for (std::size_t r = 0; r < kRowsPerTarget; ++r) {
            std::vector<std::uint32_t> row;
            const int w = width(rng);
            while (static_cast<int>(row.size()) < w) {
                const std::uint32_t l = any_leaf(rng);
                if (std::find(row.begin(), row.end(), l) == row.end()) row.push_back(l);
            }
            b.entries += row.size();
            rows.push_back(std::move(row));
        }
        c.add_sum_product(rows, "t" + std::to_string(t));
    }
    c.full_update();  // builds the level cache and settles every value
    return b;
}

// CPU time of the calling thread: unlike wall time it does not count the time the thread
// waits while other programs run, so single-threaded costs can be compared on a busy machine.
double thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double best_full_update(Circuit& c, int runs) {
    double best = 1e300;
    for (int k = 0; k < runs; ++k) {
        const auto start = Clock::now();
        const UpdateResult r = c.full_update();
        best = std::min(best, seconds_since(start));
        if (r.size() != kTargets) {
            std::fprintf(stderr, "full update reported %zu targets\n", r.size());
            std::exit(1);
        }
    }
    return best;
}

// The flat circuit (one level of nodes over leaves only) as arrays: per node its rows, per row
// its column pointers into the contiguous leaf values; node values and decoded values in
// arrays of their own. Evaluation does what update() must do for a node, and nothing else.
struct FlatCircuit {
    std::size_t n = 1;
    std::vector<double> leaf_values;       // leaf l at [l * n, (l + 1) * n)
    std::vector<std::uint32_t> node_rows;  // rows of node k: [node_rows[k], node_rows[k + 1])
    std::vector<std::uint32_t> row_entries;
    std::vector<const double*> entries;
    std::vector<double> values, decoded, row, acc;

    explicit FlatCircuit(const Circuit& c) : n(c.value_size) {
        leaf_values.resize(c.leaves.size() * n);
        for (std::uint32_t l = 0; l < c.leaves.size(); ++l) copy_leaf(c, l);
        node_rows.push_back(0);
        row_entries.push_back(0);
        for (std::uint32_t k = 0; k < c.structure.node_bound(); ++k) {
            const AlgebraicCircuit& node = c.structure.node(k);
            for (const RowView r : node.rows) {
                for (std::size_t pos : r) {
                    if (node.columns[pos].kind != ColumnKind::Leaf) std::abort();
                    entries.push_back(&leaf_values[node.columns[pos].index * n]);
                }
                row_entries.push_back(static_cast<std::uint32_t>(entries.size()));
            }
            node_rows.push_back(static_cast<std::uint32_t>(row_entries.size() - 1));
        }
        values.resize(c.structure.node_bound() * n);
        decoded.resize(values.size());
        row.resize(n);
        acc.resize(LogProb::node_acc_len(n));
    }
    void copy_leaf(const Circuit& c, std::uint32_t l) {
        std::copy(c.leaves[l].value.begin(), c.leaves[l].value.end(), &leaf_values[l * n]);
    }
    void evaluate(std::uint32_t k) {
        LogProb::node_start(acc.data(), n);
        for (std::uint32_t r = node_rows[k]; r < node_rows[k + 1]; ++r) {
            LogProb::row_start(row.data(), n);
            for (std::uint32_t e = row_entries[r]; e < row_entries[r + 1]; ++e)
                LogProb::row_mul(row.data(), entries[e], n, n);
            LogProb::node_add(acc.data(), row.data(), n);
        }
        double* v = &values[k * n];
        LogProb::node_finish(acc.data(), v, n);
        double* d = &decoded[k * n];
        for (std::size_t i = 0; i < n; ++i) d[i] = std::exp(v[i]);
    }
};

// Heap bytes that the nodes' row storage holds (every block with its allocator header).
std::size_t row_storage_bytes(const Circuit& c) {
    auto block = [](const void* p) { return p ? malloc_usable_size(const_cast<void*>(p)) + 8 : 0; };
    std::size_t bytes = 0;
    for (std::uint32_t k : c.structure.node_indices()) {
        const AlgebraicCircuit& node = c.structure.node(k);
        for (const void* p : node.rows.heap_blocks()) bytes += block(p);
    }
    return bytes;
}

void incremental_vs_full(std::size_t value_size) {
    Built b = build(value_size, 42 + value_size);
    Circuit& c = b.circuit;
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint32_t> any_leaf(0, kLeaves - 1);

    // Prepared outside the timed part: which leaf changes and to what.
    constexpr int kChanges = 3000;
    std::vector<std::pair<std::uint32_t, Vector>> changes;
    for (int k = 0; k < kChanges; ++k)
        changes.emplace_back(any_leaf(rng), random_value(rng, value_size));

    FlatCircuit flat(c);
    // Changes alternate between update() (a result of its own) and update_in_place() (the
    // result kept in the circuit; the steady state whose allocations are counted).
    std::vector<double> update_times, in_place_times, leaf_and_update_times, flat_times;
    std::size_t recomputed = 0, reported = 0, allocations = 0;
    std::vector<std::uint32_t> dirty;
    UpdateResult last;
    double t = 1.0;
    for (std::size_t k = 0; k < changes.size(); ++k) {
        const auto& [leaf, value] = changes[k];
        t += 0.01;
        const auto start = Clock::now();
        leaf_update(c, leaf, value, t);
        const auto marked = Clock::now();
        recomputed += c.dirty.size();
        if (k % 2 == 0) {
            UpdateResult r = c.update();
            const auto end = Clock::now();
            reported += r.size();
            last = std::move(r);
            update_times.push_back(std::chrono::duration<double>(end - marked).count());
            leaf_and_update_times.push_back(std::chrono::duration<double>(end - start).count());
        } else {
            const std::size_t allocated = bench_alloc::count();
            const auto r = c.update_in_place();
            const auto end = Clock::now();
            // The first few updates size the circuit's buffers.
            if (k > 100) allocations += bench_alloc::count() - allocated;
            reported += r.size();
            in_place_times.push_back(std::chrono::duration<double>(end - marked).count());
        }
        // The same nodes from the flat arrays.
        flat.copy_leaf(c, leaf);
        dirty.assign(c.leaves[leaf].dependents.begin(), c.leaves[leaf].dependents.end());
        const auto flat_start = Clock::now();
        for (std::uint32_t n : dirty) flat.evaluate(n);
        flat_times.push_back(seconds_since(flat_start));
        // The flat evaluation computes the very values update() reported (same arithmetic).
        if (k % 2 == 0)
            for (const auto& [token, v] : last)
                for (std::size_t i = 0; i < value_size; ++i)
                    if (v[i] != flat.decoded[c.targets.at(token) * value_size + i]) {
                        std::fprintf(stderr, "flat evaluation differs from update() for %s\n",
                                     token.c_str());
                        std::exit(1);
                    }
    }
    const double inc = median(update_times);
    const double in_place = median(in_place_times);
    const double inc_leaf = median(leaf_and_update_times);
    const double inc_flat = median(flat_times);
    const double full = best_full_update(c, 7);
    const double ratio = inc / full;
    double full1 = 1e300, full_in_place1 = 1e300, flat_full = 1e300;
    {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
        full1 = best_full_update(c, 5);
        for (int k = 0; k < 5; ++k) {
            const auto start = Clock::now();
            c.mark_all_dirty();
            c.update_in_place();
            full_in_place1 = std::min(full_in_place1, seconds_since(start));
        }
    }
    for (int k = 0; k < 5; ++k) {
        const auto start = Clock::now();
        for (std::uint32_t n = 0; n + 1 < flat.node_rows.size(); ++n) flat.evaluate(n);
        flat_full = std::min(flat_full, seconds_since(start));
    }
    const double bytes = double(row_storage_bytes(c)) / double(b.entries);

    std::printf(
        "value_size %zu: %zu leaves, %zu targets x %zu rows of 2-6 leaves (%zu row entries)\n",
        value_size, kLeaves, kTargets, kRowsPerTarget, b.entries);
    std::printf("  full_update()                       %10.3f ms (best of 7)\n", full * 1e3);
    std::printf(
        "  update() after one leaf change      %10.3f us (median of %d; %.1f nodes, %.1f targets "
        "each)\n",
        inc * 1e6, kChanges / 2, double(recomputed) / kChanges, double(reported) / kChanges);
    std::printf("  leaf_update() + update()            %10.3f us (median)\n", inc_leaf * 1e6);
    std::printf("  update / full_update                %10.5f  target < 0.01  %s\n", ratio,
                ratio < 0.01 ? "PASS" : "MISS");
    std::printf("  update_in_place() after one change  %10.3f us (median)\n", in_place * 1e6);
    std::printf("  dirty nodes from flat arrays        %10.3f us (median)\n", inc_flat * 1e6);
    std::printf("  update() / flat dirty nodes         %10.2f x\n", inc / inc_flat);
    std::printf("  update_in_place() / flat dirty nodes%10.2f x  target <= 3  %s\n",
                in_place / inc_flat, in_place / inc_flat <= 3 ? "PASS" : "MISS");
    std::printf("  heap allocations per update_in_place()%8.2f    target 0  %s\n",
                double(allocations) / double(in_place_times.size() - 50),
                allocations == 0 ? "PASS" : "MISS");
    std::printf("  full_update() 1 worker              %10.3f ms (best of 5)\n", full1 * 1e3);
    std::printf("  the same in place, 1 worker         %10.3f ms (best of 5)\n",
                full_in_place1 * 1e3);
    std::printf("  every row from flat arrays          %10.3f ms (best of 5)\n", flat_full * 1e3);
    std::printf("  full_update() / flat rows           %10.2f x\n", full1 / flat_full);
    std::printf("  full update in place / flat rows    %10.2f x  target <= 1.5  %s\n",
                full_in_place1 / flat_full, full_in_place1 / flat_full <= 1.5 ? "PASS" : "MISS");
    std::printf("  row storage per row entry           %10.1f bytes  target <= 8  %s\n", bytes,
                bytes <= 8 ? "PASS" : "MISS");
}

// An OpenMP-style team of two: the calling thread and one persistent worker. Each run splits
// [0, n) into two contiguous halves (schedule(static)); the worker spins briefly on a
// generation counter, then sleeps, as OpenMP runtimes do between parallel regions.
class ThreadPair {
public:
    ThreadPair() : worker_([this] { loop(); }) {}
    ~ThreadPair() {
        stop_.store(true);
        generation_.fetch_add(1);
        generation_.notify_one();
        worker_.join();
    }
    template <class F>
    void run(std::size_t n, F&& f) {
        const std::size_t half = n / 2;
        job_ = [&](std::size_t lo, std::size_t hi) { f(lo, hi); };
        lo_ = half;
        hi_ = n;
        done_.store(false, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_one();
        f(0, half);
        while (!done_.load(std::memory_order_acquire)) {
        }
    }

private:
    void loop() {
        unsigned seen = 0;
        while (true) {
            unsigned g;
            for (int spin = 0; (g = generation_.load(std::memory_order_acquire)) == seen; ++spin)
                if (spin > 20000) generation_.wait(seen);
            seen = g;
            if (stop_.load()) return;
            job_(lo_, hi_);
            done_.store(true, std::memory_order_release);
        }
    }

    std::function<void(std::size_t, std::size_t)> job_;
    std::size_t lo_ = 0, hi_ = 0;
    std::atomic<unsigned> generation_{0};
    std::atomic<bool> done_{true};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

void parallel_and_pool(std::size_t value_size, int rounds) {
    Built b = build(value_size, 99);
    Circuit& c = b.circuit;
    const std::vector<std::uint32_t>& nodes = c.levels->by_level.at(0);
    std::printf("parallel full update, value_size %zu, level of %zu nodes, %u hardware threads\n",
                value_size, nodes.size(), std::thread::hardware_concurrency());

    std::vector<Vector> values(nodes.size());
    auto eval = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i)
            values[i] = evaluate_node<LogProb>(c.structure.node(nodes[i]), c.leaves, c.structure);
    };
    auto timed = [](auto&& f) {
        const auto start = Clock::now();
        f();
        return seconds_since(start);
    };

    auto cpu_timed = [](auto&& f) {
        const double start = thread_cpu_seconds();
        f();
        return thread_cpu_seconds() - start;
    };

    double full1 = 1e300, full2 = 1e300, serial = 1e300, tbb1 = 1e300, tbb2 = 1e300,
           tbb_static2 = 1e300, pair2 = 1e300, full1_cpu = 1e300, serial_cpu = 1e300,
           decode_cpu = 1e300;
    ThreadPair pair;
    // Rounds interleave the variants, so a burst of load from elsewhere hits all of them.
    for (int round = 0; round < rounds; ++round) {
        {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
            full1 = std::min(full1, timed([&] { c.full_update(); }));
            // With one worker the whole update runs on this thread.
            full1_cpu = std::min(full1_cpu, cpu_timed([&] { c.full_update(); }));
            tbb1 = std::min(tbb1, timed([&] {
                                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size()),
                                                  [&](const auto& r) { eval(r.begin(), r.end()); });
                            }));
        }
        {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
            full2 = std::min(full2, timed([&] { c.full_update(); }));
            tbb2 = std::min(tbb2, timed([&] {
                                tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nodes.size()),
                                                  [&](const auto& r) { eval(r.begin(), r.end()); });
                            }));
            tbb_static2 = std::min(tbb_static2, timed([&] {
                                       tbb::parallel_for(
                                           tbb::blocked_range<std::size_t>(0, nodes.size()),
                                           [&](const auto& r) { eval(r.begin(), r.end()); },
                                           tbb::static_partitioner());
                                   }));
        }
        serial = std::min(serial, timed([&] { eval(0, nodes.size()); }));
        serial_cpu = std::min(serial_cpu, cpu_timed([&] { eval(0, nodes.size()); }));
        decode_cpu = std::min(decode_cpu, cpu_timed([&] {
                                  for (const Vector& v : values) LogProb::decode_vec(v);
                              }));
        pair2 = std::min(pair2, timed([&] { pair.run(nodes.size(), eval); }));
    }
    const double speedup = full1 / full2;
    std::printf("  full_update() 1 worker              %10.3f ms\n", full1 * 1e3);
    std::printf("  full_update() 2 workers             %10.3f ms\n", full2 * 1e3);
    std::printf("  speedup 2 vs 1 workers              %10.2f x  target >= 1.6  %s\n", speedup,
                speedup >= 1.6 ? "PASS" : "MISS");
    // update() evaluates the nodes of a level and decodes the targets' values on the pool;
    // the rest runs on the calling thread alone and bounds the speedup (Amdahl).
    const double serial_share = std::max(0.0, (full1_cpu - serial_cpu - decode_cpu) / full1_cpu);
    std::printf(
        "  thread CPU time, 1 worker: full_update() %.3f ms, evaluation %.3f ms, decoding %.3f "
        "ms\n",
        full1_cpu * 1e3, serial_cpu * 1e3, decode_cpu * 1e3);
    std::printf("  share on the calling thread alone   %10.1f %%  (bounds 2 workers to %.2f x)\n",
                100 * serial_share, 1.0 / (serial_share + (1.0 - serial_share) / 2.0));
    std::printf("  evaluation phase only (best of %d):\n", rounds);
    std::printf("    one thread, plain loop            %10.3f ms\n", serial * 1e3);
    std::printf("    oneTBB parallel_for, 1 worker     %10.3f ms\n", tbb1 * 1e3);
    std::printf("    oneTBB parallel_for, 2 workers    %10.3f ms  (%.2f x)\n", tbb2 * 1e3,
                serial / tbb2);
    std::printf("    oneTBB static_partitioner, 2      %10.3f ms  (%.2f x)\n", tbb_static2 * 1e3,
                serial / tbb_static2);
    std::printf("    static split, thread pair         %10.3f ms  (%.2f x)\n", pair2 * 1e3,
                serial / pair2);
    const double best_tbb = std::min(tbb2, tbb_static2);
    std::printf("  pool: %s is faster by %.1f%%\n",
                best_tbb <= pair2 ? "oneTBB" : "static thread pair (OpenMP-style)",
                100.0 * (std::max(best_tbb, pair2) / std::min(best_tbb, pair2) - 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int k = 1; k < argc; ++k) sizes.push_back(std::strtoul(argv[k], nullptr, 10));
    if (sizes.empty()) sizes = {1, 64};
    for (std::size_t vs : sizes) incremental_vs_full(vs);
    parallel_and_pool(64, 7);
    return 0;
}
