#pragma once
// How a target is compiled: into one node with a row per stable model (enumerated), or into a
// factorized DAG read off its ground program, whose size follows the program rather than the
// number of its models.
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvo {

enum class CompileMode {
    Automatic,   // enumerate while the models stay within kEnumerationBudget, else factorize
    Enumerated,  // always enumerate (max_models caps it)
    Factorized,  // always factorize, unless the ground program cannot be (a positive loop)
};

// In automatic mode, a target with at most this many stable models is enumerated. Measured on
// noisy-or programs (bench/compile_scaling.py): enumerating costs about 3 us per model on top
// of a grounding both ways share, and the factorized compile of a small target takes 0.5 to
// 1 ms; past a few dozen models factorizing is the faster of the two, and a target over the
// budget pays at most this many models of enumeration before it is factorized.
inline constexpr std::uint64_t kEnumerationBudget = 32;

// How one target was compiled, and why.
struct TargetReport {
    std::string atom;
    std::string channel;
    bool factorized = false;
    // Its stable models: counted while enumerating, or on the factorized DAG (exact up to
    // 2^53, a rounded count above).
    double models = 0;
    std::string reason;  // e.g. "within the enumeration budget of 32 stable models"
    std::size_t size = 0;  // rows of its node (enumerated) or nodes of its DAG (factorized)
};

}  // namespace kelvo
