#pragma once
// The six semirings. Each is a struct of static functions; all circuit code takes the
// semiring as a template parameter, so every evaluation loop is specialised at compile time.
//
// Evaluation of one node with n slots:
//   acc = node_start;  for each row: r = row_start; r = row_mul(r, column)...; node_add(acc, r)
//   value = node_finish(acc)
// node_acc_len(n) is the size of the node accumulator (the one-pass log-sum-exp keeps two
// numbers per slot).
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/core/errors.hpp"
#include "kelvo/core/vector.hpp"

namespace kelvo {

namespace sr {
constexpr double kInf = std::numeric_limits<double>::infinity();

// clamp to [0, 1]; NaN passes through unchanged.
inline double clamp01(double p) { return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p); }
inline double ln_clamp(double p) { return std::log(clamp01(p)); }
// max and min where a single NaN operand is ignored (two NaNs give NaN).
inline double nan_max(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}
inline double nan_min(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}
// ln(1 - p) for p in [0, 1] computed through expm1; NaN stays NaN.
inline double log_complement(double p) { return std::log(clamp01(-std::expm1(ln_clamp(p)))); }

template <class F>
inline Vector map_vec(const Vector& in, F f) {
    Vector out(in.size());
    double* o = out.mut();
    for (std::size_t i = 0; i < in.size(); ++i) o[i] = f(in[i]);
    return out;
}
// acc[i] = nan_max(acc[i], r[i]) for every slot.
inline void max_into(double* acc, const double* r, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) acc[i] = nan_max(acc[i], r[i]);
}
inline void fill(double* p, std::size_t n, double v) {
    for (std::size_t i = 0; i < n; ++i) p[i] = v;
}
// S::decode of a whole vector, into a new one.
template <class S>
Vector decoded(const Vector& v) {
    Vector out(v.size());
    if (!v.empty()) S::decode(v.data(), out.mut(), v.size());
    return out;
}
}  // namespace sr

// Shared behaviour of the semirings whose slots are independent batch entries.
template <class Derived>
struct SlotwiseSemiring {
    // Why a circuit cannot have `value_size` slots per value; nothing: every size from 1 will do.
    static std::optional<std::string> value_size_refusal(std::size_t) { return std::nullopt; }
    static std::size_t node_acc_len(std::size_t n) { return n; }
    static void node_finish(const double* acc, double* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = acc[i];
    }
    static Vector node_without_rows(std::size_t n) { return Vector(n, Derived::empty_node_value); }
    static Vector placeholder(std::size_t n) { return Vector(n, -sr::kInf); }
    // Entries of a full input value: one per slot. A leaf also takes a single entry, which
    // every slot then shares.
    static std::size_t input_slots(std::size_t value_size) { return value_size; }
    static bool leaf_value_ok(std::size_t len, std::size_t n) { return len == n || len == 1; }
    // Leaf input turned into the stored form for a leaf update (validated before by
    // leaf_value_ok); a single entry is copied into every slot.
    static Vector leaf_candidate(const Vector& raw, std::uint64_t, std::size_t value_size) {
        Vector stored = Derived::encode_leaf_vec(raw, 0);
        if (stored.size() == 1 && value_size > 1) return Vector(value_size, stored[0]);
        return stored;
    }
};

// Probabilities stored as natural logarithms; rows multiply by adding logs, nodes sum with
// a one-pass log-sum-exp.
struct LogProb : SlotwiseSemiring<LogProb> {
    static constexpr int tag = 0;
    static constexpr std::string_view name = "LogProb";
    static constexpr double empty_node_value = -sr::kInf;

    static Vector encode_leaf_vec(const Vector& in, std::uint64_t = 0) {
        return sr::map_vec(in, sr::ln_clamp);
    }
    static void decode(const double* v, double* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(v[i]);
    }
    static Vector decode_vec(const Vector& v) { return sr::decoded<LogProb>(v); }
    static Vector complement(const Vector& raw) { return sr::map_vec(raw, sr::log_complement); }
    static bool column_ok(std::size_t len, std::size_t n) { return len == n || len == 1; }

