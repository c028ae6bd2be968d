#pragma once
// Kelvo<S>: a compiled Kelvo program for one semiring — the parsed program, its channel
// manager (which holds the shared circuit), the threshold registry of its numeric sources
// and the parameter groups of its probabilistic rules.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/channels/manager.hpp"
#include "kelvo/channels/timed.hpp"
#include "kelvo/channels/writers.hpp"
#include "kelvo/circuit/gradients.hpp"
#include "kelvo/circuit/reactive.hpp"
#include "kelvo/language/asp.hpp"
#include "kelvo/language/compile_mode.hpp"
#include "kelvo/language/compiled_program.hpp"
#include "kelvo/language/plan.hpp"
#include "kelvo/language/program_model.hpp"

namespace kelvo {

// What a compiled program reads and writes, as plain data.
struct SourceDeclaration {
    std::string atom;      // the atom as the program names it (for a categorical source: empty)
    std::string channel;
    std::string kind;      // Probability, Number, Density, Boolean or Categorical
    std::vector<double> thresholds;       // Number and Density: where its intervals are cut
    std::vector<std::string> categories;  // Categorical: its categories, in order
};
struct TargetDeclaration {
    std::string atom;
    std::string channel;
};
struct ProgramDeclarations {
    std::vector<SourceDeclaration> sources;  // typed sources, then categorical ones
    std::vector<TargetDeclaration> targets;
    std::size_t value_size = 1;  // slots per value, as the program was compiled with
    std::string semiring;
};

template <class S>
class Kelvo {
public:
    // Parses, wires and compiles `model_text`. Usage errors (a target channel declared
    // twice, the stable-model limit) are UsageError(Runtime); everything else InternalError.
    // Compiling starts no thread: the program's readers are bound to their channels and start
    // with manager.start_readers(). On failure the partly built program is released.
    // `mode`: how each target is compiled (compile_mode.hpp): into one node with a row per
    // stable model, or into a factorized DAG compiled from its ground program; automatically
    // by the number of its models unless forced. `target_reports` says per target which way
    // and why.
    static std::unique_ptr<Kelvo> compile(std::string_view model_text, std::size_t value_size,
                                          bool verbose, std::optional<std::uint64_t> max_models,
                                          double update_threshold,
                                          CompileMode mode = CompileMode::Automatic);

    explicit Kelvo(SharedCircuit<S> circuit) : manager(std::move(circuit)) {}

    std::vector<Clause> clauses;
    std::vector<Source> sources;
    std::vector<CategoricalSource> categorical_sources;
    std::vector<Target> targets;
    Manager<S> manager;
    EncodingPlan plan;  // threshold registry and generated names
    std::map<std::string, std::vector<std::string>> parameter_groups;
    std::vector<TargetReport> target_reports;  // in target order
    std::size_t value_size = 1;                // as the program was compiled with

    ProgramDeclarations declarations() const;

    // Creates the leaves `compiled` lists, in its order, and binds their readers to their
    // channels (manager.start_readers() starts them).
    void create_leaves(const CompiledProgram& compiled, std::size_t value_size);

    // The writer for the source whose atom is `source_name` (in any spelling), refusing value
    // lengths the circuit does not take; UsageError(Runtime) "Source '{}' not found" otherwise.
    TypedWriter make_writer_for(const std::string& source_name);

    // The writer for the typed source on `channel`, refusing value lengths the circuit does not
    // take; UsageError(Runtime) when no typed source is on it (naming make_categorical_writer
    // when a categorical one is).
    TypedWriter make_writer(const std::string& channel);
    // The same for the categorical source on `channel`.
    TypedWriter make_categorical_writer(const std::string& channel);
    // Starts a thread that sends the returned shared vector to `channel` `frequency` times a
    // second; it starts from the value of the leaf named like the channel (without its
    // leading '/'), or zeros. ArgumentError("frequency") when 1 / frequency is not a positive,
    // finite period.
    SharedVectorHandle start_timed_writer(const std::string& channel, double frequency);

    // The leaves' names, sampling frequencies and values (in the plain form a writer sends),
    // in leaf order.
    std::vector<std::string> leaf_names() const;
    Vector leaf_frequencies() const;
    std::vector<Vector> leaf_values() const;
    // The leaves fed by the first source whose atom (in any spelling) or channel is `key`: the
    // interval leaves of a numeric source (none without comparisons), the leaf of a
    // probability or boolean source (not its complement), or else the categories of the first
    // categorical source on channel `key`. Empty when there is no such source.
    std::vector<std::string> source_leaf_names(const std::string& key) const;
    // The derivatives of a target by the probabilities of the source found like
    // source_leaf_names, from the target's derivatives by leaf, keyed by the leaves of
    // source_leaf_names: by the probability of a probability or boolean source (see
    // probability_derivative), or by those of its intervals or categories, which sum to one
    // (see simplex_derivatives). Empty when `gradients` has no entry for the source.
    std::vector<std::pair<std::string, double>> source_derivatives(const GradientMap& gradients,
                                                                   const std::string& key) const;

    const SharedCircuit<S>& circuit() const { return manager.reactive_circuit; }

private:
    // The first typed source whose atom (in any spelling) or channel is `key`, or null.
    const Source* typed_source(const std::string& key) const;
    // The writer for the source, without the length check.
    TypedWriter writer_backend_for(const std::string& source_name);
    TypedWriter with_accepted_lengths(TypedWriter writer) const;
};

// The value a leaf holds, in the plain form a writer would send.
template <class S>
Vector plain_value(const Leaf<S>& leaf) {
    return S::decode_vec(leaf.value);
}

#define KELVO_EXTERN_PROGRAM(S) extern template class Kelvo<S>;
KELVO_FOR_EACH_SEMIRING(KELVO_EXTERN_PROGRAM)
#undef KELVO_EXTERN_PROGRAM

}  // namespace kelvo
