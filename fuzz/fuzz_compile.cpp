// Fuzz target: small generated programs compiled with Kelvo<S>::compile, then a sequence of
// leaf updates (through the readers' locked path, bad values and timestamps included), writer
// fan-outs, incremental and full updates, lifting, dropping and adaptation.
//
// The input bytes choose everything: the semiring, value_size, update_threshold, the
// statements of the program (from a small vocabulary, so grounding stays finite) and the
// operations. What must hold for every input:
//   - no crash, no sanitizer report, no hang, no leak;
//   - nothing a user can send or call marks the circuit lock failed;
//   - when every leaf holds a sensible value at the end, the values maintained by incremental
//     updates equal those of a fresh full update.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/channels/readers.hpp"
#include "kelvo/channels/writers.hpp"
#include "kelvo/circuit/adapt.hpp"
#include "kelvo/circuit/restructure.hpp"
#include "kelvo/language/asp.hpp"
#include "kelvo/program/kelvo.hpp"

namespace {

using namespace kelvo;

// Extreme and non-finite constants used as hostile leaf values, timestamps and bin sizes.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads the fuzz input as a forward-only byte cursor; every choice in the target consumes bytes
// from it in order.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    // Past the end it keeps returning 0, so below() returns 0 and pick() returns the first item,
    // and the loops that test empty() stop.
    std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Maps one byte into [0, n); for example, below(6) on byte 13 gives 1, and n == 0 returns 0
    // instead of dividing by zero.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
    template <class T, std::size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Atom and topic vocabularies for source declarations; kLiterals refers back to these atoms, so
// generated rules can use the sources declared alongside them.
const char* const kAtoms[] = {"a", "b", "c", "t", "d", "temp(r1)", "temp(r2)", "s(k1)"};
const char* const kTopics[] = {"/a", "/b", "/c", "/t", "/d", "/x/y", "/w"};
const char* const kTypes[] = {"Probability", "Boolean", "Number", "Density"};
const char* const kCategories[] = {"x", "y", "z", "a"};
const char* const kHeads[] = {"h0", "h1", "h2", "alarm(X)", "alarm(k1)", "q(X)", "near(k1)"};
const char* const kLiterals[] = {"a",       "b",        "c",     "x",         "y",
                                 "h0",      "h1",       "h2",    "not h0",    "not a",
                                 "t > 10",  "t < 20.5", "d > 0", "d < -1.5",  "temp(X) > 25",
                                 "near(X)", "s(X)",     "q(X)",  "alarm(k1)", "temp(r1) < 3"};
const char* const kTargetAtoms[] = {"h0", "h1", "h2", "a", "x", "alarm(k1)", "alarm(k2)", "q(k1)"};
const char* const kFacts[] = {"near(k1).", "near(k2).", "near(r1).", "h2."};

// Builds the program text statement by statement, choosing each statement's kind from one byte;
// kinds 2 and 3 both produce rules, so rules are twice as likely as the other kinds.
std::string generate_program(Bytes& in) {
    std::string text;
    // The program has 0 to 13 statements, and generation stops early once the input runs out.
    const std::size_t statements = in.below(14);
    for (std::size_t s = 0; s < statements && !in.empty(); ++s) {
        switch (in.below(6)) {
            case 0:
                text += std::string(in.pick(kAtoms)) + " <- source(\"" + in.pick(kTopics) + "\", " +
                        in.pick(kTypes) + ").\n";
                break;
            case 1: {
                text += "{";
                const std::size_t n = 1 + in.below(3);
                for (std::size_t i = 0; i < n; ++i)
                    text += std::string(i ? ", " : "") + in.pick(kCategories);
                text += std::string("} <- source(\"") + in.pick(kTopics) + "\", Categorical).\n";
                break;
            }
            case 2:
            case 3: {
                text += in.pick(kHeads);
                // Two out of three rules get a probability annotation.
                if (in.below(3) != 0) {
                    // p is 0..100 and is written as two digits; for example, p = 7 gives
                    // "P(0.07)", p = 42 gives "P(0.42)" and p = 100 gives "P(1.0)".
                    const unsigned p = in.next() % 101;
                    text += p == 100 ? " <- P(1.0)"
                                     : " <- P(0." + std::to_string(p / 10) +
                                           std::to_string(p % 10) + ")";
                }
                const std::size_t n = in.below(4);
                for (std::size_t i = 0; i < n; ++i)
                    text += std::string(i ? " and " : " if ") + in.pick(kLiterals);
                text += ".\n";
                break;
            }
            case 4:
                // Only four output channels exist, /o0 to /o3, so the same target channel can be
                // picked twice.
                text += std::string(in.pick(kTargetAtoms)) + " -> target(\"/o" +
                        std::to_string(in.below(4)) + "\").\n";
                break;
            default:
                text += std::string(in.pick(kFacts)) + "\n";
        }
    }
    return text;
}

// Mixes valid probabilities with NaN, infinities, negatives, values above 1 and tiny or huge
// magnitudes.
double pick_value(Bytes& in) {
    static const double values[] = {0.0,  0.25, 0.5,   1.0,  0.999, 1e-300, 0.1,  0.75,
                                    kNaN, kInf, -kInf, -1.0, 2.0,   1e308,  -0.0, 0.3};
    return in.pick(values);
}

Vector pick_vector(Bytes& in, std::size_t value_size) {
    // Five of the eight entries keep the length equal to value_size; the others make it one or two
    // longer, or empty.
    static const int lengths[] = {0, 0, 0, 0, 1, -1, 2, 0};  // offsets from value_size; -1 -> empty
    const int d = in.pick(lengths);
    const std::size_t n = d == -1 ? 0 : value_size + static_cast<std::size_t>(d);
    std::vector<double> v(n);
    const std::uint8_t mode = in.next();
    // An odd mode byte draws each element from pick_value, while an even one fills every element
    // with 0.05 * (mode % 21), a value in [0, 1]; for example, mode 10 gives 0.5.
    for (std::size_t i = 0; i < n; ++i) v[i] = (mode & 1) ? pick_value(in) : 0.05 * (mode % 21);
    return Vector(std::move(v));
}

// The next timestamp: mostly moving forward, sometimes backwards, equal or unusable.
double pick_timestamp(Bytes& in, double& clock) {
    // Cases 0 to 6 each have a 1/12 chance; the default, 5/12 of the time, advances the clock by
    // 0.01 to 1.0.
    switch (in.below(12)) {
        case 0:
            return kNaN;
        case 1:
            return kInf;
        case 2:
            return 1e300;
        case 3:
            return -1e300;
        case 4:
            return clock;
        case 5:
            return clock - 5.0;
        case 6:
            // Updates the clock itself, so later timestamps continue from the jumped value.
            return clock += 1e9;
        default:
            return clock += 0.01 * (1 + in.below(100));
    }
}

// True only if every leaf value is finite and every probability slot lies in [0, 1];
// CriticalExplanation has no range-checked slot, and ProbGradient checks only slot 0.
template <class S>
bool sensible(const ReactiveCircuit<S>& c) {
    for (const Leaf<S>& leaf : c.leaves) {
        const Vector v = leaf.get_value();
        for (std::size_t k = 0; k < v.size(); ++k) {
            if (!std::isfinite(v[k])) return false;
            const bool probability_slot = !std::is_same_v<S, CriticalExplanation> &&
                                          (!std::is_same_v<S, ProbGradient> || k == 0);
            if (probability_slot && (v[k] < 0.0 || v[k] > 1.0)) return false;
        }
    }
    return true;
}

bool same(double a, double b) {
    // NaN matches only NaN.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return true;
    // Uses a relative tolerance of 1e-9 scaled by at least 1; for example, a = 1e10 and b = 1e10 +
    // 5 have a tolerance of 10 and compare equal.
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

// Applies updates exactly as a reader thread does: all or nothing, rejected input dropped.
template <class S>
void apply(Locked<ReactiveCircuit<S>>& circuit,
           const std::vector<std::pair<std::uint32_t, Vector>>& updates, double timestamp) {
    // Only RejectedInput is swallowed; any other exception escapes the fuzz entry point and is
    // reported as a finding.
    try {
        detail::apply_updates(circuit, updates, timestamp);
    } catch (const RejectedInput&) {
    }
}

// The interval leaves of a numeric source, in interval order.
template <class S>
std::vector<std::uint32_t> interval_leaves(const ReactiveCircuit<S>& c, const std::string& atom) {
    std::vector<std::uint32_t> out;
    // Probes index 0, 1, 2, … and stops at the first index with no leaf of that name; if names
    // repeat, the last matching leaf wins.
    for (std::size_t i = 0;; ++i) {
        const std::string name = interval_atom_name(atom, i);
        std::uint32_t found = kNoIndex;
        for (std::size_t l = 0; l < c.leaves.size(); ++l)
            if (c.leaves[l].name == name) found = static_cast<std::uint32_t>(l);
        if (found == kNoIndex) return out;
        out.push_back(found);
    }
}

template <class S>
void run(Bytes& in, std::size_t value_size, double threshold) {
    const std::string text = generate_program(in);
    std::unique_ptr<Kelvo<S>> program;
    try {
        program = Kelvo<S>::compile(text, value_size, false, 64, threshold);
    } catch (const UsageError&) {
        // These compile failures end the input quietly; any other exception propagates as a
        // finding.
        return;  // a target channel declared twice, or too many stable models
    } catch (const InternalError&) {
        return;  // the solver refused the program (for example an unsafe variable)
    }
    auto& circuit = *program->circuit();
    // Latest value per output token from any update result; later results overwrite earlier ones.
    std::map<std::string, Vector> maintained;
    auto record = [&](const UpdateResult& r) {
        for (const auto& [token, value] : r) maintained[token] = value;
    };
    // The initial full update seeds every token, so tokens that later incremental updates never
    // report still have a value to compare.
    record(circuit.with([](ReactiveCircuit<S>& c) { return c.full_update(); }));

    double clock = 1.0;
    for (int step = 0; step < 48 && !in.empty(); ++step) {
        // Leaf count and value size are read under the lock on every step rather than once up
        // front.
        const std::size_t leaves =
            circuit.with([](ReactiveCircuit<S>& c) { return c.leaves.size(); });
        const std::size_t size = circuit.with([](ReactiveCircuit<S>& c) { return c.value_size; });
        const auto leaf =
            static_cast<std::uint32_t>(in.below(leaves + 2));  // sometimes out of range
        // Cases 0 to 2 apply single updates (30%), 3 a pair, 4 a fan-out, 5 an incremental update,
        // 6 lift, 7 drop, 8 adapt and 9 a full update.
        switch (in.below(10)) {
            case 0:
            case 1:
            case 2: {
                Vector v = pick_vector(in, size);
                apply(circuit, {{leaf, v}}, pick_timestamp(in, clock));
                break;
            }
            case 3: {  // a dual reader's pair
                Vector v = pick_vector(in, size);
                // other can reach leaves, one past the last valid index.
                const auto other = static_cast<std::uint32_t>(in.below(leaves + 1));
                apply(circuit, {{leaf, v}, {other, detail::one_minus(v)}},
                      pick_timestamp(in, clock));
                break;
            }
            case 4: {  // a number or density writer's message through the categorical reader's cut
                if (program->sources.empty()) break;
                const Source& source = program->sources[in.below(program->sources.size())];
                // Only sources whose atom has thresholds registered in the encoding plan can
                // receive a fan-out.
                auto it = program->plan.thresholds.find(source.atom);
                if (it == program->plan.thresholds.end()) break;
                const std::vector<double> cuts =
                    normalize_thresholds(sorted_thresholds(it->second));
                Vector message;
                if (source.dtype == DataType::Number) {
                    message = number_fan_out(pick_vector(in, size), cuts);
                } else {
                    static const char* const names[] = {"normal", "LogNormal", "exponential",
                                                        "uniform", "gauss"};
                    std::vector<Vector> params;
                    // Zero to three parameter vectors with arbitrary lengths, so a bad name or
                    // parameter count can throw UsageError.
                    const std::size_t n = in.below(4);
                    for (std::size_t i = 0; i < n; ++i) params.push_back(pick_vector(in, size));
                    try {
                        message = density_fan_out(make_distribution(in.pick(names), params), cuts);
                    } catch (const UsageError&) {
                        break;  // the writer raises ValueError and sends nothing
                    }
                }
                const auto targets = circuit.with(
                    [&](ReactiveCircuit<S>& c) { return interval_leaves(c, source.atom); });
                const double timestamp = pick_timestamp(in, clock);
                try {
                    // cut_into_chunks may throw RejectedInput before apply's own try block is
                    // entered, hence the outer catch.
                    apply(circuit, detail::cut_into_chunks(message, targets), timestamp);
                } catch (const RejectedInput&) {
                    // a message that does not split evenly: the reader drops it
                }
                break;
            }
            case 5:
                record(circuit.with([](ReactiveCircuit<S>& c) { return c.update(); }));
                break;
            case 6: {
                // The low bit of the next byte chooses the dag flag.
                const bool dag = in.next() & 1;
                circuit.with([&](ReactiveCircuit<S>& c) { lift_leaf(c, leaf, dag); });
                break;
            }
            case 7: {
                const bool dag = in.next() & 1;
                circuit.with([&](ReactiveCircuit<S>& c) { drop_leaf(c, leaf, dag); });
                break;
            }
            case 8: {
                // Includes zero, negative and non-finite bin sizes; make_bins may reject them
                // before adapt runs.
                static const double sizes[] = {0.0, 0.5, 1.0, 10.0, -1.0, kNaN, kInf, 1e308};
                const double bin_size = in.pick(sizes);
                // The bin count is 0 to 5.
                const std::uint64_t count = in.below(6);
                const bool dag = in.next() & 1;
                try {
                    const std::vector<double> bins = make_bins(bin_size, count);
                    circuit.with([&](ReactiveCircuit<S>& c) { adapt(c, bins, dag); });
                } catch (const UsageError&) {
                }
                break;
            }
            default:
                record(circuit.with([](ReactiveCircuit<S>& c) { return c.full_update(); }));
        }
    }

    // Flushes pending leaf changes into maintained before the comparison.
    record(circuit.with([](ReactiveCircuit<S>& c) { return c.update(); }));
    circuit.with([&](ReactiveCircuit<S>& c) {
        // The equality invariant is checked only when every leaf holds a sensible value.
        if (!sensible(c)) return;
        for (const auto& [token, value] : c.full_update()) {
            const auto it = maintained.find(token);
            // Every token from the fresh full update must already be in maintained, with the same
            // vector length.
            if (it == maintained.end() || it->second.size() != value.size()) __builtin_trap();
            for (std::size_t k = 0; k < value.size(); ++k)
                if (!same(it->second[k], value[k])) __builtin_trap();
        }
    });
    // Whatever inputs came before, the lock must not have been marked failed.
    if (circuit.failed()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    // The first byte picks the semiring (0 to 5), the next the value size (1 to 3), and the third
    // the update threshold.
    const std::size_t semiring = in.below(6);
    const std::size_t value_size = 1 + in.below(3);
    static const double thresholds[] = {0.0, 1e-3, 0.5, 1e-12};
    const double threshold = in.pick(thresholds);
    // An internal failure in any of these (other than the compile errors handled in run) is a
    // finding: the Python layer would mark the circuit failed for good.
    switch (semiring) {
        case 0:
            run<LogProb>(in, value_size, threshold);
            break;
        case 1:
            run<MaxProduct>(in, value_size, threshold);
            break;
        case 2:
            run<Fuzzy>(in, value_size, threshold);
            break;
        case 3:
            run<Boolean>(in, value_size, threshold);
            break;
        case 4:
            // ProbGradient always runs with value size 1.
            run<ProbGradient>(in, 1, threshold);
            break;
        default:
            // CriticalExplanation gets four times the drawn size: 4, 8 or 12.
            run<CriticalExplanation>(in, 4 * value_size, threshold);
            break;
    }
    return 0;
}
