#pragma once
// Reader threads: each owns the receiving end of one channel and turns the newest queued
// message into leaf updates of one circuit. Messages queued behind a newer one are dropped
// (coalescing), so a reader never replays a backlog.
//
// A message the circuit cannot take (a leaf index outside the list, a value length the
// semiring cannot store, a timestamp the estimator cannot use) is dropped whole before any
// leaf changes, and the reader keeps running; the circuit stays usable for everyone. A reader
// ends when its channel has no sender left, or when the circuit lock was marked failed by
// another holder.
#include <cstdint>
#include <thread>
#include <vector>

#include "kelvo/channels/channel.hpp"
#include "kelvo/channels/message.hpp"
#include "kelvo/circuit/reactive.hpp"

namespace kelvo {

using MessageReceiver = Receiver<ChannelMessage>;

namespace detail {

inline Vector one_minus(const Vector& v) {
    Vector out(v.size());
    double* o = out.mut();
    for (std::size_t i = 0; i < v.size(); ++i) o[i] = 1.0 - v[i];
    return out;
}

// Applies (leaf, value) updates under one lock acquisition, or none of them.
template <class S>
void apply_updates(Locked<ReactiveCircuit<S>>& circuit,
                   const std::vector<std::pair<std::uint32_t, Vector>>& updates, double timestamp) {
    circuit.with([&](ReactiveCircuit<S>& c) {
        if (!std::isfinite(timestamp)) reject("timestamp must be finite");
        for (const auto& [leaf, value] : updates) c.validate_leaf_input(leaf, value);
        for (const auto& [leaf, value] : updates) leaf_update(c, leaf, value, timestamp);
    });
}

// Runs the receive loop; `to_updates` turns a message into leaf updates (computed before the
// lock is taken).
template <class S, class F>
void reader_loop(MessageReceiver rx, SharedCircuit<S> circuit, F to_updates) {
    while (auto message = rx.drain_latest()) {
        std::vector<std::pair<std::uint32_t, Vector>> updates = to_updates(message->value);
        if (updates.empty()) continue;
        try {
            apply_updates(*circuit, updates, message->timestamp);
        } catch (const RejectedInput&) {
            continue;  // this message is dropped; later ones may be fine
        } catch (...) {
            return;  // the circuit lock is marked failed: nothing more can be applied
        }
    }
}

}  // namespace detail

// One leaf, optionally fed 1 - value.
template <class S>
std::thread start_ipc_reader(MessageReceiver rx, SharedCircuit<S> circuit, std::uint32_t leaf,
                             bool invert) {
    return std::thread([rx = std::move(rx), circuit = std::move(circuit), leaf, invert]() mutable {
        detail::reader_loop<S>(std::move(rx), std::move(circuit), [&](const Vector& v) {
            return std::vector<std::pair<std::uint32_t, Vector>>{{leaf, invert ? detail::one_minus(v) : v}};
        });
    });
}

// A leaf and its complement leaf, updated together.
template <class S>
std::thread start_ipc_dual_reader(MessageReceiver rx, SharedCircuit<S> circuit, std::uint32_t leaf,
                                  std::uint32_t complement) {
    return std::thread([rx = std::move(rx), circuit = std::move(circuit), leaf, complement]() mutable {
        detail::reader_loop<S>(std::move(rx), std::move(circuit), [&](const Vector& v) {
            return std::vector<std::pair<std::uint32_t, Vector>>{{leaf, v}, {complement, detail::one_minus(v)}};
        });
    });
}

// Several leaves, each fed an equal chunk of the flat message (chunk h to leaf h; a remainder
// is ignored). With no leaves every message is consumed and discarded.
template <class S>
std::thread start_ipc_categorical_reader(MessageReceiver rx, SharedCircuit<S> circuit,
                                         std::vector<std::uint32_t> leaves) {
    return std::thread([rx = std::move(rx), circuit = std::move(circuit),
                        leaves = std::move(leaves)]() mutable {
        detail::reader_loop<S>(std::move(rx), std::move(circuit), [&](const Vector& v) {
            std::vector<std::pair<std::uint32_t, Vector>> updates;
            const std::size_t n = leaves.size();
            if (n == 0) return updates;
            const std::size_t chunk = v.size() / n;
            updates.reserve(n);
            for (std::size_t h = 0; h < n; ++h)
                updates.emplace_back(leaves[h], Vector(std::vector<double>(v.begin() + h * chunk,
                                                                           v.begin() + (h + 1) * chunk)));
            return updates;
        });
    });
}

}  // namespace kelvo
