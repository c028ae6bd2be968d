/*
 * Answers questions about a compiled program and builds writers for its input channels.
 * Declarations come from the data kept at compilation. Leaf names, frequencies and values are
 * copied under the circuit's lock, in leaf order. typed_source and source_leaf_names map a channel
 * or atom to the leaves a source feeds, which source_derivatives uses to pick entries from a
 * gradient map. The TypedWriter factories resolve a channel to a source, build a backend on that
 * channel's sender, and pass it through with_accepted_lengths. start_timed_writer instead starts a
 * periodic writer seeded from the matching leaf's value.
 */
#pragma once
// What a compiled program tells its callers about its leaves and sources, and the writers it
// makes for its channels.
#include <memory>
#include <string>
#include <vector>

#include "kelvo/channels/timed.hpp"
#include "kelvo/core/errors.hpp"
#include "kelvo/core/validate.hpp"
#include "kelvo/language/asp.hpp"
#include "kelvo/language/matching.hpp"
#include "kelvo/program/kelvo.hpp"

namespace kelvo {

template <class S>
ProgramDeclarations Kelvo<S>::declarations() const {
    ProgramDeclarations out;
    for (const Source& source : sources) {
        SourceDeclaration& d = out.sources.emplace_back();
        d.atom = source.atom;
        d.channel = source.channel;
        d.kind = type_name(source.dtype);
        // A source with no entry in the plan's thresholds keeps an empty list.
        if (const auto found = plan.thresholds.find(source.atom); found != plan.thresholds.end())
            d.thresholds = sorted_thresholds(found->second);
    }
    for (const CategoricalSource& cs : categorical_sources)
        out.sources.push_back({"", cs.channel, "Categorical", {}, cs.categories});
    for (const Target& target : targets) out.targets.push_back({target.atom, target.channel});
    out.value_size = value_size;
    out.semiring = std::string(S::name);
    return out;
}

template <class S>
std::vector<std::string> Kelvo<S>::leaf_names() const {
    // Each call copies under the circuit's lock and so sees one consistent state, but separate
    // calls such as leaf_names and leaf_values may see different ones.
    return circuit()->with([](const ReactiveCircuit<S>& c) {
        std::vector<std::string> out;
        out.reserve(c.leaves.size());
        for (const auto& leaf : c.leaves) out.push_back(leaf.name);
        return out;
    });
}

template <class S>
Vector Kelvo<S>::leaf_frequencies() const {
    return circuit()->with([](const ReactiveCircuit<S>& c) {
        std::vector<double> out;
        out.reserve(c.leaves.size());
        for (const auto& leaf : c.leaves) out.push_back(leaf.frequency);
        return Vector(std::move(out));
    });
}

template <class S>
std::vector<Vector> Kelvo<S>::leaf_values() const {
    return circuit()->with([](const ReactiveCircuit<S>& c) {
        std::vector<Vector> out;
        out.reserve(c.leaves.size());
        for (const auto& leaf : c.leaves) out.push_back(plain_value(leaf));
        return out;
    });
}

template <class S>
const Source* Kelvo<S>::typed_source(const std::string& key) const {
    // A key matches a source either by its canonical atom or by the exact channel name; the first
    // matching source wins.
    const std::string atom = canonical_atom(key);
    for (const Source& s : sources)
        if (s.atom == atom || s.channel == key) return &s;
    return nullptr;
}

template <class S>
std::vector<std::string> Kelvo<S>::source_leaf_names(const std::string& key) const {
    if (const Source* s = typed_source(key)) {
        // Probability and boolean sources feed one leaf named by their atom; number and density
        // sources feed their interval leaves from the plan, or none when the plan has no entry.
        if (s->dtype != DataType::Number && s->dtype != DataType::Density) return {s->atom};
        const auto it = plan.intervals.find(s->atom);
        return it == plan.intervals.end() ? std::vector<std::string>{} : it->second;
    }
    // Categorical sources are matched by channel only.
    for (const CategoricalSource& cs : categorical_sources)
        if (cs.channel == key) return cs.categories;
    return {};
}

template <class S>
std::vector<std::pair<std::string, double>> Kelvo<S>::source_derivatives(
    const GradientMap& gradients, const std::string& key) const {
    const std::vector<std::string> leaves = source_leaf_names(key);
    const Source* s = typed_source(key);
    std::vector<std::pair<std::string, double>> out;
    // Probability and boolean sources yield at most one derivative, for the atom; any other key
    // gets one derivative per leaf from simplex_derivatives, paired by position, or none when it
    // yields nothing.
    if (s && (s->dtype == DataType::Probability || s->dtype == DataType::Boolean)) {
        if (auto d = probability_derivative(gradients, s->atom, true))
            out.emplace_back(s->atom, *d);
    } else if (auto d = simplex_derivatives(gradients, leaves)) {
        for (std::size_t i = 0; i < leaves.size(); ++i) out.emplace_back(leaves[i], (*d)[i]);
    }
    return out;
}

template <class S>
TypedWriter Kelvo<S>::with_accepted_lengths(TypedWriter writer) const {
    // S::input_slots turns the circuit's value size into the number of slots a written value may
    // fill.
    const std::size_t slots =
        circuit()->with([](const ReactiveCircuit<S>& c) { return S::input_slots(c.value_size); });
    set_accepted_slots(writer, AcceptedSlots{slots});
    return writer;
}

template <class S>
TypedWriter Kelvo<S>::make_writer_for(const std::string& source_name) {
    return with_accepted_lengths(writer_backend_for(source_name));
}

template <class S>
TypedWriter Kelvo<S>::make_writer(const std::string& channel) {
    // The first source on this channel wins, and it is then looked up again by its atom.
    for (const Source& s : sources)
        if (s.channel == channel) return make_writer_for(s.atom);
    // A categorical channel gets its own error, pointing to the writer that accepts it.
    for (const CategoricalSource& cs : categorical_sources)
        if (cs.channel == channel)
            runtime_error("No source with channel '" + channel + "' found: '" + channel +
                          "' is a categorical source; use make_categorical_writer('" + channel +
                          "')");
    runtime_error("No source with channel '" + channel + "' found");
}

template <class S>
TypedWriter Kelvo<S>::make_categorical_writer(const std::string& channel) {
    for (const CategoricalSource& cs : categorical_sources)
        if (cs.channel == channel) {
            const std::size_t value_size =
                circuit()->with([](const ReactiveCircuit<S>& c) { return c.value_size; });
            return with_accepted_lengths(
                CategoricalWriterBackend{ChannelWriter{manager.get_or_create_sender(channel)},
                                         cs.categories.size(), value_size, AcceptedSlots{}});
        }
    runtime_error("No categorical source with channel '" + channel + "' found");
}

template <class S>
SharedVectorHandle Kelvo<S>::start_timed_writer(const std::string& channel, double frequency) {
    // The period is checked before anything is created.
    if (!timed_writer_period(frequency))
        argument_error("frequency",
                       std::to_string(frequency) +
                           " does not give a positive, finite period (1 / frequency seconds)");
    MessageSender sender = manager.get_or_create_sender(channel);
    // A leading '/' is dropped to find the leaf named after the channel; for example, "/temp"
    // looks for a leaf named "temp".
    const std::string leaf_name =
        !channel.empty() && channel[0] == '/' ? channel.substr(1) : channel;
    // The writer starts from that leaf's current value, or from zeros of the circuit's value size
    // when no leaf has that name.
    Vector initial = circuit()->with([&](const ReactiveCircuit<S>& c) {
        for (const auto& leaf : c.leaves)
            if (leaf.name == leaf_name) return plain_value(leaf);
        return Vector(c.value_size, 0.0);
    });
    // The caller and the writer share the handle, and the manager keeps the started writer alive
    // after this returns.
    auto handle = std::make_shared<Locked<Vector>>(std::move(initial));
    auto writer = std::make_unique<TimedChannelWriter>(std::move(sender), handle, frequency);
    writer->start();
    manager.timed_writers.push_back(std::move(writer));
    return handle;
}

}  // namespace kelvo
