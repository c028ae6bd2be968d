/*
 * Tests the channel writers and the helpers they rely on: threshold normalization, fanning
 * readings and distributions out into interval slots, the error-function approximation, building
 * distributions by name, and the checks each writer runs before it sends a ChannelMessage. Each
 * writer is built on the sender half from make_channel. The receiver half is polled with try_recv
 * to see what went out, if anything. Refusals are expected as UsageError of kind Value and are
 * compared on their full message text. Many cases check that a refused write leaves the receiver
 * empty.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kelvo/channels/writers.hpp"
#include "kelvo/core/errors.hpp"

using namespace kelvo;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Converts to std::vector so that a whole result can be compared with == against a literal list.
std::vector<double> values(const Vector& v) { return v.to_std(); }

// Requires equal lengths before indexing, so want[i] is always in range; CAPTURE(i) reports the
// index that failed.
void check_close(const Vector& got, const std::vector<double>& want, double tolerance) {
    REQUIRE(got.size() == want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        CAPTURE(i);
        CHECK(std::abs(got[i] - want[i]) <= tolerance);
    }
}

// Runs f and returns the message of the UsageError it throws, after checking that its kind is
// Value. Any other exception type passes straight through. If f returns normally, FAIL ends the
// test case, and the empty return only satisfies the return type.
std::string value_error_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const UsageError& e) {
        CHECK(e.kind == UsageKind::Value);
        return e.what();
    }
    FAIL("no ValueError");
    return {};
}

}  // namespace

// In the third case, 1.0 + 6e-13 lies within 1e-12 of the kept 1.0 and is dropped. 1.0 + 1.2e-12
// is 1.2e-12 from 1.0 and is kept, even though it is only 6e-13 from the value that was dropped.
TEST_CASE("normalize_thresholds sorts and merges values closer than 1e-12") {
    struct Case {
        std::vector<double> in, out;
    };
    const Case cases[] = {
        {{}, {}},
        {{30, 10}, {10, 30}},
        {{10, 30, 10}, {10, 30}},
        // Closeness is measured from the last value kept, not from the previous one.
        {{1.0, 1.0 + 6e-13, 1.0 + 1.2e-12}, {1.0, 1.0 + 1.2e-12}},
        {{-1.0, -1.0 + 5e-13, 2.0}, {-1.0, 2.0}},
    };
    for (const auto& c : cases) {
        CAPTURE(c.in);
        CHECK(normalize_thresholds(c.in) == c.out);
        // Normalizing an already normalized list must change nothing.
        CHECK(normalize_thresholds(normalize_thresholds(c.in)) == c.out);
    }
    // NaN cannot be ordered, so it raises an InternalError rather than a UsageError.
    CHECK_THROWS_AS(normalize_thresholds({1.0, kNaN}), InternalError);
}

TEST_CASE(
    "number_fan_out puts each slot into the first interval whose threshold it does not exceed") {
    struct Case {
        std::vector<double> value, thresholds, out;
    };
    // Output is interval-major: entry i*slots + j is 1 when slot j falls in interval i. With
    // thresholds {10, 30}, the slots 5 and 10 go to interval 0, 20 and 30 to interval 1, and 35 to
    // the last one. NaN fails every comparison and so lands in the last interval.
    const Case cases[] = {
        {{5, 10, 20, 30, 35}, {10, 30}, {1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        {{3, 7}, {}, {1, 1}},
        {{kNaN, 0}, {1}, {0, 1, 1, 0}},  // the writer refuses NaN before it gets here
        {{-kInf}, {-5, 5}, {1, 0, 0}},
        {{}, {1, 2}, {}},
    };
    for (const auto& c : cases) {
        CAPTURE(c.value);
        CAPTURE(c.thresholds);
        CHECK(values(number_fan_out(c.value, c.thresholds)) == c.out);
    }
}

// The 0.01 steps sweep about 1200 points. Odd symmetry is checked for exact equality, not within
// the tolerance.
TEST_CASE("erf_as follows the error function within 1.5e-7") {
    for (double x = -6.0; x <= 6.0; x += 0.01) {
        CAPTURE(x);
        CHECK(std::abs(erf_as(x) - std::erf(x)) < 1.5e-7);
        CHECK(erf_as(-x) == -erf_as(x));
    }
    CHECK(erf_as(std::numeric_limits<double>::infinity()) == 1.0);
}

TEST_CASE("density_fan_out gives the interval probabilities") {
    struct Case {
        const char* name;
        std::vector<Vector> params;
        std::vector<double> thresholds, out;
    };
    // Uniform on [0, 10] with thresholds {2.5, 5} gives 2.5/10, (5 - 2.5)/10, and the remaining
    // 0.5. Exponential with rate 1 puts all its mass above the threshold 0.
    const Case cases[] = {
        {"uniform", {Vector{0}, Vector{10}}, {2.5, 5}, {0.25, 0.25, 0.5}},
        {"exponential", {Vector{1}}, {0}, {0, 1}},
        // A threshold at or below 0 has no mass below it; slots are interval-major.
        {"lognormal", {Vector{0, 1}, Vector{1, 2}}, {-1}, {0, 0, 1, 1}},
        {"normal", {Vector{0}, Vector{1}}, {0}, {0.5, 0.5}},
        {"normal", {Vector{0, 10}, Vector{1, 1}}, {}, {1.0}},
        // Two-parameter distributions run over the shorter of their vectors.
        {"uniform", {Vector{0, 0, 0}, Vector{4}}, {1, 2}, {0.25, 0.25, 0.5}},
        // NaN parameters give 0 in every interval.
        {"normal", {Vector{kNaN}, Vector{1}}, {-1, 1}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        CAPTURE(c.thresholds);
        check_close(density_fan_out(make_distribution(c.name, c.params), c.thresholds), c.out,
                    1e-7);
    }

    // Several slots and thresholds: every slot sums to 1 and matches the exact CDF closely.
    const auto dist = make_distribution("normal", {Vector{0, 1, -2}, Vector{1, 2, 0.5}});
    // Three normal slots against three thresholds give four intervals, so the output has 4 * 3
    // entries.
    const std::vector<double> t = {-1, 0, 1.5};
    const Vector out = density_fan_out(dist, t);
    REQUIRE(out.size() == 4 * 3);
    const double means[] = {0, 1, -2}, stds[] = {1, 2, 0.5};
    for (std::size_t j = 0; j < 3; ++j) {
        CAPTURE(j);
        double sum = 0, below = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            // f is the exact normal CDF at t[i], written with erfc. The last interval is unbounded
            // above, so its upper CDF is 1.
            const double f =
                i < 3 ? 0.5 * std::erfc(-(t[i] - means[j]) / (stds[j] * std::sqrt(2.0))) : 1.0;
            // Each interval's probability is the difference of the CDF at its two ends, taken from
            // index i * 3 + j in the interval-major layout.
            CHECK(std::abs(out[i * 3 + j] - (f - below)) < 2e-7);
            below = f;
            sum += out[i * 3 + j];
        }
        // The per-slot sum is held far tighter than each entry, because consecutive intervals
        // share their ends.
        CHECK(std::abs(sum - 1.0) < 1e-12);
    }
}

TEST_CASE("make_distribution: names ignore case, and bad names or parameters are ValueErrors") {
    CHECK(std::holds_alternative<Normal>(make_distribution("Normal", {Vector{0}, Vector{1}})));
    CHECK(
        std::holds_alternative<LogNormal>(make_distribution("LOGNORMAL", {Vector{0}, Vector{1}})));
    // Extra vectors are ignored.
    CHECK(std::holds_alternative<Exponential>(
        make_distribution("exponential", {Vector{1}, Vector{2}})));

    struct Case {
        const char* name;
        std::size_t given;
        const char* message;
    };
    const Case cases[] = {
        {"normal", 1, "Normal requires [[means], [stds]]"},
        {"LogNormal", 1, "LogNormal requires [[log_means], [log_stds]]"},
        {"exponential", 0, "Exponential requires [[rates]]"},
        {"Uniform", 1, "Uniform requires [[lows], [highs]]"},
        {"Gauss", 2,
         "Unknown distribution 'gauss'. Supported: normal, lognormal, exponential, uniform"},
    };
    for (const auto& c : cases) {
        CAPTURE(c.name);
        // Each case gets given copies of Vector{1.0}, one vector short of what the name needs.
        // "Gauss" gets two, so only its name is wrong; the message shows that name lowercased.
        const std::vector<Vector> params(c.given, Vector{1.0});
        CHECK(value_error_message([&] { make_distribution(c.name, params); }) == c.message);
    }
}

TEST_CASE("density_fan_out refuses a later threshold with fewer slots than the first") {
    // log_stds shorter than log_means: 3 slots at t <= 0, 1 slot at t > 0.
    const auto dist = make_distribution("lognormal", {Vector{0, 0, 0}, Vector{1}});
    // Thresholds at or below 0 see all three log_means slots, but the threshold 1 sees only one
    // slot. The second threshold therefore yields fewer slots than the first.
    const std::string message = value_error_message([&] { density_fan_out(dist, {-1, 1}); });
    CHECK(message.find("same length") != std::string::npos);

    // The writer sends nothing in that case.
    auto [tx, rx] = make_channel<ChannelMessage>();
    // {1, -1} normalizes to {-1, 1}, so the write reaches the same mismatch.
    const DensityIntervalWriter writer(tx, {1, -1});
    CHECK_THROWS_AS(writer.write("lognormal", {Vector{0, 0, 0}, Vector{1}}, 1.0), UsageError);
    CHECK_THROWS_AS(writer.write("gauss", {}, 1.0), UsageError);
    // Neither refused write may have sent a message.
    CHECK(rx.try_recv().empty());
}

TEST_CASE("writers send one message with the given or the current time") {
    auto [tx, rx] = make_channel<ChannelMessage>();

    // Interval writers normalize their thresholds.
    const NumberIntervalWriter number(tx, {30, 10, 10 + 1e-13});
    // 10 + 1e-13 lies within 1e-12 of 10, so it is merged away, and the remaining values are
    // sorted.
    CHECK(number.thresholds() == std::vector<double>{10, 30});
    number.write(Vector{5, 35}, 12.5);
    auto m = rx.try_recv();
    REQUIRE(m.received());
    // Thresholds {10, 30} give three intervals for two slots: 5 is in interval 0 and 35 is in the
    // last one.
    CHECK(values(m.value->value) == std::vector<double>{1, 0, 0, 0, 0, 1});
    CHECK(m.value->timestamp == 12.5);

    // Taken before the write, so the timestamp drawn without an explicit value must lie between
    // this value and a reading taken after it.
    const double before = wall_clock_seconds();
    // TypedWriter holds one backend alternative, and std::get reaches it to call write.
    const TypedWriter boolean = BooleanWriterBackend{ChannelWriter{tx}};
    std::get<BooleanWriterBackend>(boolean).write(true, std::nullopt);
    m = rx.try_recv();
    REQUIRE(m.received());
    CHECK(values(m.value->value) == std::vector<double>{1.0});
    CHECK(m.value->timestamp >= before);
    CHECK(m.value->timestamp <= wall_clock_seconds());
    CHECK(before > 1.5e9);  // seconds since 1970, not some other epoch or unit

    // The vector travels by reference: the receiver gets the writer's buffer.
    const Vector probabilities{0.1, 0.9};
    ChannelWriter{tx}.write(probabilities, 0.0);
    m = rx.try_recv();
    REQUIRE(m.received());
    CHECK(m.value->value.same_buffer(probabilities));

    // Given unsorted, {5, 2.5} is normalized to {2.5, 5}, which yields the uniform case traced
    // earlier.
    const DensityIntervalWriter density(tx, {5, 2.5});
    density.write("UNIFORM", {Vector{0}, Vector{10}}, 3.0);
    m = rx.try_recv();
    REQUIRE(m.received());
    check_close(m.value->value, {0.25, 0.25, 0.5}, 1e-15);

    // Without a receiver a write is silently dropped.
    { auto gone = std::move(rx); }
    // rx was destroyed in the block above, so these writes have no receiver and still must not
    // throw.
    CHECK_NOTHROW(number.write(Vector{1}, std::nullopt));
    CHECK_NOTHROW(std::get<BooleanWriterBackend>(boolean).write(false, 0.0));
}

TEST_CASE("writers refuse numbers and timestamps that are not finite, sending nothing") {
    auto [tx, rx] = make_channel<ChannelMessage>();
    // Both backends are made with empty accepted slots, so only the finiteness checks can refuse
    // here.
    const ProbabilityWriterBackend p{ChannelWriter{tx}, {}};
    const CategoricalWriterBackend c{ChannelWriter{tx}, 2, 1, {}};
    const NumberIntervalWriter n(tx, {10.0});
    const DensityIntervalWriter d(tx, {0.0});
    const BooleanWriterBackend b{ChannelWriter{tx}};

    struct Bad {
        double x;
        const char* name;
    };
    const Bad bad_numbers[] = {{kNaN, "NaN"}, {kInf, "inf"}, {-kInf, "-inf"}};
    for (const auto& [x, name] : bad_numbers) {
        CAPTURE(name);
        // Each message names the offending entry by its index: value[1], probabilities[0], or
        // params[1][0], which is the first entry of the second parameter vector.
        const std::string is = std::string(" is ") + name + "; ";
        CHECK(value_error_message([&] { p.write(Vector{0.5, x}, 0.0); }) ==
              "argument 'value': value[1]" + is + "a probability must be a finite number");
        CHECK(value_error_message([&] { c.write(Vector{x, 0.5}, 0.0); }) ==
              "argument 'probabilities': probabilities[0]" + is +
                  "a probability must be a finite number");
        CHECK(value_error_message([&] { n.write(Vector{20.0, x}, 0.0); }) ==
              "argument 'value': value[1]" + is + "a reading must be a finite number");
        CHECK(value_error_message([&] { d.write("normal", {Vector{0.0}, Vector{x}}, 0.0); }) ==
              "argument 'params': params[1][0]" + is +
                  "a distribution parameter must be a finite number");

        // A timestamp is checked by every writer, the boolean one too.
        const std::string stamp =
            std::string("argument 'timestamp': must be a finite number of seconds, not ") + name;
        CHECK(value_error_message([&] { p.write(Vector{0.5}, x); }) == stamp);
        CHECK(value_error_message([&] { c.write(Vector{0.5, 0.5}, x); }) == stamp);
        CHECK(value_error_message([&] { n.write(Vector{20.0}, x); }) == stamp);
        CHECK(value_error_message([&] { d.write("uniform", {Vector{0}, Vector{1}}, x); }) ==
              stamp);
        CHECK(value_error_message([&] { b.write(true, x); }) == stamp);
    }
    CHECK(rx.try_recv().empty());
}

TEST_CASE("a categorical writer takes only a distribution over the categories of each slot") {
    auto [tx, rx] = make_channel<ChannelMessage>();
    // Three categories of two slots: entries (0, 2, 4) are slot 0, (1, 3, 5) slot 1.
    CategoricalWriterBackend c{ChannelWriter{tx}, 3, 2, AcceptedSlots{2}};
    struct Case {
        std::vector<double> probabilities;
        // An empty message marks a case whose write must be taken.
        const char* message;  // empty: taken
    };
    const Case cases[] = {
        {{0.2, 0.5, 0.3, 0.5, 0.5, 0.0}, ""},
        {{1, 0, 0, 1, 0, 0}, ""},
        // One entry per category stands for both slots.
        {{0.2, 0.3, 0.5}, ""},
        {{1.0 / 3, 1.0 / 3, 1.0 / 3}, ""},
        // Within the tolerance on either side.
        {{0.2 + 9e-7, 0.5, 0.3, 0.5, 0.5, -0.0}, ""},
        {{0.2 - 9e-7, 0.5, 0.3, 0.5 - 9e-7, 0.5, 0.0}, ""},
        {{1, 1, 1}, "argument 'probabilities': the categories sum to 3; they must sum to 1 "
                    "(within 1e-6)"},
        {{0.2 + 2e-6, 0.3, 0.5},
         "argument 'probabilities': the categories sum to 1.000002; they must sum to 1 (within "
         "1e-6)"},
        {{0.2, 0.5, 0.3, 0.5, 0.5, 0.5},
         "argument 'probabilities': in slot 1 the categories (probabilities[1], [3], [5]) sum to "
         "1.5; the categories of each slot must sum to 1 (within 1e-6)"},
        {{0, 0, 0, 0, 0, 0},
         "argument 'probabilities': in slot 0 the categories (probabilities[0], [2], [4]) sum to "
         "0; the categories of each slot must sum to 1 (within 1e-6)"},
        // A negative entry is refused even where the slot sums to 1.
        {{1.5, 0.5, -0.5, 0.5, 0.0, 0.0},
         "argument 'probabilities': probabilities[2] is -0.5; a probability cannot be negative"},
        {{-1e-9, 0.5, 1.0}, "argument 'probabilities': probabilities[0] is -1e-9; a probability "
                            "cannot be negative"},
    };
    // Counts the accepted writes, each of which must have produced exactly one message.
    std::size_t taken = 0;
    for (const auto& [probabilities, message] : cases) {
        CAPTURE(probabilities);
        // Slot 0 in the negative case sums 1.5 - 0.5 + 0.0 = 1, yet it is refused for its negative
        // entry.
        if (*message == '\0') {
            c.write(Vector(probabilities), 0.0);
            ++taken;
        } else {
            CHECK(value_error_message([&] { c.write(Vector(probabilities), 0.0); }) == message);
        }
    }
    for (std::size_t i = 0; i < taken; ++i) CHECK(rx.try_recv().received());
    CHECK(rx.try_recv().empty());

    // Many categories: the message names the first entries of the slot and the last.
    const CategoricalWriterBackend six{ChannelWriter{tx}, 6, 2, AcceptedSlots{2}};
    // Twelve entries of 0.5 over six categories give slot 0 a sum of 6 * 0.5 = 3. Its indices are
    // 0, 2, …, 10, and the message shortens that list.
    CHECK(value_error_message([&] { six.write(Vector(12, 0.5), 0.0); }) ==
          "argument 'probabilities': in slot 0 the categories (probabilities[0], [2], [4], ..., "
          "[10]) sum to 3; the categories of each slot must sum to 1 (within 1e-6)");
}

TEST_CASE("writers refuse lengths the leaves do not take, sending nothing") {
    auto [tx, rx] = make_channel<ChannelMessage>();
    TypedWriter probability = ProbabilityWriterBackend{ChannelWriter{tx}};
    TypedWriter categorical = CategoricalWriterBackend{ChannelWriter{tx}, 2, 4, {}};
    TypedWriter number = NumberIntervalWriter::create(tx, {10.0});
    TypedWriter density = DensityIntervalWriter::create(tx, {0.0});
    auto& p = std::get<ProbabilityWriterBackend>(probability);
    auto& c = std::get<CategoricalWriterBackend>(categorical);
    auto& n = std::get<NumberIntervalWriter>(number);
    auto& d = std::get<DensityIntervalWriter>(density);

    // Made without a program: every length passes (a categorical one that does not split over
    // the categories has no slots to sum; the reader drops it).
    CHECK_NOTHROW(p.write(Vector{0.1, 0.2, 0.3}, 0.0));
    // One entry cannot split over two categories, yet it passes because no accepted slots are set
    // yet.
    CHECK_NOTHROW(c.write(Vector{0.5}, 0.0));
    // Drains the messages sent so far so that the later emptiness check sees only refusals.
    while (rx.try_recv().received()) {
    }

    // AcceptedSlots{4} admits one slot or four. For the categorical writer this means 2 or 8
    // entries with its 2 categories, so 6 is refused even though it splits evenly.
    for (TypedWriter* w : {&probability, &categorical, &number, &density})
        set_accepted_slots(*w, AcceptedSlots{4});
    CHECK(value_error_message([&] { p.write(Vector(5, 0.5), 0.0); }) ==
          "argument 'value': 5 entries given; this program takes 1 or 4");
    CHECK(value_error_message([&] { p.write(Vector(), 0.0); }) ==
          "argument 'value': 0 entries given; this program takes 1 or 4");
    CHECK(value_error_message([&] { c.write(Vector(7, 0.5), 0.0); }) ==
          "argument 'probabilities': 7 entries given; with 2 categories this program takes 2 or 8");
    CHECK(value_error_message([&] { c.write(Vector(6, 0.5), 0.0); }) ==
          "argument 'probabilities': 6 entries given; with 2 categories this program takes 2 or 8");
    CHECK(value_error_message([&] { n.write(Vector(3, 1.0), 0.0); }) ==
          "argument 'value': 3 entries given; this program takes 1 or 4");
    // For the density writer, the slot count comes from the parameter vectors rather than from an
    // entry count.
    CHECK(value_error_message([&] {
              d.write("uniform", {Vector(2, 0.0), Vector(2, 1.0)}, 0.0);
          }) == "argument 'params': the parameters give 2 slots; this program takes 1 or 4");
    CHECK(rx.try_recv().empty());

    // One entry or one per slot passes.
    p.write(Vector{0.5}, 0.0);
    p.write(Vector(4, 0.5), 0.0);
    c.write(Vector(2, 0.5), 0.0);
    c.write(Vector(8, 0.5), 0.0);
    n.write(Vector{20.0}, 0.0);
    d.write("normal", {Vector(4, 0.0), Vector(4, 1.0)}, 0.0);
    // The interval writers each have one threshold and so two intervals. The number write of one
    // slot sends 2 entries, and the density write of four slots sends 8.
    for (std::size_t expected : {1, 4, 2, 8, 2, 8}) {
        auto m = rx.try_recv();
        REQUIRE(m.received());
        CHECK(m.value->value.size() == expected);
    }
    // With a single accepted slot, the one-entry and per-slot lengths coincide, so only one number
    // is named.
    CHECK(AcceptedSlots{1}.describe(3) == "3");
}
