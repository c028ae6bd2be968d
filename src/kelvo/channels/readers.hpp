#pragma once
// Reader threads: each owns the receiving end of one channel and turns the newest queued
// message into leaf updates of one circuit. Messages queued behind a newer one are dropped
// (coalescing), so a reader never replays a backlog.
//
// The leaves one message feeds change together (leaf_update_group): a leaf and its complement,
// or the leaves of one source, take their new values all at once or not at all.
//
// A message the circuit cannot take (a leaf index outside the list, a value length the
// semiring cannot store, a length that does not split evenly over the leaves, a timestamp the
// estimator cannot use) is dropped whole before any leaf changes and counted in the reader's
// drop counter, and the reader keeps running; the circuit stays usable for everyone. A reader
// ends when its channel has no sender left, or when the circuit lock was marked failed by
// another holder.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/channels/channel.hpp"
#include "kelvo/channels/message.hpp"
#include "kelvo/channels/progress.hpp"
#include "kelvo/circuit/reactive.hpp"
#include "kelvo/core/validate.hpp"

namespace kelvo {

using MessageReceiver = Receiver<ChannelMessage>;
using LeafValues = std::vector<LeafValue>;

// How many messages a reader has dropped; the reader counts, anyone may read.
using DropCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

inline DropCounter make_drop_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

namespace detail {

inline Vector one_minus(const Vector& v) {
    Vector out(v.size());
    double* o = out.mut();
    for (std::size_t i = 0; i < v.size(); ++i) o[i] = 1.0 - v[i];
    return out;
}

// A flat message cut into equal chunks, chunk h for leaves[h]. A length that is not a
// multiple of the leaf count is rejected: the rest would be lost without a word.
inline LeafValues cut_into_chunks(const Vector& v, const std::vector<std::uint32_t>& leaves) {
    LeafValues updates;
    const std::size_t n = leaves.size();
    if (n == 0) return updates;
    if (v.size() % n != 0)
        reject("a message of " + std::to_string(v.size()) + " values does not split evenly over " +
               std::to_string(n) + " leaves");
    const std::size_t chunk = v.size() / n;
    updates.reserve(n);
    for (std::size_t h = 0; h < n; ++h)
        updates.emplace_back(leaves[h], Vector(std::vector<double>(v.begin() + h * chunk,
                                                                   v.begin() + (h + 1) * chunk)));
    return updates;
}

// Applies (leaf, value) updates under one lock acquisition as one change, or none of them.
// Every failure is a RejectedInput: leaf_update_group fails only before it changes anything,
// so nothing here can leave the circuit lock marked failed.
template <class S>
void apply_updates(Locked<ReactiveCircuit<S>>& circuit, const LeafValues& updates,
                   double timestamp) {
    circuit.with([&](ReactiveCircuit<S>& c) {
        if (!is_finite_timestamp(timestamp)) reject("timestamp must be a finite number of seconds");
        for (const auto& [leaf, value] : updates) c.validate_leaf_input(leaf, value);
        try {
            leaf_update_group(c, std::span<const LeafValue>(updates), timestamp);
        } catch (const RejectedInput&) {
            throw;
        } catch (const std::exception& e) {
            reject(e.what());
        }
    });
}

// Runs the receive loop; `to_updates` turns a message into leaf updates (computed before the
// lock is taken). Every message that cannot be applied is counted in `dropped`. `progress`,
// when given, learns after each message how far the channel's messages are finished, and
// that all are once the loop ends.
template <class S, class F>
void reader_loop(MessageReceiver rx, SharedCircuit<S> circuit, F to_updates, DropCounter dropped,
                 SharedProgress progress = nullptr) {
    struct EndOnExit {
        ReaderProgress* progress;
        ~EndOnExit() {
            if (progress) progress->end();
        }
    } end_on_exit{progress.get()};
    std::uint64_t through = 0;
    while (auto message = rx.drain_latest(&through)) {
        try {
            const LeafValues updates = to_updates(message->value);
            if (!updates.empty()) apply_updates(*circuit, updates, message->timestamp);
        } catch (const RejectedInput&) {
            dropped->fetch_add(1, std::memory_order_relaxed);
        } catch (const InternalError&) {
            return;  // the circuit lock is marked failed: nothing more can be applied
        } catch (const std::exception&) {
            dropped->fetch_add(1, std::memory_order_relaxed);  // e.g. no memory to cut the message
        }
        if (progress) progress->finish_through(through);
    }
}

}  // namespace detail

// One leaf, optionally fed 1 - value.
template <class S>
std::thread start_reader(MessageReceiver rx, SharedCircuit<S> circuit, std::uint32_t leaf,
                         bool invert, DropCounter dropped = make_drop_counter(),
                         SharedProgress progress = nullptr) {
    return std::thread([rx = std::move(rx), circuit = std::move(circuit), leaf, invert,
                        dropped = std::move(dropped), progress = std::move(progress)]() mutable {
        detail::reader_loop<S>(
            std::move(rx), std::move(circuit),
            [&](const Vector& v) {
                return LeafValues{{leaf, invert ? detail::one_minus(v) : v}};
            },
            std::move(dropped), std::move(progress));
    });
}

// A leaf and its complement leaf, updated together.
template <class S>
std::thread start_dual_reader(MessageReceiver rx, SharedCircuit<S> circuit, std::uint32_t leaf,
                              std::uint32_t complement, DropCounter dropped = make_drop_counter(),
                              SharedProgress progress = nullptr) {
    return std::thread([rx = std::move(rx), circuit = std::move(circuit), leaf, complement,
                        dropped = std::move(dropped), progress = std::move(progress)]() mutable {
        detail::reader_loop<S>(
            std::move(rx), std::move(circuit),
            [&](const Vector& v) {
                return LeafValues{{leaf, v}, {complement, detail::one_minus(v)}};
            },
            std::move(dropped), std::move(progress));
    });
}

// Several leaves, each fed an equal chunk of the flat message (chunk h to leaf h). With no
// leaves every message is consumed and discarded.
template <class S>
std::thread start_categorical_reader(MessageReceiver rx, SharedCircuit<S> circuit,
                                     std::vector<std::uint32_t> leaves,
                                     DropCounter dropped = make_drop_counter(),
                                     SharedProgress progress = nullptr) {
    return std::thread([rx = std::move(rx), circuit = std::move(circuit),
                        leaves = std::move(leaves), dropped = std::move(dropped),
                        progress = std::move(progress)]() mutable {
        detail::reader_loop<S>(
            std::move(rx), std::move(circuit),
            [&](const Vector& v) { return detail::cut_into_chunks(v, leaves); }, std::move(dropped),
            std::move(progress));
    });
}

}  // namespace kelvo
