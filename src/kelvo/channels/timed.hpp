#pragma once
// TimedChannelWriter: a thread that re-sends the current content of a shared vector on one
// channel at a fixed frequency, stamping each message with the wall-clock time.
//
// The thread sends at once when it starts, then waits on a private stop channel for one
// period (a timed wait, not polling) before the next send, so stopping takes effect
// immediately. The only lock the thread ever takes is the shared vector's.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "kelvo/channels/channel.hpp"
#include "kelvo/channels/message.hpp"
#include "kelvo/core/locked.hpp"
#include "kelvo/core/vector.hpp"

namespace kelvo {

using SharedVectorHandle = Shared<Vector>;

// Message of the stop channel; it carries nothing.
struct StopSignal {};

// The period 1 / frequency as a whole number of nanoseconds, or nullopt when there is no
// positive period representable in nanoseconds: frequency 0, negative, NaN or +inf (period 0),
// so large that the period rounds to 0 ns, or so small that the period overflows.
std::optional<std::chrono::nanoseconds> timed_writer_period(double frequency);

class TimedChannelWriter {
public:
    TimedChannelWriter(Sender<ChannelMessage> sender, SharedVectorHandle shared, double frequency);
    TimedChannelWriter(TimedChannelWriter&& other) noexcept;
    TimedChannelWriter& operator=(TimedChannelWriter&& other) noexcept;
    TimedChannelWriter(const TimedChannelWriter&) = delete;
    TimedChannelWriter& operator=(const TimedChannelWriter&) = delete;
    // Stops the thread; a failure of the thread is swallowed here (call stop() to see it).
    ~TimedChannelWriter();

    // Starts the sending thread. A frequency without a valid period throws
    // UsageError(Value) before anything is started. A writer that is running is left alone.
    // A thread that cannot be started is an InternalError.
    void start();

    // Sends the stop message and joins the thread. If the thread had ended by a failure of
    // its own, throws InternalError "Could not join with writer thread!" after the join.
    // Does nothing when the writer is not running.
    void stop();

    bool running() const { return handle_.has_value(); }
    double frequency() const { return frequency_; }
    const SharedVectorHandle& shared() const { return shared_; }

private:
    // Written by the thread just before it ends; read only after the join.
    struct Outcome {
        bool failed = false;
        std::string message;
    };

    void stop_quietly() noexcept;

    Sender<ChannelMessage> sender_;
    SharedVectorHandle shared_;
    double frequency_;
    std::optional<Sender<StopSignal>> stop_;
    std::optional<std::thread> handle_;
    std::shared_ptr<Outcome> outcome_;
};

}  // namespace kelvo
