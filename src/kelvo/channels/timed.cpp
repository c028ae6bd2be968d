#include "kelvo/channels/timed.hpp"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "kelvo/channels/writers.hpp"
#include "kelvo/core/errors.hpp"

namespace kelvo {

namespace {

using std::chrono::nanoseconds;
using std::chrono::steady_clock;

std::string format_number(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

// Sends the shared vector every `period` until a stop message arrives or the stop channel is
// disconnected. Failures end the loop by exception; the caller records them.
void run_timed_writer(const Sender<ChannelMessage>& data, Receiver<StopSignal>& stop,
                      const SharedVectorHandle& shared, nanoseconds period) {
    for (;;) {
        // A reference to the current vector, not a copy: set() replaces the vector as a
        // whole, so what has been sent never changes.
        Vector snapshot = shared->with([](Vector& v) { return v; });
        const std::optional<double> stamp = unix_time_seconds();
        if (!stamp) fail("Acquiring timestamp failed!");
        // A channel without receiver does not stop the writer.
        (void)data.send(ChannelMessage{std::move(snapshot), *stamp});

        const auto now = steady_clock::now();
        if (period > steady_clock::time_point::max() - now) {
            // No deadline can be represented: only wait to be stopped.
            (void)stop.recv();
            return;
        }
        const auto next = now + std::chrono::duration_cast<steady_clock::duration>(period);
        if (!stop.recv_until(next).empty()) return;  // stop message or disconnected
    }
}

}  // namespace

std::optional<nanoseconds> timed_writer_period(double frequency) {
    // Rejects NaN too, as every comparison with it is false.
    if (!(frequency > 0.0)) return std::nullopt;
    const double ns = 1e9 / frequency;  // +inf gives 0 ns and is rejected below
    // 2^63 is the first value above the range of a signed 64-bit nanosecond count.
    if (!(ns < 9223372036854775808.0)) return std::nullopt;
    const long long whole = std::llround(ns);
    if (whole <= 0) return std::nullopt;
    return nanoseconds(whole);
}

TimedChannelWriter::TimedChannelWriter(Sender<ChannelMessage> sender, SharedVectorHandle shared,
                                       double frequency)
    : sender_(std::move(sender)), shared_(std::move(shared)), frequency_(frequency) {}

TimedChannelWriter::TimedChannelWriter(TimedChannelWriter&& other) noexcept
    : sender_(std::move(other.sender_)),
      shared_(std::move(other.shared_)),
      frequency_(other.frequency_),
      stop_(std::exchange(other.stop_, std::nullopt)),
      handle_(std::exchange(other.handle_, std::nullopt)),
      outcome_(std::move(other.outcome_)) {}

TimedChannelWriter& TimedChannelWriter::operator=(TimedChannelWriter&& other) noexcept {
    if (this != &other) {
        stop_quietly();
        sender_ = std::move(other.sender_);
        shared_ = std::move(other.shared_);
        frequency_ = other.frequency_;
        stop_ = std::exchange(other.stop_, std::nullopt);
        handle_ = std::exchange(other.handle_, std::nullopt);
        outcome_ = std::move(other.outcome_);
    }
    return *this;
}

TimedChannelWriter::~TimedChannelWriter() { stop_quietly(); }

void TimedChannelWriter::start() {
    if (stop_) return;
    // 1 / frequency must be a positive duration of whole nanoseconds that fits in 64 bits.
    // +inf is rejected as well: its period is 0, and a thread sending without pause would
    // only burn a core and flood the channel.
    const std::optional<nanoseconds> period = timed_writer_period(frequency_);
    if (!period) {
        throw UsageError(UsageKind::Value,
                         "frequency must be a positive, finite number of messages per second "
                         "whose period 1/frequency lies between 1 nanosecond and about 292 "
                         "years; got " +
                             format_number(frequency_));
    }
    if (!shared_) fail("timed writer has no shared vector");

    auto [stop_sender, stop_receiver] = make_channel<StopSignal>();
    auto outcome = std::make_shared<Outcome>();
    try {
        std::thread thread([data = sender_, stop = std::move(stop_receiver), shared = shared_,
                            period = *period, outcome]() mutable {
            // An exception leaving a thread would terminate the process: record it for
            // stop() instead.
            try {
                run_timed_writer(data, stop, shared, period);
            } catch (const std::exception& e) {
                outcome->failed = true;
                outcome->message = e.what();
            } catch (...) {
                outcome->failed = true;
                outcome->message = "unknown failure";
            }
        });
        handle_.emplace(std::move(thread));
    } catch (const std::system_error& e) {
        fail(std::string("Could not start timed writer thread: ") + e.what());
    }
    stop_.emplace(std::move(stop_sender));
    outcome_ = std::move(outcome);
}

void TimedChannelWriter::stop() {
    if (stop_) {
        Sender<StopSignal> stop = std::move(*stop_);
        stop_.reset();
        (void)stop.send(StopSignal{});
    }  // the stop sender is released here
    if (handle_) {
        std::thread thread = std::move(*handle_);
        handle_.reset();
        if (thread.joinable()) thread.join();
        std::shared_ptr<Outcome> outcome = std::move(outcome_);
        if (outcome && outcome->failed) fail("Could not join with writer thread!");
    }
}

void TimedChannelWriter::stop_quietly() noexcept {
    try {
        stop();
    } catch (...) {
        // A failed writer thread has already ended; releasing its writer must not throw.
    }
}

}  // namespace kelvo
