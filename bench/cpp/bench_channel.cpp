// Throughput of one signal channel: senders push ChannelMessages as fast as they can while a
// single receiver coalesces (takes everything queued, keeps the newest), as reader threads do.
//
// A monitor thread samples the queue length every millisecond to show that a coalescing
// receiver keeps the queue short, even when each wake-up costs it some work.
//
//   bench_channel [messages per run] [receiver work per wake-up in microseconds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kelvo/channels/channel.hpp"
#include "kelvo/channels/message.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;

namespace {

struct Result {
    double seconds;
    std::size_t messages;
    std::size_t wakeups;
    std::size_t max_queued;
    std::size_t final_queued;
};

void spin_for(std::chrono::nanoseconds d) {
    const auto until = Clock::now() + d;
    while (Clock::now() < until) {
    }
}

struct Scenario {
    int senders;
    std::size_t per_sender;
    std::chrono::nanoseconds work;  // receiver work per wake-up
    bool fresh_vectors;             // a new vector per message, as a Python write makes
    double rate;                    // messages per second per sender; 0 = as fast as possible
};

Result run(const Scenario& sc) {
    auto [tx, rx] = make_channel<ChannelMessage>();
    std::atomic<bool> done{false};
    std::size_t wakeups = 0;
    std::size_t max_queued = 0;

    std::thread receiver([&rx = rx, &wakeups, work = sc.work] {
        volatile double sink = 0;
        while (auto m = rx.drain_latest()) {
            ++wakeups;
            sink = sink + m->value[0] + m->timestamp;  // touch the message
            if (work.count() > 0) spin_for(work);
        }
    });
    std::thread monitor([&rx = rx, &done, &max_queued] {
        while (!done.load(std::memory_order_relaxed)) {
            max_queued = std::max(max_queued, rx.queued());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int s = 0; s < sc.senders; ++s) {
        threads.emplace_back([tx = tx, s, sc, start] {
            const Vector shared{static_cast<double>(s)};
            for (std::size_t i = 0; i < sc.per_sender; ++i) {
                if (sc.rate > 0 && i % 100 == 0) {
                    std::this_thread::sleep_until(start +
                                                  std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(i / sc.rate)));
                }
                Vector value = sc.fresh_vectors ? Vector{static_cast<double>(s)} : shared;
                tx.send(ChannelMessage{std::move(value), static_cast<double>(i)});
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t final_queued = rx.queued();
    { auto gone = std::move(tx); }  // the last sender: the receiver drains and ends
    receiver.join();
    done = true;
    monitor.join();
    return {seconds, sc.per_sender * static_cast<std::size_t>(sc.senders), wakeups, max_queued,
            final_queued};
}

void report(const char* label, const Result& r) {
    std::printf(
        "%-34s %10zu msgs %8.3f s %8.2f M msgs/s  wake-ups %9zu  max queued %8zu  "
        "queued at end %zu\n",
        label, r.messages, r.seconds, r.messages / r.seconds / 1e6, r.wakeups, r.max_queued,
        r.final_queued);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4'000'000;
    const long work_us = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
    const std::chrono::nanoseconds work = std::chrono::microseconds(work_us);
    const std::chrono::nanoseconds idle{0};

    std::printf("hardware threads: %u; receiver work per wake-up in the busy cases: %ld us\n",
                std::thread::hardware_concurrency(), work_us);
    std::printf("-- as fast as the senders can go\n");
    for (bool fresh : {true, false}) {
        std::printf("   %s\n", fresh ? "new vector per message (like a Python write)"
                                     : "one shared vector re-sent (like a timed writer)");
        report("1 sender, idle receiver", run({1, total, idle, fresh, 0}));
        report("4 senders, idle receiver", run({4, total / 4, idle, fresh, 0}));
        report("1 sender, busy receiver", run({1, total, work, fresh, 0}));
        report("4 senders, busy receiver", run({4, total / 4, work, fresh, 0}));
    }
    std::printf("-- paced senders, busy receiver, new vector per message\n");
    report("1 sender at 1 M msgs/s", run({1, 1'000'000, work, true, 1e6}));
    report("4 senders at 250 k msgs/s each", run({4, 250'000, work, true, 2.5e5}));
    return 0;
}
