#include <doctest/doctest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "kelvo/channels/manager.hpp"
#include "kelvo/program/kelvo.hpp"

using namespace kelvo;
using namespace std::chrono_literals;

namespace {

template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

template <class S>
struct Fixture {
    SharedCircuit<S> circuit;
    Manager<S> manager;
    explicit Fixture(std::size_t value_size, std::size_t leaves)
        : circuit(std::make_shared<Locked<ReactiveCircuit<S>>>(value_size)), manager(circuit) {
        for (std::size_t i = 0; i < leaves; ++i)
            manager.create_leaf("l" + std::to_string(i), Vector(value_size, 0.0));
        manager.start_readers();  // readers bound from here on start at once
    }
    Vector value(std::uint32_t leaf) {
        return circuit->with([&](ReactiveCircuit<S>& c) { return c.leaves[leaf].value; });
    }
    // A message as it is, without a writer's checks: what a timed writer, or a writer whose
    // channel was bound to other leaves, can put on a channel.
    void send(const std::string& channel, Vector v, double t) {
        (void)manager.get_or_create_sender(channel).send(ChannelMessage{std::move(v), t});
    }
};

}  // namespace

TEST_CASE("readers feed leaves, complements and chunks") {
    Fixture<Fuzzy> f(2, 5);
    f.manager.read_dual(0, 1, "/p");
    f.manager.read(2, "/inv", true);
    f.send("/p", {0.3, 0.4}, 1.0);
    f.send("/inv", {0.2, 1.0}, 1.0);
    CHECK(eventually([&] { return f.value(1) == Vector{0.7, 0.6}; }));
    CHECK(f.value(0) == Vector{0.3, 0.4});
    CHECK(eventually([&] { return f.value(2) == Vector{0.8, 0.0}; }));

    Fixture<LogProb> g(1, 4);
    g.manager.read_categorical({0, 1, 2}, "/cat");
    g.send("/cat", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 1.0);  // 6 entries over 3 leaves: 2 each
    // A chunk of 2 slots does not fit a one-slot LogProb leaf, so the message is dropped whole;
    // one-slot chunks arrive.
    g.send("/cat", {0.5, 0.25, 1.0}, 2.0);
    CHECK(eventually([&] { return std::abs(g.value(2)[0]) < 1e-12; }));
    CHECK(g.value(0)[0] == doctest::Approx(std::log(0.5)));
    CHECK(g.value(1)[0] == doctest::Approx(std::log(0.25)));

    Fixture<Fuzzy> h(2, 3);
    h.manager.read_categorical({0, 1, 2}, "/c3");
    // 7 entries do not split evenly over 3 leaves: dropped whole, nothing cut off silently.
    h.send("/c3", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}, 1.0);
    CHECK(eventually([&] { return h.manager.dropped_messages().at("/c3") == 1; }));
    h.send("/c3", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 2.0);
    CHECK(eventually([&] { return h.value(2) == Vector{0.5, 0.6}; }));
    CHECK(h.value(0) == Vector{0.1, 0.2});
    CHECK(h.value(1) == Vector{0.3, 0.4});
    // One entry per leaf fills every slot of it.
    h.send("/c3", {0.7, 0.8, 0.9}, 3.0);
    CHECK(eventually([&] { return h.value(2) == Vector{0.9, 0.9}; }));
    CHECK(h.value(0) == Vector{0.7, 0.7});
}

TEST_CASE("a reader applies only the newest queued message") {
    Fixture<Fuzzy> f(1, 1);
    f.manager.read(0, "/x", false);
    std::promise<void> release;
    std::promise<void> holding;
    // Hold the circuit lock while three messages are queued.
    std::thread holder([&] {
        f.circuit->with([&](ReactiveCircuit<Fuzzy>&) {
            holding.set_value();
            release.get_future().wait();
        });
    });
    holding.get_future().wait();
    f.send("/x", {0.1}, 0.0);
    f.send("/x", {0.2}, 1.0);
    f.send("/x", {0.3}, 2.0);
    std::this_thread::sleep_for(20ms);  // let the reader pick up what it can
    release.set_value();
    holder.join();
    CHECK(eventually([&] { return f.value(0) == Vector{0.3}; }));
    // Not all three messages reached the leaf: its estimator saw only the last change, or one
    // earlier message and the last (a reader that woke on the first message before the others
    // were queued applies it, or the second, before it blocks on the lock).
    auto two_changes = [](double first, double last) {
        FoCEstimator e(0.0);
        e.update(first);
        return e.update(last);
    };
    const double freq =
        f.circuit->with([](ReactiveCircuit<Fuzzy>& c) { return c.leaves[0].frequency; });
    CHECK((freq == 0.0 || freq == doctest::Approx(two_changes(0.0, 2.0)) ||
           freq == doctest::Approx(two_changes(1.0, 2.0))));
}

