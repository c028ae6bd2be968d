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
#include <vector>

#include "kelvo/channels/manager.hpp"
#include "kelvo/channels/timed.hpp"
#include "kelvo/channels/writers.hpp"
#include "kelvo/circuit/reactive.hpp"
#include "kelvo/language/asp.hpp"
#include "kelvo/language/plan.hpp"
#include "kelvo/language/program_model.hpp"

namespace kelvo {

template <class S>
class Kelvo {
public:
    // Parses, wires and compiles `model_text`. Usage errors (a target channel declared
    // twice, the stable-model limit) are UsageError(Runtime); everything else InternalError.
    // Compiling starts no thread: the program's readers are bound to their channels and start
    // with manager.start_readers(). On failure the partly built program is released.
    // `factorize`: each target becomes a factorized DAG compiled from its ground program
    // instead of one node with a row per stable model (factorized_target.hpp); a target whose
    // ground program has a positive loop is enumerated all the same.
    static std::unique_ptr<Kelvo> compile(std::string_view model_text, std::size_t value_size,
                                          bool verbose, std::optional<std::uint64_t> max_models,
                                          double update_threshold, bool factorize = false);

    explicit Kelvo(SharedCircuit<S> circuit) : manager(std::move(circuit)) {}

    std::vector<Clause> clauses;
    std::vector<Source> sources;
    std::vector<CategoricalSource> categorical_sources;
    std::vector<Target> targets;
    Manager<S> manager;
    EncodingPlan plan;  // threshold registry and generated names
    std::map<std::string, std::vector<std::string>> parameter_groups;

    // Creates the leaves of every source, interval, category (uniform over its source's
    // categories until the first message) and ground cause, binds their readers
    // (manager.start_readers() starts them) and fills the threshold registry and the first
    // parameter groups.
    void setup_signals(std::size_t value_size);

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

    const SharedCircuit<S>& circuit() const { return manager.reactive_circuit; }

private:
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
