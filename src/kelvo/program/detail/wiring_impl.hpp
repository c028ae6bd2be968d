/*
 * Builds the circuit's leaves and reader bindings from a compiled program, and picks the writer
 * backend for a named source. create_leaves works in two passes: it creates every leaf first, then
 * binds channels to those leaves by name. writer_backend_for resolves a source by its canonical
 * atom and takes the sender for the source's channel. It then chooses a backend by data type; only
 * the interval writers receive the registered thresholds.
 */
#pragma once
// Signal wiring: turns the input declarations of a parsed program into leaves of its circuit,
// bound to reader threads.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "kelvo/language/compiled_program.hpp"
#include "kelvo/language/matching.hpp"
#include "kelvo/program/kelvo.hpp"

namespace kelvo {

template <class S>
void Kelvo<S>::create_leaves(const CompiledProgram& compiled, std::size_t value_size) {
    // An input leaf is one constant vector of `value_size` copies of its value, while a cause
    // expands into the several leaves of its category.
    for (const PlannedLeaf& planned : compiled.leaves) {
        if (const auto* input = std::get_if<InputLeaf>(&planned)) {
            manager.create_leaf(input->name, Vector(value_size, input->value));
            continue;
        }
        // Any planned leaf that is not an InputLeaf must hold CauseLeaves; std::get throws
        // bad_variant_access otherwise.
        const auto& cause = std::get<CauseLeaves>(planned);
        auto category = Category<S>::make(cause.name, Vector(value_size, cause.probability));
        // plain_value decodes each category leaf from its semiring form, so create_leaf receives
        // plain values here just as it does for input leaves.
        for (const Leaf<S>& leaf : category.leaves) manager.create_leaf(leaf.name, plain_value(leaf));
    }
    // Bindings run after every leaf exists, so each reader can name leaves created by either kind
    // of planned leaf.
    for (const ChannelBinding& binding : compiled.bindings) {
        // A dual binding feeds exactly its first two leaves; any other binding hands its whole
        // leaf list to a categorical reader.
        if (binding.dual)
            manager.read_dual(binding.leaves[0], binding.leaves[1], binding.channel);
        else
            manager.read_categorical(binding.leaves, binding.channel);
    }
}

template <class S>
TypedWriter Kelvo<S>::writer_backend_for(const std::string& source_name) {
    // Both sides are compared in canonical form, so any spelling of an atom matches, and the first
    // matching source wins.
    const std::string canonical_source = canonical_atom(source_name);
    const Source* source = nullptr;
    for (const Source& s : sources)
        if (s.atom == canonical_source) {
            source = &s;
            break;
        }
    if (!source) runtime_error("Source '" + source_name + "' not found");
    MessageSender sender = manager.get_or_create_sender(source->channel);
    // Thresholds are looked up only for Number and Density sources and come back sorted; an atom
    // with no registered thresholds yields an empty list.
    auto registered = [&] {
        auto it = plan.thresholds.find(source->atom);
        return it == plan.thresholds.end() ? std::vector<double>{} : sorted_thresholds(it->second);
    };
    switch (source->dtype) {
        case DataType::Probability:
            return ProbabilityWriterBackend{ChannelWriter{sender}, AcceptedSlots{}};
        case DataType::Boolean:
            return BooleanWriterBackend{ChannelWriter{sender}};
        case DataType::Number:
            return NumberIntervalWriter::create(sender, registered());
        case DataType::Density:
            return DensityIntervalWriter::create(sender, registered());
        // Categorical sources break out of the switch into fail, so this function never returns a
        // writer for one.
        case DataType::Categorical:
            break;
    }
    fail("a categorical source among the typed sources");
}

}  // namespace kelvo
