#include <doctest/doctest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/channels/timed.hpp"
#include "kelvo/channels/writers.hpp"
#include "kelvo/core/errors.hpp"

using namespace kelvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

SharedVectorHandle shared_vector(Vector v) {
    return std::make_shared<Locked<Vector>>(std::move(v));
}

void set(const SharedVectorHandle& shared, Vector v) {
    shared->with([&](Vector& stored) { stored = std::move(v); });
}

// The next message, failing the test when none comes before the deadline.
ChannelMessage next_message(Receiver<ChannelMessage>& rx, std::chrono::milliseconds limit = 5s) {
    auto r = rx.recv_until(Clock::now() + limit);
    REQUIRE(r.received());
    return std::move(*r.value);
}

}  // namespace

TEST_CASE("timed writer: first message at once, then about one per period") {
    auto [tx, rx] = make_channel<ChannelMessage>();
    auto shared = shared_vector(Vector{0.25, 0.5});
    TimedChannelWriter writer(tx, shared, 100.0);

    const double wall_before = wall_clock_seconds();
    const auto start = Clock::now();
    writer.start();
    CHECK(writer.running());
    const ChannelMessage first = next_message(rx);
    CHECK(Clock::now() - start < 500ms);
    CHECK(first.value == Vector{0.25, 0.5});
    CHECK(first.value.same_buffer(shared->with([](Vector& v) { return v; })));  // no copy
    CHECK(first.timestamp >= wall_before);

    // Count what arrives in 0.3 s at 100 Hz: intervals are a little over 10 ms, never shorter.
    int count = 0;
    double last = first.timestamp;
    bool increasing = true;
    const auto window_end = Clock::now() + 300ms;
    for (;;) {
        auto r = rx.recv_until(window_end);
        if (!r.received()) break;
        ++count;
        increasing = increasing && r.value->timestamp > last;
        last = r.value->timestamp;
    }
    CHECK(increasing);
    CHECK(count >= 10);  // generous: the machine is shared
    CHECK(count <= 31);

    writer.stop();
    CHECK_FALSE(writer.running());
    while (rx.try_recv().received()) {
    }
    CHECK(rx.try_recv().empty());  // joined: nothing more is sent
}

TEST_CASE("timed writer: a set shows up in the next message, sent vectors never change") {
    auto [tx, rx] = make_channel<ChannelMessage>();
    auto shared = shared_vector(Vector{0.1});
    // A 250 ms period leaves ample time to set the vector between two ticks.
    TimedChannelWriter writer(tx, shared, 4.0);
    writer.start();

    const ChannelMessage first = next_message(rx);
    set(shared, Vector{0.7});
    const ChannelMessage second = next_message(rx);
    CHECK(second.value == Vector{0.7});
    CHECK(first.value == Vector{0.1});
    CHECK(second.timestamp > first.timestamp);
    writer.stop();
}

TEST_CASE("timed writer: stop wakes the thread at once and joins it") {
    // Periods of ~1000 s, and one too long for any deadline: stop must not wait for a tick.
    const double very_slow = 1e9 / 9223372036854774784.0;
    REQUIRE(timed_writer_period(very_slow).has_value());
    for (double frequency : {0.001, very_slow}) {
        CAPTURE(frequency);
        auto [tx, rx] = make_channel<ChannelMessage>();
        {
            TimedChannelWriter writer(tx, shared_vector(Vector{1.0}), frequency);
            writer.start();
            next_message(rx);

            const auto before = Clock::now();
            writer.stop();
            CHECK(Clock::now() - before < 2s);
            CHECK_FALSE(writer.running());
            writer.stop();  // stopping twice is harmless
        }
        // The thread let go of its data sender: with the writer's and ours released the
        // channel disconnects.
        { auto gone = std::move(tx); }
        auto r = rx.recv_until(Clock::now() + 5s);
        while (r.received()) r = rx.recv_until(Clock::now() + 5s);
        CHECK(r.disconnected());
    }
}

TEST_CASE("timed writer: the destructor stops a running writer, also after a move") {
    auto [tx, rx] = make_channel<ChannelMessage>();
    {
        std::vector<TimedChannelWriter> writers;
        writers.emplace_back(tx, shared_vector(Vector{1.0}), 1000.0);
        writers.front().start();
        writers.emplace_back(tx, shared_vector(Vector{2.0}), 0.001);  // moves the first
        writers.back().start();
        CHECK(writers.front().running());
        next_message(rx);
    }
    { auto gone = std::move(tx); }
    auto r = rx.recv_until(Clock::now() + 5s);
    while (r.received()) r = rx.recv_until(Clock::now() + 5s);
    CHECK(r.disconnected());
}

TEST_CASE("timed writer: frequencies without a valid period are rejected before starting") {
    const double cases[] = {0.0,
                            -1.0,
                            -0.0,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e10,    // 0.1 ns rounds to no period at all
                            1e-300,  // far beyond a 64-bit nanosecond count
                            std::numeric_limits<double>::denorm_min()};
    for (double frequency : cases) {
        CAPTURE(frequency);
        auto [tx, rx] = make_channel<ChannelMessage>();
        TimedChannelWriter writer(tx, shared_vector(Vector{1.0}), frequency);
        try {
            writer.start();
            FAIL("start accepted the frequency");
        } catch (const UsageError& e) {
            CHECK(e.kind == UsageKind::Value);
            CHECK(std::string(e.what()).find("frequency") != std::string::npos);
        }
        CHECK_FALSE(writer.running());
        CHECK(rx.try_recv().empty());
        CHECK_NOTHROW(writer.stop());
    }
    CHECK(timed_writer_period(1.0) == 1s);
    CHECK(timed_writer_period(3.0) == 333333333ns);
    CHECK(timed_writer_period(1e9) == 1ns);
}

TEST_CASE("timed writer: a failed thread is reported by stop, after the join") {
    auto [tx, rx] = make_channel<ChannelMessage>();
    auto shared = shared_vector(Vector{1.0});
    // Mark the shared vector's lock failed, as a failure while holding it would.
    CHECK_THROWS(shared->with([](Vector&) -> int { throw InternalError("boom"); }));

    TimedChannelWriter writer(tx, shared, 100.0);
    writer.start();
    try {
        writer.stop();
        FAIL("stop did not report the failed thread");
    } catch (const InternalError& e) {
        CHECK(std::string(e.what()) == "Could not join with writer thread!");
    }
    CHECK_FALSE(writer.running());
    CHECK(rx.try_recv().empty());
    CHECK_NOTHROW(writer.stop());

    // A failed writer that is never stopped explicitly is released without throwing.
    {
        TimedChannelWriter dropped(tx, shared, 100.0);
        dropped.start();
    }
}