    static void row_start(double* r, std::size_t n) { sr::fill(r, n, 0.0); }
    static void row_mul(double* r, const double* c, std::size_t clen, std::size_t n) {
        if (clen == 1) {
            const double c0 = c[0];
            for (std::size_t i = 0; i < n; ++i) r[i] += c0;
        } else {
            for (std::size_t i = 0; i < n; ++i) r[i] += c[i];
        }
    }
    // acc[0..n) is the running maximum m, acc[n..2n) the running scaled sum q.
    static std::size_t node_acc_len(std::size_t n) { return 2 * n; }
    static void node_start(double* acc, std::size_t n) {
        sr::fill(acc, n, -sr::kInf);
        sr::fill(acc + n, n, 0.0);
    }
    static void node_add(double* acc, const double* r, std::size_t n) {
        double* m = acc;
        double* q = acc + n;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = r[i];
            const double mi = m[i];
            const double mp = sr::nan_max(mi, x);
            double qi = q[i];
            if (mi == -sr::kInf) qi = 0.0;
            // exp(m - m') is exactly 1 when the maximum did not move, so it is skipped then.
            else if (mp != mi || mi == sr::kInf)
                qi *= std::exp(mi - mp);
            // exp(x - m') is exp(0) = 1 exactly when x is the (finite) new maximum: the first
            // row and every row that raises the maximum need one exp instead of two.
            if (mp != -sr::kInf) qi += (x == mp && x != sr::kInf) ? 1.0 : std::exp(x - mp);
            q[i] = qi;
            m[i] = mp;
        }
    }
    static void node_finish(const double* acc, double* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = acc[i] + std::log(acc[n + i]);
    }
};

// Probability of the best explanation, in logarithms.
struct MaxProduct : SlotwiseSemiring<MaxProduct> {
    static constexpr int tag = 1;
    static constexpr std::string_view name = "MaxProduct";
    static constexpr double empty_node_value = -sr::kInf;

    static Vector encode_leaf_vec(const Vector& in, std::uint64_t = 0) {
        return LogProb::encode_leaf_vec(in);
    }
    static void decode(const double* v, double* out, std::size_t n) { LogProb::decode(v, out, n); }
    static Vector decode_vec(const Vector& v) { return LogProb::decode_vec(v); }
    static Vector complement(const Vector& raw) { return LogProb::complement(raw); }
    static bool column_ok(std::size_t len, std::size_t n) { return len == n || len == 1; }

    static void row_start(double* r, std::size_t n) { sr::fill(r, n, 0.0); }
    static void row_mul(double* r, const double* c, std::size_t clen, std::size_t n) {
        LogProb::row_mul(r, c, clen, n);
    }
    static void node_start(double* acc, std::size_t n) { sr::fill(acc, n, -sr::kInf); }
    static void node_add(double* acc, const double* r, std::size_t n) { sr::max_into(acc, r, n); }
};

// Fuzzy truth degrees: minimum for a conjunction, maximum for a disjunction.
struct Fuzzy : SlotwiseSemiring<Fuzzy> {
    static constexpr int tag = 2;
    static constexpr std::string_view name = "Fuzzy";
    static constexpr double empty_node_value = 0.0;

    static Vector encode_leaf_vec(const Vector& in, std::uint64_t = 0) {
        return sr::map_vec(in, [](double p) { return p; });
    }
    static void decode(const double* v, double* out, std::size_t n) { std::copy(v, v + n, out); }
    static Vector decode_vec(const Vector& v) { return v; }
    static Vector complement(const Vector& raw) {
        return sr::map_vec(raw, [](double p) { return 1.0 - p; });
    }
    static bool column_ok(std::size_t len, std::size_t n) { return len == n; }

    static void row_start(double* r, std::size_t n) { sr::fill(r, n, 1.0); }
    static void row_mul(double* r, const double* c, std::size_t, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) r[i] = sr::nan_min(r[i], c[i]);
    }
    static void node_start(double* acc, std::size_t n) { sr::fill(acc, n, 0.0); }
    static void node_add(double* acc, const double* r, std::size_t n) { sr::max_into(acc, r, n); }
};

