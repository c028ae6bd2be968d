/*
 * Implements the sending side: each writer backend checks what it is given, turns number readings
 * into one-hot interval indicators or a distribution into interval probabilities, and passes the
 * result to send_message as one timestamped ChannelMessage. In every write the checks come before
 * send_message, and send_message checks a given timestamp before sending. Interval writers
 * normalize their thresholds once, in the IntervalWriterBase constructor. number_fan_out and
 * density_fan_out both lay out their output interval-major, with the slot as the inner index. A
 * missing timestamp is filled from the system clock through unix_time_seconds.
 */
#include "kelvo/channels/writers.hpp"
#include "kelvo/core/validate.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "kelvo/core/errors.hpp"

namespace kelvo {

namespace {

// Used to scale the standardized value for erf, since the normal CDF is 0.5 * (1 + erf(z / sqrt
// 2)).
constexpr double kSqrt2 = 1.4142135623730951;
// Thresholds closer than this to the last kept one are treated as the same cut.
constexpr double kThresholdTolerance = 1e-12;

// The timestamp is checked before the send, so a non-finite one is refused without touching the
// channel.
void send_message(const MessageSender& sender, Vector value, std::optional<double> timestamp) {
    const double stamp =
        timestamp ? check_finite_timestamp(*timestamp, "timestamp") : wall_clock_seconds();
    // Nobody listening is not an error for a writer: the message is simply dropped.
    (void)sender.send(ChannelMessage{std::move(value), stamp});
}

// Only the bytes 'A' to 'Z' change; every other byte, including those of multibyte UTF-8
// characters, is kept as it is.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// With std 0 the quotient is an infinity, so erf_as gives exactly 0 or 1, except at t == mean,
// where 0 / 0 gives NaN.
double normal_cdf(double t, double mean, double std) {
    return 0.5 * (1.0 + erf_as((t - mean) / (std * kSqrt2)));
}

// The entries that hold slot `slot` of a category-major vector, for a message:
// "probabilities[1], [5], [9]", or with many categories "probabilities[1], [5], [9], ..., [41]".
std::string slot_entries(const char* argument, std::size_t slot, std::size_t slots,
                         std::size_t n_categories) {
    constexpr std::size_t kShown = 3;
    auto entry = [&](std::size_t c) { return "[" + std::to_string(c * slots + slot) + "]"; };
    std::string text = argument + entry(0);
    // Up to four categories are all listed, since eliding a single entry would save nothing.
    // Example: slot 1 of 4 slots with 11 categories lists [1], [5], [9], ..., [41].
    const std::size_t shown = n_categories <= kShown + 1 ? n_categories : kShown;
    for (std::size_t c = 1; c < shown; ++c) text += ", " + entry(c);
    if (shown < n_categories) text += ", ..., " + entry(n_categories - 1);
    return text;
}

// A number for a message, with as many digits as it takes to tell it from a close one, and
// an exponent without leading zeros ("1e-6", not "1e-06").
std::string format_number(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", x);
    std::string text = buffer;
    const std::size_t e = text.find('e');
    // %g prints at least two exponent digits, so at most one leading zero is removed: "1e-06"
    // becomes "1e-6", and "-1e-06" becomes "-1e-6".
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') text.erase(e + 2, 1);
    return text;
}

}  // namespace

std::optional<double> unix_time_seconds() {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    // Past the check the count is non-negative, so truncating to whole seconds leaves a remainder
    // in [0, 1 s).
    if (since_epoch < system_clock::duration::zero()) return std::nullopt;
    const auto whole = duration_cast<seconds>(since_epoch);
    const auto nanos = duration_cast<nanoseconds>(since_epoch - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

double wall_clock_seconds() {
    if (auto now = unix_time_seconds()) return *now;
    fail("Acquiring UNIX timestamp failed!");
}

void ChannelWriter::write(Vector value, std::optional<double> timestamp) const {
    send_message(sender, std::move(value), timestamp);
}

std::string AcceptedSlots::describe(std::size_t per) const {
    // Zero slots also print only `per`; require never reaches describe then, because accepts is
    // true for every length. Example: slots 4 and per 3 give "3 or 12".
    if (slots <= 1) return std::to_string(per);
    return std::to_string(per) + " or " + std::to_string(per * slots);
}

void AcceptedSlots::require(std::size_t n, const char* argument) const {
    if (!accepts(n))
        argument_error(argument,
                       std::to_string(n) + " entries given; this program takes " + describe());
}

void check_category_sums(const Vector& probabilities, std::size_t n_categories,
                         const char* argument) {
    // Every entry is scanned for negatives before the length is split, so the message names the
    // first negative index.
    for (std::size_t i = 0; i < probabilities.size(); ++i)
        if (probabilities[i] < 0.0)
            argument_error(argument, std::string(argument) + "[" + std::to_string(i) + "] is " +
                                         format_number(probabilities[i]) +
                                         "; a probability cannot be negative");
    const std::size_t n = probabilities.size();
    // Zero categories would divide by zero. A length that is not a multiple is left to the
    // caller's length check.
    if (n_categories == 0 || n % n_categories != 0) return;
    const std::size_t slots = n / n_categories;
    for (std::size_t j = 0; j < slots; ++j) {
        double sum = 0.0;
        // Slot j of category c sits at c * slots + j. With 3 categories and 2 slots, slot 1 sums
        // entries 1, 3 and 5.
        for (std::size_t c = 0; c < n_categories; ++c) sum += probabilities[c * slots + j];
        if (std::abs(sum - 1.0) <= kCategorySumTolerance) continue;
        const std::string rule =
            "must sum to 1 (within " + format_number(kCategorySumTolerance) + ")";
        // A single slot gets a shorter message with no slot index.
        if (slots == 1)
            argument_error(argument, "the categories sum to " + format_number(sum) + "; they " +
                                         rule);
        argument_error(argument, "in slot " + std::to_string(j) + " the categories (" +
                                     slot_entries(argument, j, slots, n_categories) + ") sum to " +
                                     format_number(sum) + "; the categories of each slot " + rule);
    }
}

void ProbabilityWriterBackend::write(Vector value, std::optional<double> timestamp) const {
    // Finiteness is checked before length, so a NaN is reported as such even in a vector of the
    // wrong length.
    check_finite_entries(value, "value", "value", "a probability");
    accepted.require(value.size(), "value");
    writer.write(std::move(value), timestamp);
}

void CategoricalWriterBackend::write(Vector probabilities, std::optional<double> timestamp) const {
    check_finite_entries(probabilities, "probabilities", "probabilities", "a probability");
    const std::size_t n = probabilities.size();
    // Zero slots skips this check. Example: with 3 categories and 4 slots, lengths 3 (one shared
    // slot) and 12 pass, while 6 (two slots) is refused with "this program takes 3 or 12".
    if (accepted.slots != 0 &&
        (n_categories == 0 || n % n_categories != 0 || !accepted.accepts(n / n_categories)))
        argument_error("probabilities",
                       std::to_string(n) + " entries given; with " + std::to_string(n_categories) +
                           " categories this program takes " + accepted.describe(n_categories));
    check_category_sums(probabilities, n_categories, "probabilities");
    writer.write(std::move(probabilities), timestamp);
}

void set_accepted_slots(TypedWriter& writer, AcceptedSlots accepted) {
    std::visit(
        [&](auto& backend) {
            // BooleanWriterBackend has no `accepted` member, so the branch is compiled away for
            // it.
            if constexpr (!std::is_same_v<std::decay_t<decltype(backend)>, BooleanWriterBackend>)
                backend.accepted =
                    accepted;  // a Boolean value has one entry, which every leaf takes
        },
        writer);
}

std::vector<double> normalize_thresholds(std::vector<double> thresholds) {
    for (double t : thresholds) {
        // NaN must be refused before sorting, because it breaks the strict weak ordering std::sort
        // requires.
        if (std::isnan(t)) fail("threshold is NaN and cannot be ordered");
    }
    std::sort(thresholds.begin(), thresholds.end());
    std::vector<double> kept;
    kept.reserve(thresholds.size());
    for (double t : thresholds) {
        // Each value is compared with the last value kept, not with its sorted neighbour. Example:
        // 0, 0.6e-12 and 1.2e-12 keep 0 and 1.2e-12.
        if (kept.empty() || std::abs(t - kept.back()) >= kThresholdTolerance) kept.push_back(t);
    }
    return kept;
}

Vector number_fan_out(const Vector& value, const std::vector<double>& thresholds) {
    const std::size_t slots = value.size();
    const std::size_t n = thresholds.size();
    // Example: thresholds {0, 10} and value {5, -1, 20} set entries 3, 1 and 8, giving [0,1,0,
    // 1,0,0, 0,0,1].
    Vector out((n + 1) * slots, 0.0);
    double* dst = out.mut();
    for (std::size_t j = 0; j < slots; ++j) {
        const double v = value[j];
        // A NaN compares false with every threshold and so lands in the last interval.
        std::size_t interval = n;
        for (std::size_t k = 0; k < n; ++k) {
            // Thresholds are ascending, so the first match is the interval. A value equal to t_k
            // goes into interval k, the one below the cut.
            if (v <= thresholds[k]) {
                interval = k;
                break;
            }
        }
        dst[interval * slots + j] = 1.0;
    }
    return out;
}

VectorDistribution make_distribution(std::string name, const std::vector<Vector>& params) {
    // The lowered name is what the unknown-name message shows.
    name = ascii_lower(std::move(name));
    if (name == "normal") {
        if (params.size() < 2) value_error("Normal requires [[means], [stds]]");
        return Normal{params[0], params[1]};
    }
    if (name == "lognormal") {
        if (params.size() < 2) value_error("LogNormal requires [[log_means], [log_stds]]");
        return LogNormal{params[0], params[1]};
    }
    if (name == "exponential") {
        if (params.empty()) value_error("Exponential requires [[rates]]");
        return Exponential{params[0]};
    }
    if (name == "uniform") {
        if (params.size() < 2) value_error("Uniform requires [[lows], [highs]]");
        return Uniform{params[0], params[1]};
    }
    value_error("Unknown distribution '" + name +
                "'. Supported: normal, lognormal, exponential, uniform");
}

double erf_as(double x) {
    constexpr double p = 0.3275911;
    constexpr double a1 = 0.254829592;
    constexpr double a2 = -0.284496736;
    constexpr double a3 = 1.421413741;
    constexpr double a4 = -1.453152027;
    constexpr double a5 = 1.061405429;
    const double y = std::abs(x);
    const double u = 1.0 / (1.0 + p * y);
    // Computed for |x|; the sign is restored afterwards because erf is odd.
    const double e = 1.0 - u * (a1 + u * (a2 + u * (a3 + u * (a4 + u * a5)))) * std::exp(-y * y);
    return x >= 0.0 ? e : -e;
}

Vector cumulative(const VectorDistribution& distribution, double t) {
    return std::visit(
        [t](const auto& d) -> Vector {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, Normal>) {
                const std::size_t slots = std::min(d.means.size(), d.stds.size());
                std::vector<double> f(slots);
                for (std::size_t j = 0; j < slots; ++j) f[j] = normal_cdf(t, d.means[j], d.stds[j]);
                return f;
            } else if constexpr (std::is_same_v<D, LogNormal>) {
                // Returns early so that log is never taken of zero or a negative number.
                if (t <= 0.0) return Vector(d.log_means.size(), 0.0);
                const double log_t = std::log(t);
                const std::size_t slots = std::min(d.log_means.size(), d.log_stds.size());
                std::vector<double> f(slots);
                for (std::size_t j = 0; j < slots; ++j)
                    f[j] = normal_cdf(log_t, d.log_means[j], d.log_stds[j]);
                return f;
            } else if constexpr (std::is_same_v<D, Exponential>) {
                if (t <= 0.0) return Vector(d.rates.size(), 0.0);
                std::vector<double> f(d.rates.size());
                for (std::size_t j = 0; j < f.size(); ++j) f[j] = 1.0 - std::exp(-d.rates[j] * t);
                return f;
            } else {
                static_assert(std::is_same_v<D, Uniform>);
                const std::size_t slots = std::min(d.lows.size(), d.highs.size());
                std::vector<double> f(slots);
                for (std::size_t j = 0; j < slots; ++j) {
                    const double lo = d.lows[j];
                    const double hi = d.highs[j];
                    // Testing lo >= t first means a zero-width range (lo == hi) gives 0 or 1 and
                    // never divides by zero.
                    f[j] = lo >= t ? 0.0 : t >= hi ? 1.0 : (t - lo) / (hi - lo);
                }
                return f;
            }
        },
        distribution);
}

Vector density_fan_out(const VectorDistribution& distribution,
                       const std::vector<double>& thresholds) {
    const std::size_t n = thresholds.size();
    // No thresholds means one interval of certain probability, one entry whatever the slot count.
    if (n == 0) return Vector{1.0};

    // std::max(x, 0.0) returns x unless x < 0; NaN must become 0, so compare the other way.
    auto clamp = [](double x) { return x > 0.0 ? x : 0.0; };

    // Each interval is the difference of successive CDF values. Example: Uniform lows {0}, highs
    // {10} with thresholds {2, 5} gives F = 0.2 and 0.5, so [0.2, 0.3, 0.5].
    Vector previous = cumulative(distribution, thresholds[0]);
    const std::size_t slots = previous.size();
    Vector out((n + 1) * slots, 0.0);
    double* dst = out.mut();
    for (std::size_t j = 0; j < slots; ++j) dst[j] = clamp(previous[j]);
    for (std::size_t k = 1; k < n; ++k) {
        Vector current = cumulative(distribution, thresholds[k]);
        // More slots than S are ignored; fewer would leave reads past the end of `current`.
        if (current.size() < slots) {
            value_error("Distribution parameters give " + std::to_string(current.size()) +
                        " slots at threshold " + std::to_string(thresholds[k]) + " but " +
                        std::to_string(slots) +
                        " at the first threshold; give every parameter vector the same length");
        }
        for (std::size_t j = 0; j < slots; ++j)
            dst[k * slots + j] = clamp(current[j] - previous[j]);
        previous = std::move(current);
    }
    // The top interval holds everything above the last threshold.
    for (std::size_t j = 0; j < slots; ++j) dst[n * slots + j] = clamp(1.0 - previous[j]);
    return out;
}

IntervalWriterBase::IntervalWriterBase(MessageSender sender, std::vector<double> thresholds)
    : sender_(std::move(sender)), thresholds_(normalize_thresholds(std::move(thresholds))) {}

void NumberIntervalWriter::write(const Vector& value, std::optional<double> timestamp) const {
    // NaN is refused here because number_fan_out would put it in the last interval.
    check_finite_entries(value, "value", "value", "a reading");
    accepted.require(value.size(), "value");
    send_message(sender_, number_fan_out(value, thresholds_), timestamp);
}

void DensityIntervalWriter::write(const std::string& distribution,
                                  const std::vector<Vector>& params,
                                  std::optional<double> timestamp) const {
    // Building the distribution first reports a bad name or too few vectors before any finiteness
    // problem. The loop then checks every vector in params, including extras the distribution
    // ignores.
    const VectorDistribution dist = make_distribution(distribution, params);
    for (std::size_t k = 0; k < params.size(); ++k)
        check_finite_entries(params[k], "params", "params[" + std::to_string(k) + "]",
                             "a distribution parameter");
    Vector intervals = density_fan_out(dist, thresholds_);
    // Without thresholds the message is the single certain interval, whatever the slots.
    const std::size_t slots = thresholds_.empty() ? 1 : intervals.size() / (thresholds_.size() + 1);
    if (!accepted.accepts(slots))
        argument_error("params", "the parameters give " + std::to_string(slots) +
                                     " slots; this program takes " + accepted.describe());
    send_message(sender_, std::move(intervals), timestamp);
}

}  // namespace kelvo
