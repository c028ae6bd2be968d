// Throughput of one signal channel: senders push ChannelMessages as fast as they can while a
// single receiver coalesces (takes everything queued, keeps the newest), as reader threads do.
//
// A monitor thread samples the queue length every millisecond to show that a coalescing
// receiver keeps the queue short, even when each wake-up costs it some work.
//
//   bench_channel [messages per sender] [receiver work per wake-up in microseconds]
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

Result run(int senders, std::size_t per_sender, std::chrono::nanoseconds work) {
    auto [tx, rx] = make_channel<ChannelMessage>();
    std::atomic<bool> done{false};
    std::size_t wakeups = 0;
    std::size_t max_queued = 0;

    std::thread receiver([&rx = rx, &wakeups, work] {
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
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([tx = tx, s, per_sender] {
            const Vector value{static_cast<double>(s)};
            for (std::size_t i = 0; i < per_sender; ++i) {
                // The vector is shared, not copied, as the timed writer does.
                tx.send(ChannelMessage{value, static_cast<double>(i)});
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
    return {seconds, per_sender * static_cast<std::size_t>(senders), wakeups, max_queued,
            final_queued};
}

void report(const char* label, const Result& r) {
    std::printf("%-34s %10zu msgs %8.3f s %8.2f M msgs/s  wake-ups %9zu  max queued %8zu  "
                "queued at end %zu\n",
                label, r.messages, r.seconds, r.messages / r.seconds / 1e6, r.wakeups,
                r.max_queued, r.final_queued);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t per_sender = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5'000'000;
    const long work_us = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
    const std::chrono::microseconds work(work_us);
    char label[64];

    std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());
    report("1 sender, idle receiver", run(1, per_sender, {}));
    report("4 senders, idle receiver", run(4, per_sender / 4, {}));
    std::snprintf(label, sizeof label, "1 sender, receiver %ld us/wake-up", work_us);
    report(label, run(1, per_sender, work));
    std::snprintf(label, sizeof label, "4 senders, receiver %ld us/wake-up", work_us);
    report(label, run(4, per_sender / 4, work));
    return 0;
}
