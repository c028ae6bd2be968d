#pragma once
// Manager: the signal plumbing of one compiled program — the named channels that carry
// values from writers to reader threads, the records of those threads and of the timed
// writers, and the program's handle to its shared circuit.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/channels/readers.hpp"
#include "kelvo/channels/timed.hpp"
#include "kelvo/channels/writers.hpp"
#include "kelvo/circuit/reactive.hpp"

namespace kelvo {

// A reader's record: the channel it was bound to and the count of messages it dropped.
struct ReaderRecord {
    std::string channel;
    DropCounter dropped;
};

template <class S>
class Manager {
public:
    explicit Manager(SharedCircuit<S> circuit) : reactive_circuit(std::move(circuit)) {}
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Stops and joins the timed writers first, then releases the circuit handle, the reader
    // records and the senders, in that order. Readers whose channels lose their last sender
    // drain their queues and end.
    ~Manager() {
        stop_timed_writers_quietly();
        reactive_circuit.reset();
        readers.clear();
        dual_readers.clear();
        categorical_readers.clear();
        senders.clear();
    }

    SharedCircuit<S> reactive_circuit;
    std::vector<ReaderRecord> readers;
    std::vector<ReaderRecord> dual_readers;
    std::vector<ReaderRecord> categorical_readers;
    std::vector<std::unique_ptr<TimedChannelWriter>> timed_writers;
    std::unordered_map<std::string, MessageSender> senders;

    std::uint32_t create_leaf(const std::string& name, const Vector& value) {
        return reactive_circuit->with(
            [&](ReactiveCircuit<S>& c) { return c.push_leaf(value, name, 0.0); });
    }

    // A sender for the channel bound to `channel`; a name without a reader gets a channel
    // whose receiver is already gone, so its messages are discarded.
    MessageSender get_or_create_sender(const std::string& channel) {
        auto it = senders.find(channel);
        if (it == senders.end()) {
            auto [tx, rx] = make_channel<ChannelMessage>();
            it = senders.emplace(channel, std::move(tx)).first;
        }
        return it->second;
    }

    // Bind a channel to leaves through a reader thread. Before start_readers() the channel
    // exists and takes messages (the newest is kept), and its thread starts with the others.
    void read_categorical(std::vector<std::uint32_t> leaves, const std::string& channel) {
        bind(categorical_readers, channel,
             [circuit = reactive_circuit, leaves = std::move(leaves)](
                 MessageReceiver rx, DropCounter dropped, SharedProgress progress) mutable {
                 return start_categorical_reader<S>(std::move(rx), std::move(circuit),
                                                    std::move(leaves), std::move(dropped),
                                                    std::move(progress));
             });
    }
    void read_dual(std::uint32_t leaf, std::uint32_t complement, const std::string& channel) {
        bind(dual_readers, channel,
             [circuit = reactive_circuit, leaf, complement](MessageReceiver rx, DropCounter dropped,
                                                            SharedProgress progress) mutable {
                 return start_dual_reader<S>(std::move(rx), std::move(circuit), leaf, complement,
                                             std::move(dropped), std::move(progress));
             });
    }
    void read(std::uint32_t leaf, const std::string& channel, bool invert) {
        bind(readers, channel,
             [circuit = reactive_circuit, leaf, invert](MessageReceiver rx, DropCounter dropped,
                                                        SharedProgress progress) mutable {
                 return start_reader<S>(std::move(rx), std::move(circuit), leaf, invert,
                                        std::move(dropped), std::move(progress));
             });
    }

    // Starts the threads of every reader bound so far; readers bound later start at once.
    // Compiling a program binds its readers; attaching it to its signals starts them.
    void start_readers() {
        started_ = true;
        std::vector<std::function<void()>> pending = std::move(pending_);
        pending_.clear();
        for (auto& start_thread : pending) start_thread();
    }
    bool readers_started() const { return started_; }

    // Messages dropped by the readers, by channel: every channel that was bound to a reader,
    // 0 when none of its readers dropped anything (a rebound channel sums its readers).
    std::map<std::string, std::uint64_t> dropped_messages() const {
        std::map<std::string, std::uint64_t> counts;
        for (const auto* records : {&readers, &dual_readers, &categorical_readers})
            for (const ReaderRecord& r : *records)
                counts[r.channel] += r.dropped->load(std::memory_order_relaxed);
        return counts;
    }

    // What a caller waits for so that every message sent so far is finished: for each channel
    // bound to a reader, that reader's progress and the channel's sent count now.
    std::vector<std::pair<SharedProgress, std::uint64_t>> sent_so_far() const {
        std::vector<std::pair<SharedProgress, std::uint64_t>> targets;
        targets.reserve(progress_by_channel_.size());
        for (const auto& [channel, progress] : progress_by_channel_)
            targets.emplace_back(progress, senders.at(channel).sent());
        return targets;
    }

    // The channels bound to a reader that no message was sent to yet, in name order.
    std::vector<std::string> channels_never_sent() const {
        std::vector<std::string> names;
        for (const auto& [channel, progress] : progress_by_channel_)
            if (senders.at(channel).sent() == 0) names.push_back(channel);
        return names;
    }

    // Stops every timed writer in list order (each joined before the next is stopped) and
    // empties the list. Reports "Could not join with writer thread!" after all are stopped
    // if any of them had failed.
    void stop_timed_writers() {
        bool failed = false;
        std::vector<std::unique_ptr<TimedChannelWriter>> writers = std::move(timed_writers);
        timed_writers.clear();
        for (auto& w : writers) {
            try {
                w->stop();
            } catch (const InternalError&) {
                failed = true;
            }
        }
        writers.clear();
        if (failed) fail("Could not join with writer thread!");
    }

private:
    // Binds `channel` to a fresh channel whose receiver goes to a reader thread, started now
    // or by start_readers(). The previous sender stored under that name is released. Readers
    // only ever apply the newest message, so the channel keeps only that one: a send replaces
    // the unread message and the sender releases the replaced one, and fast writers cannot
    // build a backlog. The thread is detached: it ends by itself once its channel has no
    // sender left (writers may hold senders longer than the program lives).
    template <class Start>
    void bind(std::vector<ReaderRecord>& records, const std::string& channel, Start start_thread) {
        auto [tx, rx] = make_latest_channel<ChannelMessage>();
        DropCounter dropped = make_drop_counter();
        SharedProgress progress = std::make_shared<ReaderProgress>();
        auto launch = [start_thread = std::move(start_thread), rx = std::move(rx), dropped,
                       progress]() mutable {
            start_thread(std::move(rx), std::move(dropped), std::move(progress)).detach();
        };
        senders.insert_or_assign(channel, std::move(tx));
        progress_by_channel_.insert_or_assign(channel, std::move(progress));
        records.push_back({channel, std::move(dropped)});
        if (started_) {
            launch();
        } else {  // std::function needs a copyable callable; the receiver moves only
            pending_.emplace_back(
                [shared = std::make_shared<decltype(launch)>(std::move(launch))] { (*shared)(); });
        }
    }

    bool started_ = false;
    std::vector<std::function<void()>> pending_;  // readers bound before start_readers()
    // The progress of the reader each channel is bound to now (the last one bound).
    std::map<std::string, SharedProgress> progress_by_channel_;

    void stop_timed_writers_quietly() noexcept {
        try {
            stop_timed_writers();
        } catch (...) {
        }
    }
};

}  // namespace kelvo
