#pragma once
// Value writers: the sending side of the signal channels. Every writer turns what it is given
// into one ChannelMessage (a value vector and a timestamp) and sends it without blocking;
// the reader on the other end decides which leaves the vector reaches.
//
// Interval writers (number and density) fan one value out over the n + 1 intervals cut by
// their n thresholds. Interval i holds everything above t_{i-1} and up to t_i. Their messages
// are interval-major: with S slots, entry i * S + j is interval i of slot j.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvo/channels/channel.hpp"
#include "kelvo/channels/message.hpp"
#include "kelvo/core/vector.hpp"

namespace kelvo {

using MessageSender = Sender<ChannelMessage>;

// Wall-clock seconds since the UNIX epoch (whole seconds plus nanoseconds / 1e9), or nullopt
// when the clock reads a time before the epoch.
std::optional<double> unix_time_seconds();

// As above; a clock before the epoch fails with "Acquiring UNIX timestamp failed!".
double wall_clock_seconds();

// Sends `value` with `timestamp`, or with the wall-clock time when none is given. A timestamp
// that is not finite is an ArgumentError("timestamp") and sends nothing: the channel keeps
// only the newest message, so a message the reader would drop could replace a good one still
// waiting. A channel without receiver drops the message silently.
struct ChannelWriter {
    MessageSender sender;

    void write(Vector value, std::optional<double> timestamp) const;
};

// The value lengths the leaves behind a writer take: one entry per slot (`slots`), or a
// single entry that every slot shares. Zero slots (a writer made without a program) accepts
// every length: the reader then drops what its leaves cannot take.
struct AcceptedSlots {
    std::size_t slots = 0;

    bool accepts(std::size_t n) const { return slots == 0 || n == 1 || n == slots; }
    // The accepted lengths times `per`, for messages: "3" or "3 or 12".
    std::string describe(std::size_t per = 1) const;
    // A ValueError "argument '<argument>': <n> entries given; this program takes ..." unless
    // `n` is accepted.
    void require(std::size_t n, const char* argument) const;
};

// How far the categories of one slot may sum from 1 and still be taken as a distribution.
inline constexpr double kCategorySumTolerance = 1e-6;

// A ValueError unless `probabilities`, cut into `n_categories` equal parts (category-major),
// gives every slot a distribution: no entry below 0, and the categories of each slot summing
// to 1 within kCategorySumTolerance. A length that does not split over the categories is left
// to the length check.
void check_category_sums(const Vector& probabilities, std::size_t n_categories,
                         const char* argument);

// Sorts ascending and drops every value closer than 1e-12 to the last value kept (the first
// of such a run survives). A NaN threshold cannot be ordered: InternalError.
std::vector<double> normalize_thresholds(std::vector<double> thresholds);

// One-hot interval indicators, (n + 1) * S entries: slot j goes to the first interval k with
// value[j] <= t_k, or to the last interval when there is none (NaN would land there too,
// which is why the number writer refuses it).
Vector number_fan_out(const Vector& value, const std::vector<double>& thresholds);

// Distributions with one parameter entry per slot.
struct Normal {
    Vector means;
    Vector stds;
};
struct LogNormal {  // parameters of the natural logarithm of the variable
    Vector log_means;
    Vector log_stds;
};
struct Exponential {
    Vector rates;
};
struct Uniform {
    Vector lows;
    Vector highs;
};
using VectorDistribution = std::variant<Normal, LogNormal, Exponential, Uniform>;

// Builds the distribution called `name` (ASCII case-insensitive) from the parameter vectors
// in order; extra vectors are ignored. Unknown names and missing parameters are ValueErrors.
VectorDistribution make_distribution(std::string name, const std::vector<Vector>& params);

// Abramowitz-Stegun 7.1.26 approximation of the error function (absolute error < 1.5e-7).
double erf_as(double x);

// Cumulative distribution at `threshold`, slot by slot. Two-parameter distributions cover the
// shorter of their two vectors. For LogNormal and Exponential a threshold <= 0 gives zeros,
// as many as the first parameter vector has entries.
Vector cumulative(const VectorDistribution& distribution, double threshold);

// Interval probabilities, (n + 1) * S entries, S being the slot count at the first threshold
// (1 without thresholds, and then the single entry 1.0). Each entry is max(difference, 0),
// so NaN parameters give 0.0. A later threshold with fewer than S slots (LogNormal with
// log_stds shorter than log_means, thresholds on both sides of 0) is a ValueError.
Vector density_fan_out(const VectorDistribution& distribution,
                       const std::vector<double>& thresholds);

// The part both interval writers share: a sender and the normalized thresholds that cut the
// number line into the source's intervals.
class IntervalWriterBase {
public:
    IntervalWriterBase(MessageSender sender, std::vector<double> thresholds);

    const MessageSender& sender() const { return sender_; }
    const std::vector<double>& thresholds() const { return thresholds_; }

    AcceptedSlots accepted;

protected:
    MessageSender sender_;
    std::vector<double> thresholds_;  // strictly ascending, no two closer than 1e-12
};

// Sends one-hot interval indicators of a value vector; refuses NaN and infinite readings and
// lengths the leaves do not take.
class NumberIntervalWriter : public IntervalWriterBase {
public:
    using IntervalWriterBase::IntervalWriterBase;
    static NumberIntervalWriter create(MessageSender sender, std::vector<double> thresholds) {
        return {std::move(sender), std::move(thresholds)};
    }

    void write(const Vector& value, std::optional<double> timestamp) const;
};

// Sends the interval probabilities of a distribution over its (normalized) thresholds.
class DensityIntervalWriter : public IntervalWriterBase {
public:
    using IntervalWriterBase::IntervalWriterBase;
    static DensityIntervalWriter create(MessageSender sender, std::vector<double> thresholds) {
        return {std::move(sender), std::move(thresholds)};
    }

    // Builds the distribution first: a bad name or parameter list, a parameter that is not a
    // finite number, or parameters whose slot count the leaves do not take, sends nothing.
    void write(const std::string& distribution, const std::vector<Vector>& params,
               std::optional<double> timestamp) const;
};

// Passes probability vectors through unchanged (the leaves clamp them into [0, 1]); refuses
// NaN and infinite entries and lengths the leaves do not take.
struct ProbabilityWriterBackend {
    ChannelWriter writer;
    AcceptedSlots accepted;

    void write(Vector value, std::optional<double> timestamp) const;
};

// Sends a one-slot vector: [1.0] for true, [0.0] for false.
struct BooleanWriterBackend {
    ChannelWriter writer;

    void write(bool value, std::optional<double> timestamp) const {
        writer.write(Vector{value ? 1.0 : 0.0}, timestamp);
    }
};

// Passes a flat category-major vector through unchanged (`value_size` entries per category);
// refuses NaN and infinite entries, lengths other than n_categories times an accepted slot
// count, and slots whose categories are no distribution (check_category_sums).
struct CategoricalWriterBackend {
    ChannelWriter writer;
    std::uint64_t n_categories;
    std::uint64_t value_size;
    AcceptedSlots accepted;

    void write(Vector probabilities, std::optional<double> timestamp) const;
};

// The writer backend of one source, by tag: 0 Probability, 1 Density, 2 Number, 3 Boolean,
// 4 Categorical.
using TypedWriter =
    std::variant<ProbabilityWriterBackend, DensityIntervalWriter, NumberIntervalWriter,
                 BooleanWriterBackend, CategoricalWriterBackend>;

// Makes the writer refuse, at `write`, values whose length its program's leaves never take.
void set_accepted_slots(TypedWriter& writer, AcceptedSlots accepted);

}  // namespace kelvo
