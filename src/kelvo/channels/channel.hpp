#pragma once
// An unbounded multi-producer, single-consumer FIFO channel.
//
//   auto [tx, rx] = make_channel<int>();
//
// Senders are cheap handles: copying one clones it, and the channel stays connected for the
// receiver while at least one sender handle is alive. Sending never blocks and never fails
// for lack of room; it only reports `false` when the receiver is gone (the value is dropped).
// The receiver blocks until a value arrives, and sees a disconnection only once the queue is
// empty and every sender has been released.
//
// A keep-latest channel (`make_latest_channel`) holds at most one value: a send replaces the
// value that is queued but not yet received, and the replaced value is released on the
// sending thread after the lock is dropped. It serves consumers that only ever use the newest
// value; the receiver then never pays for values it would have skipped, so a fast sender
// cannot build a backlog that the receiver spends its time freeing.
//
// One mutex guards the queue and the connection counts. Senders signal the condition variable
// only when the receiver is actually asleep on it, so a busy channel costs one uncontended
// lock and one push per send. Every check of the wait condition and every change to it happen
// under the mutex, so a wake-up cannot be lost.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvo {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();
template <class T>
std::pair<Sender<T>, Receiver<T>> make_latest_channel();

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool receiver_waiting = false;
    bool keep_latest = false;  // a send replaces the unread value instead of queueing behind it
    std::uint64_t sent = 0;    // values accepted by send, replaced ones included

    // Both predicates are read with `mutex` held.
    bool can_return() const { return !queue.empty() || senders == 0; }
};

}  // namespace detail

// Outcome of a receive that may come back without a value.
enum class RecvStatus {
    Received,      // `value` holds the oldest queued message
    Empty,         // nothing queued right now (try_recv) or the deadline passed (recv_until)
    Disconnected,  // nothing queued and no sender left; no value will ever arrive
};

template <class T>
struct RecvResult {
    RecvStatus status;
    std::optional<T> value;

    bool received() const { return status == RecvStatus::Received; }
    bool empty() const { return status == RecvStatus::Empty; }
    bool disconnected() const { return status == RecvStatus::Disconnected; }
};

template <class T>
class Sender {
public:
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            swap(copy);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            Sender taken(std::move(other));
            swap(taken);
        }
        return *this;
    }
    ~Sender() { detach(); }

    void swap(Sender& other) noexcept { state_.swap(other.state_); }

    // Appends `value` to the queue (in a keep-latest channel: replaces the unread value, if
    // any). Returns false, dropping the value, when the receiver is gone (or this handle was
    // moved from).
    bool send(T value) const {
        if (!state_) return false;
        bool wake;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            ++state_->sent;
            if (state_->keep_latest && !state_->queue.empty()) {
                // `value` now holds the replaced one; it is released when send returns, after
                // the lock is dropped.
                std::swap(state_->queue.back(), value);
                return true;  // the receiver was woken for the value replaced, if asleep
            }
            state_->queue.push_back(std::move(value));
            wake = state_->receiver_waiting;
        }
        // Signalling after unlocking spares the woken receiver from blocking on the mutex.
        // The queue was changed under the mutex, so the receiver cannot miss it.
        if (wake) state_->ready.notify_one();
        return true;
    }

    // Number of values queued right now (a snapshot, as Receiver::queued).
    std::size_t queued() const {
        if (!state_) return 0;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->queue.size();
    }

    // Values accepted by this channel so far, from every sender handle (a snapshot).
    std::uint64_t sent() const {
        if (!state_) return 0;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->sent;
    }

    // False once the receiver has been released.
    bool connected() const {
        if (!state_) return false;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->receiver_alive;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    friend std::pair<Sender<T>, Receiver<T>> make_latest_channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        attach();
    }

    void attach() {
        if (!state_) return;
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->senders;
    }

    void detach() noexcept {
        if (!state_) return;
        bool wake;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            wake = --state_->senders == 0 && state_->receiver_waiting;
        }
        if (wake) state_->ready.notify_one();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    using clock = std::chrono::steady_clock;

    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept
        : state_(std::move(other.state_)), spare_(std::move(other.spare_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
            spare_ = std::move(other.spare_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Oldest queued value; blocks while the queue is empty. nullopt means disconnected: the
    // queue is empty and no sender is left.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock<std::mutex> lock(state_->mutex);
        wait(lock);
        return pop_front();
    }

    // Oldest queued value without waiting.
    RecvResult<T> try_recv() {
        if (!state_) return {RecvStatus::Disconnected, std::nullopt};
        std::lock_guard<std::mutex> lock(state_->mutex);
        return result_now();
    }

    // Oldest queued value, waiting at most until `deadline` (on the monotonic clock).
    RecvResult<T> recv_until(clock::time_point deadline) {
        if (!state_) return {RecvStatus::Disconnected, std::nullopt};
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->can_return()) {
            state_->receiver_waiting = true;
            state_->ready.wait_until(lock, deadline, [&] { return state_->can_return(); });
            state_->receiver_waiting = false;
        }
        return result_now();
    }

    // Coalescing receive for consumers that only care about the newest value: blocks until at
    // least one value is queued, then takes everything queued in the same lock acquisition
    // and returns the newest. The older ones are released after the lock is dropped. nullopt
    // means disconnected. `through`, when given, receives the channel's sent count at that
    // moment: every value sent up to it is either the one returned or was skipped.
    std::optional<T> drain_latest(std::uint64_t* through = nullptr) {
        if (!state_) return std::nullopt;
        {
            std::unique_lock<std::mutex> lock(state_->mutex);
            wait(lock);
            if (state_->queue.empty()) return std::nullopt;
            if (through) *through = state_->sent;
            // `spare_` is empty here; swapping hands the queue's blocks back to senders later.
            state_->queue.swap(spare_);
        }
        std::optional<T> newest(std::move(spare_.back()));
        spare_.clear();
        return newest;
    }

    // Number of values queued right now (a snapshot; senders may add more at once).
    std::size_t queued() const {
        if (!state_) return 0;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->queue.size();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    friend std::pair<Sender<T>, Receiver<T>> make_latest_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void wait(std::unique_lock<std::mutex>& lock) {
        if (state_->can_return()) return;
        state_->receiver_waiting = true;
        state_->ready.wait(lock, [&] { return state_->can_return(); });
        state_->receiver_waiting = false;
    }

    std::optional<T> pop_front() {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return value;
    }

    RecvResult<T> result_now() {
        if (!state_->queue.empty()) return {RecvStatus::Received, pop_front()};
        if (state_->senders == 0) return {RecvStatus::Disconnected, std::nullopt};
        return {RecvStatus::Empty, std::nullopt};
    }

    // Disconnects the senders and releases whatever is still queued, outside the lock.
    void close() noexcept {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.swap(dropped);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
    std::deque<T> spare_;  // recycled queue storage for drain_latest
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    Sender<T> sender(state);
    Receiver<T> receiver(std::move(state));
    return {std::move(sender), std::move(receiver)};
}

// A channel that keeps only the newest unread value (see the top of this file).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_latest_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->keep_latest = true;
    Sender<T> sender(state);
    Receiver<T> receiver(std::move(state));
    return {std::move(sender), std::move(receiver)};
}

}  // namespace kelvo
