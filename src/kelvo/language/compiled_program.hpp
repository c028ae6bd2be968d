#pragma once
// A program compiled into plain data, for no semiring in particular: the leaves a circuit of it
// needs (in order, with their starting values), the channels that feed them, and each target's
// formula over leaf indices, either rows (one per stable model) or a factorized DAG. Building a
// circuit of one semiring from it is the program library's job; the checker reads it as it is.
// Compiling starts no thread and touches no circuit.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvo/circuit/sum_product_dag.hpp"
#include "kelvo/language/compile_mode.hpp"
#include "kelvo/language/plan.hpp"
#include "kelvo/language/program_model.hpp"

namespace kelvo {

// One leaf fed from outside (a source's leaf or complement, an interval, a category), created
// with `value` in every slot.
struct InputLeaf {
    std::string name;
    double value;
};

// The leaf of a rule's cause, holding the rule's probability, and right after it its complement
// (named "-" + name), as a semiring stores a complement of the probability.
struct CauseLeaves {
    std::string name;
    double probability;
};

using PlannedLeaf = std::variant<InputLeaf, CauseLeaves>;

// Leaves a reader sets from the messages of one channel: a value and its complement, or a group
// (the intervals of a numeric source, the categories of a categorical one) that a message
// covers in order.
struct ChannelBinding {
    std::string channel;
    std::vector<std::uint32_t> leaves;
    bool dual = false;  // leaves[0] takes the value, leaves[1] one minus it
};

// Rows over leaf indices, one per stable model, or a DAG over leaf indices.
using TargetFormula = std::variant<std::vector<std::vector<std::uint32_t>>, SumProductDag>;

struct CompileOptions {
    CompileMode mode = CompileMode::Automatic;
    std::optional<std::uint64_t> max_models;
};

// Where verbose output goes; empty for none.
using CompileLog = std::function<void(const std::string&)>;

struct CompiledProgram {
    Program program;  // the parsed statements
    EncodingPlan plan;
    std::vector<PlannedLeaf> leaves;  // in leaf order; a CauseLeaves takes two places
    std::vector<ChannelBinding> bindings;
    std::map<std::string, std::vector<std::string>> parameter_groups;
    std::vector<TargetFormula> formulas;  // in target order
    std::vector<TargetReport> reports;    // in target order

    // The number of leaves `leaves` makes.
    std::size_t leaf_count() const;
};

// Parses, plans and compiles `text`. Usage errors (a target channel declared twice, a program
// the solver cannot read, the stable-model limit) are UsageErrors; a stop requested through the
// compile monitor throws CompileStopped.
CompiledProgram compile_program(std::string_view text, const CompileOptions& options,
                                const CompileLog& log = {});

}  // namespace kelvo