// Truth values 0.0 / 1.0.
struct Boolean : SlotwiseSemiring<Boolean> {
    static constexpr int tag = 3;
    static constexpr std::string_view name = "Boolean";
    static constexpr double empty_node_value = 0.0;

    static Vector encode_leaf_vec(const Vector& in, std::uint64_t = 0) {
        return sr::map_vec(in, [](double p) { return p > 0.0 ? 1.0 : 0.0; });
    }
    static void decode(const double* v, double* out, std::size_t n) { std::copy(v, v + n, out); }
    static Vector decode_vec(const Vector& v) { return v; }
    static Vector complement(const Vector& raw) {
        return sr::map_vec(raw, [](double p) { return p > 0.0 ? 0.0 : 1.0; });
    }
    static bool column_ok(std::size_t len, std::size_t n) { return len == n; }

    static void row_start(double* r, std::size_t n) { sr::fill(r, n, 1.0); }
    static void row_mul(double* r, const double* c, std::size_t, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) r[i] *= c[i];
    }
    static void node_start(double* acc, std::size_t n) { sr::fill(acc, n, 0.0); }
    static void node_add(double* acc, const double* r, std::size_t n) { sr::max_into(acc, r, n); }
};

// Slot 0 is a probability, slot k + 1 its derivative by leaf k.
struct ProbGradient {
    static constexpr int tag = 4;
    static constexpr std::string_view name = "ProbGradient";

    // Slots hold derivatives by the leaves: one value per circuit, no batching.
    static std::optional<std::string> value_size_refusal(std::size_t value_size) {
        if (value_size == 1) return std::nullopt;
        return "ProbGradient does not support batching (value_size must be 1, got " +
               std::to_string(value_size) + ")";
    }

    static Vector encode_leaf_vec(const Vector& in, std::uint64_t index) {
        if (in.empty())
            fail("a ProbGradient leaf value needs its probability in slot 0, but it has no slots");
        Vector out(in.size(), 0.0);
        double* o = out.mut();
        o[0] = in[0];
        if (index + 1 < in.size()) o[index + 1] = 1.0;
        return out;
    }
    static void decode(const double* v, double* out, std::size_t n) { std::copy(v, v + n, out); }
    static Vector decode_vec(const Vector& v) { return v; }
    static Vector complement(const Vector& raw) {
        return sr::map_vec(raw, [](double p) { return 1.0 - p; });
    }
    static Vector placeholder(std::size_t n) { return Vector(n, 0.0); }
    static Vector node_without_rows(std::size_t n) { return Vector(n, 0.0); }
    static bool column_ok(std::size_t len, std::size_t n) { return len >= n; }
    // A program's input is one probability; the other slots are derivatives the circuit fills.
    static std::size_t input_slots(std::size_t) { return 1; }
    static bool leaf_value_ok(std::size_t len, std::size_t) { return len >= 1; }
    static Vector leaf_candidate(const Vector& raw, std::uint64_t index, std::size_t value_size) {
        if (raw.empty())
            fail("a ProbGradient leaf value needs its probability in slot 0, but it has no slots");
        if (raw.size() < value_size) {
            Vector padded(value_size, 0.0);
            padded.mut()[0] = raw[0];
            return encode_leaf_vec(padded, index);
        }
        return encode_leaf_vec(raw, index);
    }

    static void row_start(double* r, std::size_t n) {
        sr::fill(r, n, 0.0);
        if (n) r[0] = 1.0;
    }
    static void row_mul(double* r, const double* c, std::size_t, std::size_t n) {
        const double r0 = r[0], c0 = c[0];
        for (std::size_t k = 1; k < n; ++k) r[k] = r0 * c[k] + c0 * r[k];
        r[0] = r0 * c0;
    }
    static std::size_t node_acc_len(std::size_t n) { return n; }
    static void node_start(double* acc, std::size_t n) { sr::fill(acc, n, 0.0); }
    static void node_add(double* acc, const double* r, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) acc[i] += r[i];
    }
    static void node_finish(const double* acc, double* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = acc[i];
    }
};

