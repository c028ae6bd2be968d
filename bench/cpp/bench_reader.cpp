// Messages through one channel into one reader thread that applies them to a LogProb circuit.
//
// The reader is a dual reader (a leaf and its complement, as for a Probability source) on a
// circuit of three targets that depend on the leaf. Senders push ChannelMessages as fast as
// they can, each with a fresh one-slot vector and a wall-clock timestamp, as a writer does;
// values alternate so that every applied message is a significant change.
//
// Three channel set-ups, same reader:
//   fifo     a plain FIFO channel; the reader takes everything queued and keeps the newest
//   latest   a keep-latest channel: a send replaces the unread message and the replaced one
//            is released by the sender
//   manager  what a compiled program uses: Manager<LogProb>::read_dual and its sender
//
// Figures: messages per second sent (all senders together), the largest queue length seen
// by a monitor that samples every millisecond, the queue length at each quarter of the run,
// the growth of the resident memory, and whether the leaf ends up holding the last message
// sent (the last one of some sender) once the queue is empty.
// Targets (manager set-up): one sender reaches 1,000,000 messages per second; with 4
// senders the queue stays bounded: the largest queue of a run 4 times as long is at most
// twice that of the shorter run plus 1,000, and below 1% of the messages of that run.
//
//   bench_reader [messages per sender in the 4-sender short run, default 250000]
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/channels/channel.hpp"
#include "kelvo/channels/manager.hpp"
#include "kelvo/channels/message.hpp"
#include "kelvo/channels/readers.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;

namespace {

enum class Mode { Fifo, Latest, Manager };
const char* name_of(Mode m) {
    return m == Mode::Fifo ? "fifo" : m == Mode::Latest ? "latest" : "manager";
}

struct Circuit {
    SharedCircuit<LogProb> shared = std::make_shared<Locked<ReactiveCircuit<LogProb>>>(1);
    std::uint32_t x = 0, not_x = 0, y = 0;

