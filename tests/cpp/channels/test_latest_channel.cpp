/*
 * Tests the latest-value channel from make_latest_channel, where a send replaces any unread value
 * so at most one is queued, and contrasts it with the plain channel's full queue. Tracked values
 * record which thread frees them, and the sent count shows how many sends a single take covers.
 */
#include <doctest/doctest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "kelvo/channels/channel.hpp"

using namespace kelvo;

namespace {

// A value that records the thread on which it is released.
struct Tracked {
    int n;
    // The token's deleter writes the current thread id, so whichever thread drops the last
    // reference is recorded.
    std::shared_ptr<int> token;
};

Tracked tracked(int n, std::thread::id* released_on) {
    return {n, std::shared_ptr<int>(new int(n), [released_on](int* p) {
                *released_on = std::this_thread::get_id();
                delete p;
            })};
}

}  // namespace

TEST_CASE("latest channel: a send replaces the unread value; the receiver sees only the newest") {
    auto [tx, rx] = make_latest_channel<int>();
    CHECK(tx.send(1));
    CHECK(tx.send(2));
    CHECK(tx.send(3));
    // Three sends leave a single queued value, the newest.
    CHECK(tx.queued() == 1);
    CHECK(rx.try_recv().value == 3);
    CHECK(rx.try_recv().empty());

    CHECK(tx.send(4));
    CHECK(tx.send(5));
    CHECK(rx.drain_latest() == 5);

    // The newest value is still delivered before the disconnection shows.
    CHECK(tx.send(6));
    { auto gone = std::move(tx); }
    CHECK(rx.recv() == 6);
    CHECK(rx.recv() == std::nullopt);
}

TEST_CASE("latest channel: the replaced value is released on the sending thread") {
    auto [tx, rx] = make_latest_channel<Tracked>();
    std::thread::id first_released, second_released;
    std::thread::id sender_id;
    // The thread's copy of tx goes when the thread ends, so after join it is settled where value 1
    // was freed.
    std::thread sender([&, tx = tx] {
        sender_id = std::this_thread::get_id();
        tx.send(tracked(1, &first_released));
        tx.send(tracked(2, &second_released));
    });
    sender.join();
    // Value 1 was replaced by the second send, so it was released inside that send, on the sender
    // thread.
    CHECK(first_released == sender_id);

    std::optional<Tracked> got = rx.try_recv().value;
    REQUIRE(got);
    CHECK(got->n == 2);
    // Value 2 stayed in the channel until taken, so resetting the received copy here drops its
    // last reference on this thread.
    got.reset();
    CHECK(second_released == std::this_thread::get_id());
}

TEST_CASE("channel: a plain channel still queues every value in order") {
    auto [tx, rx] = make_channel<int>();
    for (int i = 0; i < 3; ++i) tx.send(i);
    CHECK(tx.queued() == 3);
    std::vector<int> got;
    while (auto r = rx.try_recv().value) got.push_back(*r);
    CHECK(got == std::vector<int>{0, 1, 2});
}

TEST_CASE("latest channel: the sent count covers replaced values, and a drain reports it") {
    auto [tx, rx] = make_latest_channel<int>();
    CHECK(tx.sent() == 0);
    CHECK(tx.send(1));
    CHECK(tx.send(2));
    std::uint64_t through = 0;
    CHECK(rx.drain_latest(&through) == 2);
    CHECK(through == 2);  // 1 was replaced by 2: both are covered by this take
    CHECK(tx.send(3));
    // sent counts every send, replaced or not, so after three sends it is 3.
    CHECK(tx.sent() == 3);
    CHECK(rx.drain_latest(&through) == 3);
    CHECK(through == 3);
}