// Per cell i of n = value_size / 4: probability P, best-explanation value v, and the tag and
// weight w of the least probable leaf of the best explanation. Blocks: P | v | tag | w.
struct CriticalExplanation {
    static constexpr int tag = 5;
    static constexpr std::string_view name = "CriticalExplanation";

    static std::optional<std::string> value_size_refusal(std::size_t value_size) {
        if (value_size != 0 && value_size % 4 == 0) return std::nullopt;
        return "CriticalExplanation's value_size must be 4 * n_cells (P, v, tag, w blocks), got " +
               std::to_string(value_size);
    }

    static Vector encode_leaf_vec(const Vector& in, std::uint64_t t) {
        const std::size_t L = in.size(), n = L / 4;
        Vector out(L, 0.0);
        double* o = out.mut();
        for (std::size_t i = 0; i < n; ++i) {
            const double l = sr::ln_clamp(in[i]);
            o[i] = l;
            o[n + i] = l;
            o[2 * n + i] = static_cast<double>(t);
            o[3 * n + i] = l;
        }
        return out;
    }
    static void decode(const double* v, double* o, std::size_t L) {
        const std::size_t n = L / 4;
        for (std::size_t i = 0; i < L; ++i) o[i] = v[i];
        for (std::size_t i = 0; i < n; ++i) {
            o[i] = std::exp(v[i]);
            o[n + i] = std::exp(v[n + i]);
            o[3 * n + i] = std::exp(v[3 * n + i]);
        }
    }
    static Vector decode_vec(const Vector& v) { return sr::decoded<CriticalExplanation>(v); }
    static Vector complement(const Vector& raw) { return sr::map_vec(raw, sr::log_complement); }
    static Vector placeholder(std::size_t n) { return Vector(n, -sr::kInf); }
    static Vector node_without_rows(std::size_t n) { return Vector(n, -sr::kInf); }
    static bool column_ok(std::size_t len, std::size_t n) { return len >= n; }
    // One probability per cell; a single entry is shared by every cell.
    static std::size_t input_slots(std::size_t value_size) { return value_size / 4; }
    static bool leaf_value_ok(std::size_t len, std::size_t value_size) {
        return len == input_slots(value_size) || len == 1;
    }
    static Vector leaf_candidate(const Vector& raw, std::uint64_t index, std::size_t value_size) {
        const std::size_t n = value_size / 4;
        if (raw.size() != n && raw.size() != 1)
            fail("CriticalExplanation leaf value must have " + std::to_string(n) +
                 " or 1 slots, got " + std::to_string(raw.size()));
        Vector full(value_size, 0.0);
        double* f = full.mut();
        for (std::size_t i = 0; i < n; ++i) f[i] = raw.size() == 1 ? raw[0] : raw[i];
        return encode_leaf_vec(full, index);
    }

    // Product identity: every slot 0.0, then every slot from h on +inf, where h is half the
    // length with its lowest bit cleared (P = 0, v = 0, tag = +inf, w = +inf for 4n slots).
    static void reset_term(double* r, std::size_t len) {
        sr::fill(r, len, 0.0);
        const std::size_t h = (len / 2) & ~std::size_t(1);
        for (std::size_t i = h; i < len; ++i) r[i] = sr::kInf;
    }
    static void row_start(double* r, std::size_t len) { reset_term(r, len); }

