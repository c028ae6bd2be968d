#pragma once
// Checks of what users hand to the core, made once where it enters: a failed check is an
// ArgumentError naming the argument, raised before anything changes (a ValueError in Python,
// never the internal-failure class). Broken invariants inside the core stay InternalError.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kelvo/core/errors.hpp"
#include "kelvo/core/vector.hpp"

namespace kelvo {

// A usage error about one argument; its message starts with "argument '<name>': ".
struct ArgumentError : UsageError {
    std::string argument;
    ArgumentError(const char* name, const std::string& what)
        : UsageError(UsageKind::Value, std::string("argument '") + name + "': " + what),
          argument(name) {}
};

[[noreturn]] inline void argument_error(const char* argument, const std::string& what) {
    throw ArgumentError(argument, what);
}

// A leaf index names one of the `count` leaves of a circuit.
inline void check_leaf_index(std::uint64_t leaf, std::size_t count, const char* argument) {
    if (leaf >= count)
        argument_error(argument, "leaf index " + std::to_string(leaf) +
                                     " is out of range (the circuit has " + std::to_string(count) +
                                     " leaves)");
}

// How a number that is not finite reads in a message: "NaN", "inf" or "-inf".
inline const char* non_finite_name(double x) {
    return std::isnan(x) ? "NaN" : x > 0 ? "inf" : "-inf";
}

// Timestamps are seconds on a clock: finite numbers.
inline bool is_finite_timestamp(double seconds) { return std::isfinite(seconds); }
inline double check_finite_timestamp(double seconds, const char* argument) {
    if (!is_finite_timestamp(seconds))
        argument_error(argument, std::string("must be a finite number of seconds, not ") +
                                     non_finite_name(seconds));
    return seconds;
}

// Every entry of `values` is a finite number. Otherwise an ArgumentError naming the first
// entry that is not: "<entries>[1] is NaN; <what> must be a finite number". `entries` is how
// the message names the vector: the argument itself, or one vector of it ("params[1]");
// `what` says what one entry is ("a probability").
inline void check_finite_entries(const Vector& values, const char* argument,
                                 const std::string& entries, const char* what) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            argument_error(argument, entries + "[" + std::to_string(i) + "] is " +
                                         non_finite_name(values[i]) + "; " + what +
                                         " must be a finite number");
}

}  // namespace kelvo
