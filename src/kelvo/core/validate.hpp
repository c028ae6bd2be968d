#pragma once
// Checks of what users hand to the core, made once where it enters: a failed check is an
// ArgumentError naming the argument, raised before anything changes (a ValueError in Python,
// never the internal-failure class). Broken invariants inside the core stay InternalError.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "kelvo/core/errors.hpp"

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

// Timestamps are seconds on a clock: finite numbers.
inline bool is_finite_timestamp(double seconds) { return std::isfinite(seconds); }
inline double check_finite_timestamp(double seconds, const char* argument) {
    if (!is_finite_timestamp(seconds))
        argument_error(argument, "must be a finite number of seconds");
    return seconds;
}

}  // namespace kelvo