    // (tag, weight) of a keeps its place against b when a.w < b.w, or equal weights and
    // a.tag <= b.tag; NaN comparisons give false.
    static bool keeps(double a_tag, double a_w, double b_tag, double b_w) {
        return a_w < b_w || (a_w == b_w && a_tag <= b_tag);
    }
    static void row_mul(double* r, const double* c, std::size_t, std::size_t len) {
        const std::size_t n = len / 4;
        for (std::size_t i = 0; i < n; ++i) {
            double &P = r[i], &v = r[n + i], &t = r[2 * n + i], &w = r[3 * n + i];
            P += c[i];
            v += c[n + i];
            if (v <= -sr::kInf) {
                t = sr::kInf;
                w = sr::kInf;
            } else if (!keeps(t, w, c[2 * n + i], c[3 * n + i])) {
                t = c[2 * n + i];
                w = c[3 * n + i];
            }
        }
    }
    static std::size_t node_acc_len(std::size_t len) { return len; }
    static void node_start(double* acc, std::size_t len) {
        const std::size_t n = len / 4;
        sr::fill(acc, len, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            acc[i] = -sr::kInf;
            acc[n + i] = -sr::kInf;
            acc[2 * n + i] = sr::kInf;
            acc[3 * n + i] = sr::kInf;
        }
    }
    static double log_add(double a, double b) {
        if (a == -sr::kInf) return b;
        if (b == -sr::kInf) return a;
        const double hi = std::max(a, b), lo = std::min(a, b);
        return hi + std::log1p(std::exp(lo - hi));
    }
    static void node_add(double* s, const double* r, std::size_t len) {
        const std::size_t n = len / 4;
        for (std::size_t i = 0; i < n; ++i) {
            s[i] = log_add(s[i], r[i]);
            double &v = s[n + i], &t = s[2 * n + i], &w = s[3 * n + i];
            const double rv = r[n + i], rt = r[2 * n + i], rw = r[3 * n + i];
            if (v > rv) continue;
            if (v < rv) {
                v = rv;
                t = rt;
                w = rw;
            } else if (!keeps(t, w, rt, rw)) {
                t = rt;
                w = rw;
            }
        }
    }
    static void node_finish(const double* acc, double* out, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i) out[i] = acc[i];
    }
};

// What the circuit asks of a semiring: how leaf input is stored and read back (decode writes
// the user-facing form of n stored slots; decode_vec is the same for a whole vector), and the four
// steps of evaluating a node (see the top of this file). A semiring missing one of them is
// rejected here, in one line, rather than deep inside the circuit code.
template <class S>
concept Semiring = requires(const Vector& v, std::size_t n, double* acc, const double* in,
                            std::uint64_t seed) {
    { S::tag } -> std::convertible_to<int>;
    { S::name } -> std::convertible_to<std::string_view>;
    { S::value_size_refusal(n) } -> std::same_as<std::optional<std::string>>;
    { S::encode_leaf_vec(v, seed) } -> std::same_as<Vector>;
    { S::decode_vec(v) } -> std::same_as<Vector>;
    S::decode(in, acc, n);
    { S::complement(v) } -> std::same_as<Vector>;
    { S::leaf_value_ok(n, n) } -> std::same_as<bool>;
    { S::leaf_candidate(v, seed, n) } -> std::same_as<Vector>;
    { S::input_slots(n) } -> std::same_as<std::size_t>;
    { S::column_ok(n, n) } -> std::same_as<bool>;
    { S::node_acc_len(n) } -> std::same_as<std::size_t>;
    { S::node_without_rows(n) } -> std::same_as<Vector>;
    { S::placeholder(n) } -> std::same_as<Vector>;
    S::row_start(acc, n);
    S::row_mul(acc, in, n, n);
    S::node_start(acc, n);
    S::node_add(acc, in, n);
    S::node_finish(in, acc, n);
};

// Instantiates X(Semiring) for the six semirings, in tag order.
#define KELVO_FOR_EACH_SEMIRING(X) \
    X(LogProb) X(MaxProduct) X(Fuzzy) X(Boolean) X(ProbGradient) X(CriticalExplanation)

#define KELVO_CHECK_SEMIRING(S) \
    static_assert(Semiring<S>, #S " lacks what a semiring must provide");
KELVO_FOR_EACH_SEMIRING(KELVO_CHECK_SEMIRING)
#undef KELVO_CHECK_SEMIRING

}  // namespace kelvo