TEST_CASE("bad messages are dropped, counted, and the reader keeps going") {
    Fixture<LogProb> f(1, 2);
    f.circuit->with([](ReactiveCircuit<LogProb>& c) { c.add_sum_product({{0}}, "t"); });
    f.manager.read(0, "/x", false);
    f.manager.read(7, "/bad", false);  // a leaf index outside the list
    f.manager.read(1, "/quiet", false);
    auto dropped = [&](const char* channel) { return f.manager.dropped_messages().at(channel); };
    f.send("/bad", {0.5}, 1.0);
    CHECK(eventually([&] { return dropped("/bad") == 1; }));
    // Each sent once the previous one was counted, so that none replaces another unread.
    const std::pair<Vector, double> bad[] = {
        {{0.5, 0.5, 0.5}, 1.0},                             // a length the circuit cannot take
        {{}, 1.0},                                          // no value at all
        {{0.5}, std::numeric_limits<double>::quiet_NaN()},  // a timestamp the estimator cannot use
    };
    std::uint64_t expected = 0;
    for (const auto& [value, timestamp] : bad) {
        f.send("/x", value, timestamp);
        ++expected;
        CHECK(eventually([&] { return dropped("/x") == expected; }));
    }
    f.send("/x", {0.25}, 2.0);
    CHECK(eventually([&] { return f.value(0)[0] == doctest::Approx(std::log(0.25)); }));
    auto r = f.circuit->with([](ReactiveCircuit<LogProb>& c) { return c.update(); });
    CHECK(r.size() == 1);
    CHECK_FALSE(f.circuit->failed());
    CHECK(f.manager.dropped_messages() ==
          std::map<std::string, std::uint64_t>{{"/bad", 1}, {"/quiet", 0}, {"/x", 3}});
}

TEST_CASE("a reader ends once its channel has no sender left") {
    std::weak_ptr<Locked<ReactiveCircuit<Fuzzy>>> watch;
    {
        Fixture<Fuzzy> f(1, 1);
        watch = f.circuit;
        f.manager.read(0, "/x", false);
        f.circuit.reset();
    }
    // The manager and its sender are gone: the reader releases its circuit handle and ends.
    CHECK(eventually([&] { return watch.expired(); }));
}

TEST_CASE("a categorical reader over no leaves consumes and discards") {
    Fixture<Fuzzy> f(1, 1);
    f.manager.read_categorical({}, "/none");
    f.send("/none", {0.5}, 1.0);
    std::this_thread::sleep_for(10ms);
    CHECK(f.value(0) == Vector{0.0});
}

namespace {
std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        n += entry.exists();
    return n;
}

// The thread count once it has stopped changing: readers of earlier tests end by themselves
// once their channels have no sender left, and a sanitizer runtime may run threads of its own.
std::size_t settled_thread_count() {
    std::size_t last = thread_count();
    for (int i = 0; i < 250; ++i) {
        std::this_thread::sleep_for(20ms);
        const std::size_t now = thread_count();
        if (now == last) return now;
        last = now;
    }
    return last;
}
}  // namespace

TEST_CASE("compiling starts no thread; attaching starts the readers, which find what was written") {
    const std::size_t before = settled_thread_count();
    auto program = Kelvo<LogProb>::compile(
        "rain <- source(\"/rain\", Probability). wet <- P(0.5) if rain. wet -> target(\"/wet\").",
        1, false, std::nullopt, 0.0);
    CHECK(thread_count() <= before);
    CHECK_FALSE(program->manager.readers_started());
    // Written before the readers run: the channel keeps it for them.
    ChannelWriter{program->manager.get_or_create_sender("/rain")}.write(Vector{0.4}, 1.0);
    program->manager.start_readers();
    auto wet = [&] {
        for (const auto& [token, v] :
             program->circuit()->with([](ReactiveCircuit<LogProb>& c) { return c.full_update(); }))
            if (token == "/wet") return v[0];
        return -1.0;
    };
    CHECK(eventually([&] { return std::abs(wet() - 0.2) < 1e-12; }));
}

TEST_CASE("sent_so_far: each reader finishes the messages sent before the snapshot") {
    Fixture<Fuzzy> f(1, 4);
    f.manager.read_dual(0, 1, "/p");
    f.manager.read(2, "/q", false);
    CHECK(f.manager.channels_never_sent() == std::vector<std::string>{"/p", "/q"});
    for (int i = 1; i <= 50; ++i) f.send("/p", {i / 100.0}, i);
    f.send("/q", {0.2, 0.3}, 1.0);  // a length the leaf does not take: dropped, yet finished
    CHECK(f.manager.channels_never_sent().empty());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (const auto& [progress, target] : f.manager.sent_so_far())
        CHECK(progress->wait_through(target, deadline));
    CHECK(f.value(0) == Vector{0.5});  // the newest message is the one applied
    CHECK(f.manager.dropped_messages().at("/q") == 1);
}
