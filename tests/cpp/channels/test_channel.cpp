/*
 * Tests the multi-sender, single-receiver channel from make_channel: disconnection when the last
 * Sender or the Receiver goes, delivery of queued values before disconnection shows, deadline
 * receives, drain_latest, and ordering under concurrent senders. Blocking waits run on other
 * threads or futures bounded by ready_within, so a hang becomes a failed check.
 */
#include <doctest/doctest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "kelvo/channels/channel.hpp"

using namespace kelvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Waits for `f` with a deadline so that a lost wake-up fails the test instead of hanging it.
template <class R>
bool ready_within(std::future<R>& f, std::chrono::milliseconds limit) {
    return f.wait_for(limit) == std::future_status::ready;
}

}  // namespace

TEST_CASE("channel: a clone keeps the channel connected until the last sender goes") {
    auto [tx, rx] = make_channel<int>();
    // Copying tx makes a second sender, so moving the original into a scope that ends drops only
    // one of the two.
    std::optional<Sender<int>> clone(tx);
    { auto gone = std::move(tx); }  // the original handle is released

    CHECK(clone->send(1));
    CHECK(rx.try_recv().value == 1);
    CHECK(rx.try_recv().empty());  // a sender is left: empty, not disconnected
    CHECK(clone->send(2));
    CHECK(clone->send(3));

    clone.reset();
    // Queued values are still delivered in order before the disconnection shows.
    CHECK(rx.try_recv().value == 2);
    // Once the queue is empty and no sender is left, every receive form reports disconnection, and
    // recv_until reports it rather than an empty timeout.
    CHECK(rx.recv() == 3);
    CHECK(rx.recv() == std::nullopt);
    CHECK(rx.try_recv().disconnected());
    CHECK(rx.recv_until(Clock::now() + 10s).disconnected());
    CHECK(rx.drain_latest() == std::nullopt);
}

TEST_CASE("channel: send reports false once the receiver is gone") {
    auto [tx, rx] = make_channel<int>();
    CHECK(tx.connected());
    CHECK(tx.send(1));
    { auto gone = std::move(rx); }
    CHECK_FALSE(tx.connected());
    CHECK_FALSE(tx.send(2));
    Sender<int> clone = tx;
    CHECK_FALSE(clone.send(3));
}

TEST_CASE("channel: recv_until times out, and returns early when a value comes") {
    auto [tx, rx] = make_channel<int>();

    const auto start = Clock::now();
    // No sender writes here, so the wait runs to its deadline and must not return before 50 ms
    // have passed.
    const auto result = rx.recv_until(start + 50ms);
    CHECK(result.empty());
    CHECK(Clock::now() - start >= 50ms);
    CHECK(rx.recv_until(Clock::now() - 1s).empty());  // a deadline in the past

    // The thread holds its own copy of tx, so the channel stays connected while the main thread
    // waits.
    std::thread sender([tx = tx] { CHECK(tx.send(7)); });
    const auto early = Clock::now();
    const auto got = rx.recv_until(early + 10s);
    sender.join();
    CHECK(got.received());
    CHECK(got.value == 7);
    // Staying well under the 10 s deadline shows the wait ended on the value, not on the timeout.
    CHECK(Clock::now() - early < 5s);
}

TEST_CASE("channel: drain_latest keeps only the newest queued value") {
    auto [tx, rx] = make_channel<int>();
    // Five values are queued before any take; drain_latest returns 5 and discards 1 to 4, leaving
    // the queue empty.
    for (int i = 1; i <= 5; ++i) tx.send(i);
    CHECK(rx.drain_latest() == 5);
    CHECK(rx.queued() == 0);
    CHECK(rx.try_recv().empty());

    // Storage recycled by the previous drain keeps working.
    tx.send(6);
    CHECK(rx.drain_latest() == 6);
    tx.send(7);
    tx.send(8);
    // With 7 and 8 queued, recv takes the oldest, leaving 8 for the drain.
    CHECK(rx.recv() == 7);
    CHECK(rx.drain_latest() == 8);
}

TEST_CASE("channel: a sleeping receiver wakes for a value and for the disconnection") {
    auto [tx, rx] = make_channel<int>();
    auto waiter = std::async(std::launch::async, [&rx] {
        std::vector<int> seen;
        while (auto v = rx.drain_latest()) seen.push_back(*v);
        return seen;
    });
    // Whatever the interleaving, the last value sent must be seen, and the release of the
    // last sender must end the loop.
    {
        Sender<int> clone = tx;
        { auto gone = std::move(tx); }
        clone.send(1);
        clone.send(2);
    }
    REQUIRE(ready_within(waiter, 10000ms));
    const auto seen = waiter.get();
    REQUIRE_FALSE(seen.empty());
    CHECK(seen.back() == 2);
}

TEST_CASE("channel: many senders, one receiver, nothing lost and per-sender order kept") {
    constexpr int kSenders = 4;
    constexpr int kPerSender = 50000;
    auto [tx, rx] = make_channel<std::pair<int, int>>();

    auto consumer = std::async(std::launch::async, [&rx] {
        std::vector<int> next(kSenders, 0);
        bool in_order = true;
        while (auto m = rx.recv()) {
            // Each message is (sender, sequence); next[s] is the sequence expected from sender s,
            // so any gap or reorder from one sender clears in_order.
            in_order = in_order && m->second == next[m->first];
            next[m->first] = m->second + 1;
        }
        return std::make_pair(in_order, next);
    });

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([s, tx = tx] {
            for (int i = 0; i < kPerSender; ++i) tx.send({s, i});
        });
    }
    { auto gone = std::move(tx); }
    for (auto& t : senders) t.join();

    REQUIRE(ready_within(consumer, 30000ms));
    const auto [in_order, next] = consumer.get();
    CHECK(in_order);
    // next[s] ending at kPerSender means all messages of sender s arrived.
    for (int s = 0; s < kSenders; ++s) CHECK(next[s] == kPerSender);
}

TEST_CASE("channel: a moved-from handle is inert") {
    auto [tx, rx] = make_channel<int>();
    // The moved-to handles still form a working channel, while the moved-from ones fail their
    // sends and receives.
    Sender<int> moved = std::move(tx);
    CHECK_FALSE(tx.send(1));  // NOLINT: use after move is the point
    Receiver<int> taken = std::move(rx);
    CHECK(rx.recv() == std::nullopt);  // NOLINT
    CHECK(moved.send(2));
    CHECK(taken.recv() == 2);
}
