#pragma once
// ReaderProgress: how far a reader thread has got through the messages sent to its channel.
//
// Messages are numbered by the channel's sent count. Once the reader has applied a message it
// took (or dropped it, counted), every message numbered up to the channel's count at that take
// is finished: the others were skipped because a newer one replaced them. A reader that ends
// finishes everything, since nothing sent to it will ever be applied later. Waiters sleep on a
// condition variable that the reader signals after each message.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

namespace kelvo {

class ReaderProgress {
public:
    using clock = std::chrono::steady_clock;

    // Every message numbered up to `through` is applied, skipped or dropped.
    void finish_through(std::uint64_t through) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (through > finished_) finished_ = through;
        }
        changed_.notify_all();
    }

    // The reader is gone: no message will be applied from now on.
    void end() { finish_through(std::numeric_limits<std::uint64_t>::max()); }

    std::uint64_t finished() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return finished_;
    }

    // Waits until message `target` is finished or `deadline` passes; true when finished.
    bool wait_through(std::uint64_t target, clock::time_point deadline) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(lock, deadline, [&] { return finished_ >= target; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t finished_ = 0;
};

using SharedProgress = std::shared_ptr<ReaderProgress>;

}  // namespace kelvo