    Circuit() {
        shared->with([&](ReactiveCircuit<LogProb>& c) {
            x = c.push_leaf(Vector{0.5}, "x", 0.0);
            not_x = c.push_leaf(Vector{0.5}, "-x", 0.0);
            y = c.push_leaf(Vector{0.3}, "y", 0.0);
            c.add_sum_product({{x, y}}, "/a");
            c.add_sum_product({{not_x}, {x, y}}, "/b");
            c.add_sum_product({{not_x, y}}, "/c");
            c.full_update();
        });
    }
    double leaf_value() {
        return shared->with(
            [&](ReactiveCircuit<LogProb>& c) { return std::exp(c.leaves[x].value[0]); });
    }
};

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The value sender s sends as its message i: alternating, distinct per sender.
double value_of(int s, std::size_t i) { return (i % 2 ? 0.8 : 0.2) + 0.01 * s; }

struct Result {
    double send_seconds = 0;
    std::size_t messages = 0;
    std::size_t max_queued = 0;
    std::size_t quarter_queued[4] = {0, 0, 0, 0};  // max queue length in each quarter of the run
    double drain_ms = 0;                           // after the last send until the queue is empty
    double rss_growth_mb = 0;
    bool newest_applied = true;
};

Result run(Mode mode, int senders, std::size_t per_sender) {
    Circuit circuit;
    std::optional<Manager<LogProb>> manager;
    std::optional<MessageSender> tx;
    std::thread reader;
    if (mode == Mode::Manager) {
        manager.emplace(circuit.shared);
        manager->read_dual(circuit.x, circuit.not_x, "/x");
        manager->start_readers();  // binding a reader starts no thread
        tx.emplace(manager->get_or_create_sender("/x"));
    } else {
        auto [s, r] = mode == Mode::Fifo ? make_channel<ChannelMessage>()
                                         : make_latest_channel<ChannelMessage>();
        reader = start_dual_reader<LogProb>(std::move(r), circuit.shared, circuit.x, circuit.not_x);
        tx.emplace(std::move(s));
    }

    const std::size_t rss_before = resident_bytes();
    std::atomic<bool> sending{true};
    std::vector<std::pair<double, std::size_t>> samples;  // (seconds since start, queued)
    std::size_t rss_max = rss_before;
    const auto start = Clock::now();
    std::thread monitor([&] {
        while (sending.load(std::memory_order_relaxed)) {
            samples.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(),
                                 tx->queued());
            rss_max = std::max(rss_max, resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([s, per_sender, sender = *tx] {
            for (std::size_t i = 0; i < per_sender; ++i)
                sender.send(ChannelMessage{Vector{value_of(s, i)}, wall_seconds()});
        });
    for (auto& t : threads) t.join();
    const auto sent = Clock::now();
    sending = false;
    monitor.join();
    while (tx->queued() > 0) std::this_thread::yield();
    const auto drained = Clock::now();
    // The queue is empty, but the reader may still be applying the message it took: wait
    // (at most 5 s) until the leaf holds the last message of one of the senders.
    auto newest_in_leaf = [&] {
        const double v = circuit.leaf_value();
        for (int s = 0; s < senders; ++s)
            if (std::abs(v - value_of(s, per_sender - 1)) < 1e-12) return true;
        return false;
    };
    bool newest = newest_in_leaf();
    for (int k = 0; k < 5000 && !newest; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        newest = newest_in_leaf();
    }

    Result r;
    r.send_seconds = std::chrono::duration<double>(sent - start).count();
    r.messages = per_sender * static_cast<std::size_t>(senders);
    r.drain_ms = std::chrono::duration<double, std::milli>(drained - sent).count();
    r.rss_growth_mb = (static_cast<double>(rss_max) - static_cast<double>(rss_before)) / 1e6;
    for (const auto& [t, q] : samples) {
        r.max_queued = std::max(r.max_queued, q);
        const int quarter = std::min(3, static_cast<int>(4 * t / r.send_seconds));
        r.quarter_queued[quarter] = std::max(r.quarter_queued[quarter], q);
    }
    r.newest_applied = newest;

    tx.reset();
    manager.reset();  // releases the manager's sender: its reader drains and ends
    if (reader.joinable()) reader.join();
    return r;
}

void report(Mode mode, int senders, const Result& r) {
    std::printf(
        "  %-7s %d sender%s %9zu msgs %7.3f s %6.2f M msgs/s  max queued %8zu  by quarter "
        "%zu/%zu/%zu/%zu  drain %7.2f ms  rss +%.0f MB  %s\n",
        name_of(mode), senders, senders == 1 ? " " : "s", r.messages, r.send_seconds,
        r.messages / r.send_seconds / 1e6, r.max_queued, r.quarter_queued[0], r.quarter_queued[1],
        r.quarter_queued[2], r.quarter_queued[3], r.drain_ms, r.rss_growth_mb,
        r.newest_applied ? "newest applied" : "NEWEST NOT APPLIED");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t short_run = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 250'000;
    std::printf("reader benchmark: dual reader, LogProb, value_size 1, %u hardware threads\n",
                std::thread::hardware_concurrency());
    double manager_rate = 0;
    std::size_t manager_short = 0, manager_long = 0;
    bool newest_ok = true;
    for (Mode mode : {Mode::Fifo, Mode::Latest, Mode::Manager}) {
        const Result one = run(mode, 1, 4 * short_run);
        report(mode, 1, one);
        const Result four_short = run(mode, 4, short_run);
        report(mode, 4, four_short);
        const Result four_long = run(mode, 4, 4 * short_run);
        report(mode, 4, four_long);
        newest_ok = newest_ok && one.newest_applied && four_short.newest_applied &&
                    four_long.newest_applied;
        if (mode == Mode::Manager) {
            manager_rate = one.messages / one.send_seconds;
            manager_short = four_short.max_queued;
            manager_long = four_long.max_queued;
        }
    }
    std::printf("  one sender through the manager's channel  %.2f M msgs/s  target >= 1.00  %s\n",
                manager_rate / 1e6, manager_rate >= 1e6 ? "PASS" : "MISS");
    // Bounded: the backlog neither grows with the length of the run nor reaches 1% of it.
    const bool bounded =
        manager_long <= 2 * manager_short + 1000 && manager_long * 100 <= 16 * short_run;
    std::printf(
        "  4 senders, largest queue: %zu (short run), %zu (4x longer run)  target bounded  %s\n",
        manager_short, manager_long, bounded ? "PASS" : "MISS");
    std::printf("  the leaf holds the newest message after the queue empties  %s\n",
                newest_ok ? "PASS" : "MISS");
    return 0;
}
